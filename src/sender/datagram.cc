/*
 * A move leaves the source at kNone, and assignment closes the socket held before, so one object
 * owns each handle.
 */
#include "sender/datagram.h"

#include <utility>

namespace vostrel::sender {

DatagramSocket::DatagramSocket(DatagramSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

DatagramSocket& DatagramSocket::operator=(DatagramSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

}  // namespace vostrel::sender
