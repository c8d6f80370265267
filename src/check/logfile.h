// Log-file checks: follow a file that another program appends to, measure
// the complete lines added since the last step, and notice when the file is
// replaced or truncated. The followed file stays open from step to step, so
// that lines written to it just before a rotation are still read; on
// Windows it is open only while a step reads it, and a rotated file is found
// again by its identity. The path may hold date placeholders.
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
#include "check/utf16_lines.h"
#include "check/worker.h"
#include "common/localtime.h"
#include "common/os/file.h"

namespace vostrel::check {

// Where a log-file check stands in its file. A reload that leaves the
// reading of a file as it was hands it from the old worker to the new one,
// so that no line is missed or read twice.
struct FollowedFile {
  common::File held;     // the followed file, open from step to step
  std::string lastPath;  // where it was read last, while it is not held
  int64_t offset = 0;
  bool inLongLine = false;   // the offset is inside a line too long to keep
  RotationWatch watch;       // whether the file is still the one read
  bool initialized = false;  // the file's end was found at the start
  // The UTF-16 a file declared with its byte-order mark, kept for that file
  // when a truncation in place takes the mark away.
  struct Declared {
    TextEncoding encoding;
    Creation file;
    bool saidLost = false;  // that the mark is gone, said once
  };
  std::optional<Declared> utf16;
};

// Whether a followed file stays open between steps. On Windows a program
// that opens its log for itself alone (no sharing) would be refused for as
// long as the agent holds it, so there it is opened only for the reading and
// known again by its volume serial number and file index.
#ifdef _WIN32
inline constexpr bool kHoldBetweenSteps = false;
#else
inline constexpr bool kHoldBetweenSteps = true;
#endif

// A step reads its file a share at a time: after this much reading time it
// gives its thread back to the other steps due meanwhile and goes on right
// after them. Every step still reads all that was written up to it, at the
// speed of the disk, and a huge file never holds a thread others share.
inline constexpr std::chrono::milliseconds kReadShare{20};

// What a check reads back at its start of the lines written while the
// agent was stopped; beyond it, it begins at the file's end.
inline constexpr int64_t kCatchUpLimit = 64 * 1024 * 1024;

// Follows the file of one log-file multi-check and measures the lines
// added to it. Only the multi-check's worker uses it.
class LogFileFollower {
 public:
  // Dated paths follow the wall time of the check's clock. Without `state`
  // the check keeps its own.
  explicit LogFileFollower(MultiCheckWorker& worker, bool forceNoBirth = false,
                           std::shared_ptr<FollowedFile> state = nullptr, std::chrono::nanoseconds share = kReadShare,
                           bool holdBetweenSteps = kHoldBetweenSteps);
  // A measurement left unfinished leaves the state as it was before it:
  // a worker that goes on from the state reads those lines again.
  ~LogFileFollower() { Abandon(); }
  void Abandon();
  LogFileFollower(const LogFileFollower&) = delete;
  LogFileFollower& operator=(const LogFileFollower&) = delete;

  // The path to read now, with its date placeholders expanded.
  std::string CurrentPath() const;
  // The file's information, or nothing after an error message.
  std::optional<FileInfo> Stat(const std::string& path);
  enum class Measured {
    kDone,     // the values were sent, or nothing was due
    kMore,     // a share was read: call again to go on
    kStopped,  // a stop ended it: nothing sent, the state as before it
  };
  // One measurement, or the next share of the one that returned kMore. A
  // stop ends the reading between two reads.
  Measured Measure(std::stop_token stop = {});

  // Where a restarted agent goes on: the held file's identity, a digest of
  // its first bytes, the position. Empty while no file is held.
  std::optional<SavedFields> Position() const;
  // Gives the start a saved position to go on from instead of the file's
  // end, when it still applies.
  void ResumeFrom(SavedFields saved) { saved_ = std::move(saved); }

  // How files are looked at by their path (StatFile); a test gives one
  // that fails a look.
  using FileLook = std::function<common::Result<FileInfo>(const std::string& path, bool forceNoBirth)>;
  void LookAtFilesWith(FileLook look) { look_ = std::move(look); }

