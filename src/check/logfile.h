// Log-file checks: follow a file that another program appends to, measure
// the complete lines added since the last step, and notice when the file is
// replaced or truncated. The followed file stays open from step to step, so
// that lines written to it just before a rotation are still read. The path
// may hold date placeholders.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "check/file_info.h"
#include "check/positions.h"
#include "check/rotation.h"
#include "check/worker.h"
#include "common/os/file.h"
#include "common/localtime.h"

namespace vostrel::check {

// Where a log-file check stands in its file. A reload that leaves the
// reading of a file as it was hands it from the old worker to the new one,
// so that no line is missed or read twice.
struct FollowedFile {
  common::File held;         // the followed file, open from step to step
  int64_t offset = 0;
  bool inLongLine = false;   // the offset is inside a line too long to keep
  RotationWatch watch;       // whether the file is still the one read
  bool initialized = false;  // the file's end was found at the start
};

// One step reads at most this much of a file, and for at most this long;
// the rest waits for the next steps, so that a huge file or a slow disk
// never holds a thread that other checks share.
inline constexpr int64_t kStepReadBudget = 64 * 1024 * 1024;
inline constexpr std::chrono::seconds kStepReadTime{1};

// How much one step reads at most; larger for a measurement of one read.
struct ReadLimits {
  int64_t bytes = kStepReadBudget;
  std::chrono::nanoseconds time = kStepReadTime;
};
// What a check reads back at its start of the lines written while the
// agent was stopped; beyond it, it begins at the file's end.
inline constexpr int64_t kCatchUpLimit = 64 * 1024 * 1024;

// Follows the file of one log-file multi-check and measures the lines
// added to it. Only the multi-check's worker uses it.
class LogFileFollower {
 public:
  // Dated paths follow the wall time of the check's clock. Without `state`
  // the check keeps its own.
  explicit LogFileFollower(MultiCheckWorker& b, bool forceNoBirth = false, std::shared_ptr<FollowedFile> state = nullptr,
                   ReadLimits limits = {});

  // The path to read now, with its date placeholders expanded.
  std::string CurrentPath() const;
  // The file's information, or nothing after an error message.
  std::optional<FileInfo> Stat(const std::string& path);
  // One measurement. A stop ends the reading between two reads: false
  // then, and what was read is not sent.
  bool Measure(std::stop_token stop = {});

  // Where a restarted agent goes on: the held file's identity, a digest of
  // its first bytes, the position. Empty while no file is held.
  std::optional<SavedFields> Position() const;
  // Gives the start a saved position to go on from instead of the file's
  // end, when it still applies.
  void ResumeFrom(SavedFields saved) { saved_ = std::move(saved); }

  int64_t offset() const { return state_->offset; }
  // Whether a file is held open between steps.
  bool holding() const { return state_->held.IsOpen(); }
  FollowedFile& state() { return *state_; }

 private:
  // kPart: read until the step's time was up, before `size`.
  enum class Read { kRead, kPart, kStopped, kFailed };
  // Hands on the complete lines of the held file from the offset to `size`
  // and moves the offset; reports skipped long lines and read errors.
  Read ReadNew(const std::string& path, int64_t size, std::stop_token stop);
  // The followed file is a new one: read it from its start.
  void Restart();
  // The start, from the saved position: true when the file read before the
  // stop, or the one that replaced it, is read on from there.
  bool Resume(const SavedFields& saved, const std::string& path, const FileInfo& info);

  MultiCheckWorker& b_;
  bool forceNoBirth_;
  std::vector<std::string_view> placeholders_;
  // Every line a member takes contains one of these, when known.
  const std::vector<std::string> needles_;
  std::shared_ptr<FollowedFile> state_;
  const ReadLimits limits_;
  common::SteadyTime readUntil_{};  // the end of this step's reading time
  std::optional<SavedFields> saved_;  // until the start has used it
  // Short names for the state's fields.
  common::File& held_;
  int64_t& offset_;
  bool& inLongLine_;
  RotationWatch& watch_;
};

// Measures at once (recording where the file ends), then at every step. A
// check that goes on from a carried `state` measures first one step later.
void RunLogFile(std::stop_token stop, MultiCheckWorker& b);
std::unique_ptr<Stepper> MakeLogFileStepper(MultiCheckWorker& b, std::shared_ptr<FollowedFile> state = nullptr);

}  // namespace vostrel::check
