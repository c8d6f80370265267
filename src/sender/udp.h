// Delivers each result as one UDP datagram "objcode:parnum:value". The
// recipient is resolved and the socket opened at the first send and kept;
// both are dropped after a failed send, so the next result resolves again
// from a fresh socket. Failures are written at most once per 10 seconds,
// each time with the number of results lost since the last such line; the
// rest at the next delivery and at Close.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/message_sink.h"
#include "common/os/clock.h"
#include "sender/datagram.h"
#include "sender/loss_report.h"
#include "sender/result.h"

namespace vostrel::sender {

class UDP final : public Sender {
 public:
  // Nothing is resolved or opened here.
  UDP(std::string host, int64_t port, common::MessageSink& logger, common::Clock& clock);
  ~UDP() override;
  UDP(const UDP&) = delete;
  UDP& operator=(const UDP&) = delete;

  void Close() override;
  std::string_view Name() const override { return "UDP"; }
  bool Send(const Measurement& result) override;

  // The local port of the open socket, 0 when none is open.
  uint16_t localPort();
  // How many times the recipient was resolved.
  int resolutions();

 private:
  bool SendText(std::string_view text);
  // Counts a result not delivered; writes `text` and the count when a
  // report is due.
  void Failed(const std::string& text);
  bool Resolve();
  bool OpenSocket();

  std::mutex mu_;
  const std::string host_;
  const int64_t port_;
  std::optional<PeerAddress> addr_;
  DatagramSocket conn_;
  common::MessageSink& logger_;
  int resolutions_ = 0;
  LossReport lost_;
};

}  // namespace vostrel::sender
