/*
 * Sends measurements as text datagrams over a socket and peer address that are set up on demand
 * and reused. SendText does the work under `mu_`, calling Resolve and OpenSocket as needed, and
 * its failures go through Failed, which counts the loss and limits the log lines.
 */
#include "sender/udp.h"

#include "common/format.h"
#include "sender/host_port.h"

namespace vostrel::sender {

UDP::UDP(std::string host, int64_t port, common::MessageSink& logger, common::Clock& clock)
    : host_(std::move(host)), port_(port), logger_(logger), lost_(clock) {}

UDP::~UDP() = default;

bool UDP::Send(const Measurement& result) {
  return SendText(common::Format("%s:%d:%s", result.objcode, result.parnum, result.value));
}

void UDP::Close() {
  if (auto pending = lost_.TakePendingLine()) logger_.Message(*pending);
  std::lock_guard lock(mu_);
  conn_.Close();
}

uint16_t UDP::localPort() {
  std::lock_guard lock(mu_);
  return conn_.LocalPort();
}

int UDP::resolutions() {
  std::lock_guard lock(mu_);
  return resolutions_;
}

// Called with `mu_` held. On failure `addr_` stays empty, so the next send resolves again.
bool UDP::Resolve() {
  ++resolutions_;
  std::string shown = HostAndPort(host_, port_);
  auto peer = ResolvePeer(host_, port_);
  if (!peer) {
    Failed("ERROR Failed get host by name! lookup " + shown + ": " + peer.error().Message());
    return false;
  }
  addr_ = std::move(*peer);
  return true;
}

bool UDP::OpenSocket() {
  auto socket = DatagramSocket::Open(*addr_);
  if (!socket) {
    Failed("ERROR Failed create UDP-Socket! " + socket.error().Message());
    return false;
  }
  conn_ = std::move(*socket);
  return true;
}

bool UDP::SendText(std::string_view text) {
  std::lock_guard lock(mu_);
  // The address must come first, as OpenSocket dereferences it. When only the socket fails to
  // open, the address is kept and the next send retries just the socket.
  if (!addr_ && !Resolve()) return false;
  if (!conn_.IsOpen() && !OpenSocket()) return false;
  if (auto sent = conn_.SendTo(*addr_, text); !sent) {
    Failed("ERROR Failed send data! " + sent.error().Message());
    conn_.Close();
    addr_.reset();
    return false;
  }
  if (auto pending = lost_.TakePendingLine()) logger_.Message(*pending);
  return true;
}

void UDP::Failed(const std::string& text) {
  // A count of 0 means that no line is due yet.
  if (int64_t n = lost_.Count(); n > 0) {
    logger_.Message(text);
    logger_.Message(common::Format("ERROR %d results not delivered.", n));
  }
}

}  // namespace vostrel::sender
