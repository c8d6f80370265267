// The platform's UDP sockets as the UDP sender uses them: a recipient
// resolved once, a socket bound to any local address, one datagram per send.
// One implementation per platform (datagram_posix.cc, datagram_windows.cc).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vostrel::sender {

struct PeerAddress {
  std::array<std::byte, 128> bytes{};  // the system's socket address
  int length = 0;
  int family = 0;
  std::string text;  // "1.2.3.4:9888" or "[::1]:9888"
};

// The first IPv4 address of host:port, else its first address. The error is
// the resolver's own text.
common::Result<PeerAddress> ResolvePeer(const std::string& host, int64_t port);

class DatagramSocket {
 public:
  DatagramSocket() = default;
  ~DatagramSocket() { Close(); }
  DatagramSocket(DatagramSocket&& other) noexcept;
  DatagramSocket& operator=(DatagramSocket&& other) noexcept;
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  // A socket of the peer's family bound to any local address; errors read
  // "socket: <text>" or "bind: <text>".
  static common::Result<DatagramSocket> Open(const PeerAddress& peer);

  bool IsOpen() const { return handle_ != kNone; }
  // Errors read "sendto <address>: <text>".
  common::Status SendTo(const PeerAddress& peer, std::string_view bytes);
  // The local port, 0 when closed.
  uint16_t LocalPort() const;
  void Close();

 private:
  // A descriptor on POSIX, a SOCKET on Windows.
  static constexpr uintptr_t kNone = ~uintptr_t{0};
  uintptr_t handle_ = kNone;
};

}  // namespace vostrel::sender
