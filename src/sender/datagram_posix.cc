#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/format.h"
#include "sender/datagram.h"

namespace vostrel::sender {
namespace {

std::string AddressText(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return common::Sprintf("%s:%d", host, ntohs(in.sin_port));
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
  inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
  return common::Sprintf("[%s]:%d", host, ntohs(in6.sin6_port));
}

int Fd(uintptr_t handle) { return static_cast<int>(handle); }

}  // namespace

common::Result<PeerAddress> ResolvePeer(const std::string& host, int64_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = (port < 0 || port > 65535) ? EAI_SERVICE : getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return common::Fail(rc == EAI_SYSTEM ? common::ErrnoText(errno) : gai_strerror(rc));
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
  freeaddrinfo(found);
  return peer;
}

DatagramSocket::DatagramSocket(DatagramSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

DatagramSocket& DatagramSocket::operator=(DatagramSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

common::Result<DatagramSocket> DatagramSocket::Open(const PeerAddress& peer) {
  int fd = ::socket(peer.family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return common::Fail("socket: " + common::ErrnoText(errno));
  DatagramSocket socket;
  socket.handle_ = static_cast<uintptr_t>(fd);
  sockaddr_storage local{};
  socklen_t len;
  if (peer.family == AF_INET) {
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
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), len) != 0) return common::Fail("bind: " + common::ErrnoText(errno));
  return socket;
}

common::Status DatagramSocket::SendTo(const PeerAddress& peer, std::string_view bytes) {
  ssize_t n;
  do {
    n = ::sendto(Fd(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(peer.bytes.data()), static_cast<socklen_t>(peer.length));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return common::Fail("sendto " + peer.text + ": " + common::ErrnoText(errno));
  return {};
}

uint16_t DatagramSocket::LocalPort() const {
  if (!IsOpen()) return 0;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return local.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port)
                                    : ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
}

void DatagramSocket::Close() {
  if (IsOpen()) ::close(Fd(handle_));
  handle_ = kNone;
}

}  // namespace vostrel::sender
