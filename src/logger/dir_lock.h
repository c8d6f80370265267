// One agent per log directory: a second agent on the same directory would
// send every value twice and write into the same files.
#pragma once

#include <string>

#include "common/error.h"
#include "common/os/file.h"

namespace vostrel::logger {

// The lock file "vostrel.lock" in a log directory, held for the agent's life.
// It holds the process id of the agent that holds it, and is emptied when
// the lock is let go, so that a number read from it after an orderly stop
// never names an unrelated process. The system releases the lock when that
// process ends, however it ends, so a lock file left behind (after a kill,
// with its number) does not keep the next agent out.
class DirLock {
 public:
  DirLock() = default;
  // Lets the lock go.
  ~DirLock() { Release(); }
  DirLock(DirLock&&) = default;
  DirLock& operator=(DirLock&& other) noexcept {
    if (this != &other) {
      Release();
      file_ = std::move(other.file_);
    }
    return *this;
  }

  // Takes the lock of `dir`, which must exist. Fails with a message naming
  // the directory and the holder's process id, with the code EBUSY, when
  // another agent holds it.
  static common::Result<DirLock> Take(const std::string& dir);

  // The process id written by the agent that holds the lock of `dir`, or
  // empty when nobody holds it or it cannot be told.
  static std::string Holder(const std::string& dir);

  bool Held() const { return file_.IsOpen(); }
  // Empties the file and lets the lock go.
  void Release();

 private:
  common::File file_;
};

inline constexpr const char* kLockFileName = "vostrel.lock";

}  // namespace vostrel::logger
