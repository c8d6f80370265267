// What the platforms' UDP sockets do alike, in the socket API both offer:
// included by datagram_posix.cc and datagram_windows.cc after their own
// socket headers.
#pragma once

#include <cstring>
#include <string>

#include "common/format.h"
#include "sender/datagram.h"

namespace vostrel::sender::datagram {

// "1.2.3.4:9888" or "[::1]:9888".
inline std::string AddressText(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return common::Format("%s:%d", host, ntohs(in.sin_port));
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
  inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
  return common::Format("[%s]:%d", host, ntohs(in6.sin6_port));
}

// The first IPv4 address of what the resolver found, else its first one.
inline PeerAddress ChoosePeer(const addrinfo* found) {
  const addrinfo* chosen = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  PeerAddress peer;
  std::memcpy(peer.bytes.data(), chosen->ai_addr, chosen->ai_addrlen);
  peer.length = static_cast<int>(chosen->ai_addrlen);
  peer.family = chosen->ai_family;
  sockaddr_storage storage{};
  std::memcpy(&storage, chosen->ai_addr, chosen->ai_addrlen);
  peer.text = AddressText(storage);
  return peer;
}

// Any local address of `family`, port 0; returns its length.
inline int AnyLocalAddress(int family, sockaddr_storage& local) {
  local = sockaddr_storage{};
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(local);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_ANY);
    return sizeof in;
  }
  auto& in6 = reinterpret_cast<sockaddr_in6&>(local);
  in6.sin6_family = AF_INET6;
  in6.sin6_addr = in6addr_any;
  return sizeof in6;
}

inline uint16_t PortOf(const sockaddr_storage& local) {
  return local.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port)
                                    : ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
}

// The local port of socket `s`, 0 when the system cannot say.
template <class Length, class Socket>
uint16_t LocalPortOf(Socket s) {
  sockaddr_storage local{};
  Length len = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return PortOf(local);
}

}  // namespace vostrel::sender::datagram
