// A UDP socket on a loopback address that collects datagrams for a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vostrel::testing {

class UdpReceiver {
 public:
  // Binds to `address` ("127.0.0.1" or "::1") on a port the system picks.
  explicit UdpReceiver(const std::string& address = "127.0.0.1");
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  uint16_t port() const { return port_; }
  // The next datagram, or nothing when none comes within the limit.
  std::optional<std::string> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The source port of the last datagram received.
  uint16_t lastSourcePort() const { return lastSourcePort_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t lastSourcePort_ = 0;
};

}  // namespace vostrel::testing
