// A recipient's address as URLs, Host headers and messages write it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel::sender {

// "host:port"; an IPv6 literal in brackets ("[::1]:443").
inline std::string HostAndPort(std::string_view host, int64_t port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(std::to_string(port));
}

}  // namespace vostrel::sender
