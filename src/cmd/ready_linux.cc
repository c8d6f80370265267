#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "cmd/ready.h"
#include <sys/time.h>

namespace vostrel::cmd {

ReadyNotice ReadyNotice::FromEnvironment() {
  ReadyNotice notice;
  if (const char* path = std::getenv("NOTIFY_SOCKET"); path != nullptr) {
    notice.socket_ = path;
    ::unsetenv("NOTIFY_SOCKET");
  }
  return notice;
}

common::Status ReadyNotice::Send(std::string_view state) const {
  // Only an absolute path or an abstract name ("@...") is a socket address.
  if (socket_.empty() || (socket_[0] != '/' && socket_[0] != '@')) {
    return common::Fail("NOTIFY_SOCKET " + socket_ + " is no socket address");
  }
  sockaddr_un addr{};
  if (socket_.size() >= sizeof addr.sun_path) return common::Fail("NOTIFY_SOCKET " + socket_ + " is too long");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(common::Error::FromErrno("socket", socket_, errno));
  // A manager that does not read its socket (its queue full) must not hold
  // the agent: the send gives up after a second.
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ssize_t sent;
  do {
    sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), length);
  } while (sent < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (sent < 0) return std::unexpected(common::Error::FromErrno("send to", socket_, err));
  return {};
}

}  // namespace vostrel::cmd
