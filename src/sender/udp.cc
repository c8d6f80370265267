#include "sender/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "common/format.h"

namespace vostrel::sender {
namespace {

std::string AddressText(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = "";
  uint16_t port = 0;
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
    return common::Sprintf("%s:%d", host, port);
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
  inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
  port = ntohs(in6.sin6_port);
  return common::Sprintf("[%s]:%d", host, port);
}

}  // namespace

UDP::UDP(std::string host, int64_t port, config::Logger& logger)
    : host_(std::move(host)), port_(port), logger_(logger) {}

UDP::~UDP() { closeSocket(); }

bool UDP::Send(const Result& result) {
  return send(common::Sprintf("%s:%d:%s", result.Objcode, result.Parnum, result.Value));
}

void UDP::Close() {
  std::lock_guard lock(mu_);
  closeSocket();
}

uint16_t UDP::localPort() {
  std::lock_guard lock(mu_);
  if (conn_ < 0) return 0;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(conn_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return local.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port)
                                    : ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
}

int UDP::resolutions() {
  std::lock_guard lock(mu_);
  return resolutions_;
}

void UDP::closeSocket() {
  if (conn_ >= 0) ::close(conn_);
  conn_ = -1;
}

bool UDP::resolve() {
  ++resolutions_;
  // An IPv6 literal is written in brackets when shown with its port.
  std::string shown = host_.find(':') != std::string::npos ? "[" + host_ + "]:" + std::to_string(port_)
                                                            : host_ + ":" + std::to_string(port_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port_);
  int rc = (port_ < 0 || port_ > 65535) ? EAI_SERVICE : getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? common::ErrnoText(errno) : gai_strerror(rc);
    logger_.Message("ERROR Failed get host by name! lookup " + shown + ": " + why);
    return false;
  }
  // The first IPv4 address, else the first address.
  const addrinfo* chosen = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  Address address;
  std::memcpy(&address.addr, chosen->ai_addr, chosen->ai_addrlen);
  address.len = chosen->ai_addrlen;
  address.text = AddressText(address.addr);
  freeaddrinfo(found);
  addr_ = std::move(address);
  return true;
}

bool UDP::open() {
  int family = addr_->addr.ss_family;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    logger_.Message("ERROR Failed create UDP-Socket! socket: " + common::ErrnoText(errno));
    return false;
  }
  sockaddr_storage local{};
  socklen_t len;
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(local);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_ANY);
    len = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(local);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_any;
    len = sizeof in6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), len) != 0) {
    int err = errno;
    ::close(fd);
    logger_.Message("ERROR Failed create UDP-Socket! bind: " + common::ErrnoText(err));
    return false;
  }
  conn_ = fd;
  return true;
}

bool UDP::send(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!addr_ && !resolve()) return false;
  if (conn_ < 0 && !open()) return false;
  ssize_t n;
  do {
    n = ::sendto(conn_, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr_->addr),
                 addr_->len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int err = errno;
    logger_.Message("ERROR Failed send data! sendto " + addr_->text + ": " + common::ErrnoText(err));
    closeSocket();
    addr_.reset();
    return false;
  }
  return true;
}

}  // namespace vostrel::sender