  int64_t offset() const { return state_->offset; }
  // Whether a file is held open between steps.
  bool holding() const { return state_->held.IsOpen(); }
  FollowedFile& state() { return *state_; }

 private:
  // kPart: the share's time was up before `size`.
  enum class Read { kRead, kPart, kStopped, kFailed };
  // Hands on the complete lines of the held file from the offset to `size`
  // and moves the offset; reports skipped long lines and read errors.
  Read ReadNew(const std::string& path, int64_t size, std::stop_token stop);

  // A measurement under way, and the state as it found it.
  struct Measuring {
    enum class Phase { kBegin, kFinishingOld, kOpening, kReading };
    Measuring() {}  // user-provided, so that clang lets an optional of it be used in the class
    Phase phase = Phase::kBegin;
    int64_t offset = 0;
    bool inLongLine = false;
    RotationWatch watch;
    bool heldAtStart = false;
    std::string path;              // the path read now
    std::optional<FileInfo> info;  // of that path, when it is there
    int64_t end = 0;               // the size read up to, as the step found it
    bool readAny = false;          // lines of the replaced file were read
    bool sharedOld = false;        // finishing the replaced file took shares
  };
  Measured Continue(std::stop_token stop);
  // The part of a measurement after the replaced file, if any, was read.
  Measured Open();
  // Puts the state back as the unfinished measurement found it.
  void Undo();
  // The followed file is a new one: read it from its start.
  void Restart();
  // The start, from the saved position: true when the file read before the
  // stop, or the one that replaced it, is read on from there.
  bool Resume(const SavedFields& saved, const std::string& path, const FileInfo& info);
  // Its steps: the saved file still at its path (nothing when it is not
  // there as it was), the saved file moved or copied within its directory,
  // and the file at the path from its start.
  struct ResumeRecord;
  // The saved fields as a record; none when one is missing or damaged.
  static std::optional<ResumeRecord> ParseRecord(const SavedFields& saved);
  std::optional<bool> ResumeInPlace(const ResumeRecord& record, const std::string& path, const FileInfo& info,
                                    bool& sameIdentity);
  bool ResumeMoved(const ResumeRecord& record, const std::string& path, bool sameIdentity);
  bool ResumeFromStart(const std::string& path, const FileInfo& info, bool sameIdentity);
  // Holds `file` from `offset` on, with the long-line state saved with it.
  void HoldFrom(common::File file, int64_t offset, bool inLongLine);
  // Lets the file go at the end of a step when it is not held between
  // steps, and finds it again at the next: at its path, or moved within its
  // directory (a rotation), by its identity.
  void Release();
  void Reacquire(const Measuring& m);
  // The file read last, opened again when it is not held and still is
  // what was read; none otherwise.
  std::optional<common::File> Reopen() const;

  MultiCheckWorker& worker_;
  bool forceNoBirth_;
  std::vector<std::string_view> placeholders_;
  // Every line a member takes contains one of these, when known.
  const std::vector<std::string> needles_;
  std::shared_ptr<FollowedFile> state_;
  const std::chrono::nanoseconds share_;
  const bool hold_;
  FileLook look_ = StatFile;
  common::SteadyTime shareEnds_{};
  std::optional<Measuring> measuring_;
  // The replaced file, read to its end in this measurement; let go at its
  // end.
  common::File retired_;
  std::optional<SavedFields> saved_;  // until the start has used it
  // Short names for the state's fields.
  common::File& held_;
  int64_t& offset_;
  bool& inLongLine_;
  RotationWatch& watch_;
};

// Measures at once (recording where the file ends), then at every step. A
// check that goes on from a carried `state` measures first one step later.
void RunLogFile(std::stop_token stop, MultiCheckWorker& worker);
std::unique_ptr<Stepper> MakeLogFileStepper(MultiCheckWorker& worker, std::shared_ptr<FollowedFile> state = nullptr);

}  // namespace vostrel::check
