// Telling whether the log file a check follows is still the file it read:
// rotation by rename (another file under the path), truncation, and
// truncation followed by new writes past the old position (copytruncate
// with a busy writer), which the size alone cannot show.
#pragma once

#include <cstdint>
#include <string>

#include "check/file_info.h"
#include "common/os/file.h"

namespace vostrel::check {

// What happened to the followed file since the last step.
enum class FileChange {
  kNone,
  kShrunk,     // smaller than the position: truncated
  kRewritten,  // the bytes before the position differ: truncated, then written past it
};

// What a check remembers of the file it follows: its identity and the last
// bytes before its position. Only the check's worker uses it.
class RotationWatch {
 public:
  // From now on the file of `creation` is followed, from its start.
  void Follow(const Creation& creation) {
    creation_ = creation;
    tail_.clear();
  }
  // The same file, its identity now read where it could not be before.
  void Identify(const Creation& creation) { creation_ = creation; }
  // Forgets the bytes before the position: the file is read from its start.
  void Restart() { tail_.clear(); }
  // Whether `now` names another file than the one followed.
  bool IsAnotherFile(const FileInfo& now) const { return !now.creation.Same(creation_); }
  // What happened to the followed file, open as `held`, read up to
  // `position`, now `size` bytes long.
  FileChange Check(const common::File& held, int64_t position, int64_t size) const;
  // Keeps the bytes before `position` of `held` for the next Check.
  void RememberTail(const common::File& held, int64_t position);

  const Creation& creation() const { return creation_; }

 private:
  static constexpr int64_t kTailBytes = 64;

  Creation creation_;
  std::string tail_;
};

}  // namespace vostrel::check
