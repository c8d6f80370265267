/*
 * Binds a UDP socket for tests and hands out datagrams one at a time. The constructor lets the
 * kernel choose the port and reads it back into port_; Receive waits for a datagram and keeps its
 * sender's port in lastSourcePort_. The destructor closes the socket.
 */
#include "support/udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vostrel::testing {

UdpReceiver::UdpReceiver(const std::string& address) {
  sockaddr_storage addr{};
  socklen_t len;
  bool v6 = address.find(':') != std::string::npos;
  if (v6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
    len = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(addr);
    in.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    len = sizeof in;
  }
  fd_ = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Asks for 4 MiB so that a burst can queue until the test reads it; the kernel may grant less.
  int big = 4 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) throw std::runtime_error("bind udp");
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port)
             : ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
}

UdpReceiver::~UdpReceiver() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> UdpReceiver::Receive(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
  // UDP's 16-bit length field keeps an ordinary datagram below 65536 bytes, so none is cut off.
  std::string buf(70000, '\0');
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  lastSourcePort_ = from.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(from).sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in&>(from).sin_port);
  // An empty datagram gives an empty string, unlike the nullopt of a timeout.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace vostrel::testing
