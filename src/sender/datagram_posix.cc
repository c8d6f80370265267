/*
 * Resolves a recipient and sends UDP datagrams to it over POSIX sockets. Open takes its address
 * family from the result of ResolvePeer, and SendTo needs the address at each call because the
 * socket is never connected. Errors are returned as text.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "sender/datagram.h"
#include "sender/datagram_shared.h"

namespace vostrel::sender {
namespace {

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
  // Port 65536 becomes EAI_SERVICE without a lookup; found stays null then and there is nothing to
  // free.
  int rc = (port < 0 || port > 65535) ? EAI_SERVICE : getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // EAI_SYSTEM only says that the reason is in errno.
  if (rc != 0) return common::Fail(rc == EAI_SYSTEM ? common::ErrnoText(errno) : gai_strerror(rc));
  PeerAddress peer = datagram::ChoosePeer(found);
  freeaddrinfo(found);
  return peer;
}

common::Result<DatagramSocket> DatagramSocket::Open(const PeerAddress& peer) {
  int fd = ::socket(peer.family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return common::Fail("socket: " + common::ErrnoText(errno));
  // From here the object owns fd: when bind fails, its destructor closes the socket, after the
  // error text has been built from errno.
  DatagramSocket socket;
  socket.handle_ = static_cast<uintptr_t>(fd);
  sockaddr_storage local;
  socklen_t len = static_cast<socklen_t>(datagram::AnyLocalAddress(peer.family, local));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), len) != 0)
    return common::Fail("bind: " + common::ErrnoText(errno));
  return socket;
}

common::Status DatagramSocket::SendTo(const PeerAddress& peer, std::string_view bytes) {
  ssize_t n;
  // A signal can interrupt the call before anything is sent; the same datagram is then tried
  // again.
  do {
    n = ::sendto(Fd(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(peer.bytes.data()), static_cast<socklen_t>(peer.length));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return common::Fail("sendto " + peer.text + ": " + common::ErrnoText(errno));
  return {};
}

uint16_t DatagramSocket::LocalPort() const { return IsOpen() ? datagram::LocalPortOf<socklen_t>(Fd(handle_)) : 0; }

void DatagramSocket::Close() {
  if (IsOpen()) ::close(Fd(handle_));
  // Forgetting the descriptor makes a second Close, such as the destructor's, do nothing.
  handle_ = kNone;
}

}  // namespace vostrel::sender
