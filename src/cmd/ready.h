// Telling a service manager that the agent is ready: systemd's notification
// socket (Type=notify) on Linux; nothing elsewhere.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vostrel::cmd {

class ReadyNotice {
 public:
  // Takes the socket's address from the environment and removes it there,
  // so that the commands the checks run cannot speak for the agent. Must be
  // called before any other thread starts.
  static ReadyNotice FromEnvironment();

  // Sends one state line ("READY=1", "STOPPING=1"), waiting a second at
  // most for room in the manager's queue. Fails naming why; the manager
  // then times the start out.
  common::Status Send(std::string_view state) const;

  bool Enabled() const { return !socket_.empty(); }

 private:
  std::string socket_;
};

}  // namespace vostrel::cmd
