// One agent per log directory: a second agent on the same directory would
// send every value twice and write into the same files.
#pragma once

#include <string>

#include "common/error.h"
#include "common/os/file.h"

namespace vostrel::logger {

// The lock file "vostrel.lock" in a log directory, held for the agent's life.
// It holds the process id of the agent that holds it; the system releases
// the lock when that process ends, however it ends, so a lock file left
// behind does not keep the next agent out.
class DirLock {
 public:
  DirLock() = default;

  // Takes the lock of `dir`, which must exist. Fails with a message naming
  // the directory and the holder's process id, with the code EBUSY, when
  // another agent holds it.
  static common::Result<DirLock> Take(const std::string& dir);

  // The process id written by the agent that holds the lock of `dir`, or
  // empty when nobody holds it or it cannot be told.
  static std::string Holder(const std::string& dir);

  bool Held() const { return file_.IsOpen(); }
  void Release() { file_.Close(); }

 private:
  common::File file_;
};

inline constexpr const char* kLockFileName = "vostrel.lock";

}  // namespace vostrel::logger
