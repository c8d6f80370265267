#include "check/logfile.h"

#include <algorithm>
#include <array>
#include <utility>

#include "check/lines.h"
#include "check/placeholder.h"
#include "check/sibling_files.h"
#include "check/utf16_lines.h"
#include "common/text.h"

namespace vostrel::check {
namespace {

// The literals that the first rules of the members require, when every
// member's first rule requires one: a line with none of them reaches no
// member's result, so the reading may pass over it. Empty when some member
// could take any line.
std::vector<std::string> RequiredLiterals(const config::MultiCheck& m) {
  std::vector<std::string> literals;
  for (const config::Check* c : m.SubChecks) {
    if (c->Rules.empty()) continue;  // takes no line at all
    const config::Rule& first = c->Rules.front();
    if (!first.isRegexp || first.required.empty()) return {};
    if (std::find(literals.begin(), literals.end(), first.required) == literals.end()) {
      literals.push_back(first.required);
    }
  }
  return literals;
}

}  // namespace

LogFileFollower::LogFileFollower(MultiCheckWorker& worker, bool forceNoBirth, std::shared_ptr<FollowedFile> state,
                                 std::chrono::nanoseconds share, bool holdBetweenSteps)
    : worker_(worker),
      forceNoBirth_(forceNoBirth),
      placeholders_(check::DetectPlaceholders(worker.multiCheck().Path)),
      needles_(RequiredLiterals(worker.multiCheck())),
      state_(state ? std::move(state) : std::make_shared<FollowedFile>()),
      share_(share),
      hold_(holdBetweenSteps),
      held_(state_->held),
      offset_(state_->offset),
      inLongLine_(state_->inLongLine),
      watch_(state_->watch) {}

void LogFileFollower::Abandon() {
  if (measuring_) Undo();
}

std::string LogFileFollower::CurrentPath() const {
  const std::string& path = worker_.multiCheck().Path;
  if (placeholders_.empty()) return path;
  return check::ReplacePlaceholders(path, placeholders_, worker_.clock().Wall());
}

std::optional<FileInfo> LogFileFollower::Stat(const std::string& path) {
  auto info = look_(path, forceNoBirth_);
  if (!info) {
    worker_.Error("Failed read attributes of logfile %s %s", path, info.error());
    worker_.MeasurementFailed();
    return std::nullopt;
  }
  if (!info->exists) {
    worker_.Error("Logfile %s not found.", common::Excerpt(path));
    worker_.MeasurementFailed();
    return std::nullopt;
  }
  if (!info->regular) {
    worker_.Error("Logfile %s isn't regular file.", common::Excerpt(path));
    worker_.MeasurementFailed();
    return std::nullopt;
  }
  return *info;
}

LogFileFollower::Read LogFileFollower::ReadNew(const std::string& path, int64_t size, std::stop_token stop) {
  auto onLine = [this](std::string_view line) { worker_.ProcessLine(line); };
  auto enough = [this] { return worker_.clock().Steady() >= shareEnds_; };
  LinesRead read;
  TextEncoding encoding = DetectEncoding(held_);
  int64_t mark = 0;
  std::optional<FollowedFile::Declared>& declared = state_->utf16;
  if (encoding == TextEncoding::kUtf16Le || encoding == TextEncoding::kUtf16Be) {
    mark = kUtf16MarkBytes;
    declared = FollowedFile::Declared{encoding, watch_.creation()};
  } else if (encoding == TextEncoding::kBytes && declared && declared->file.Same(watch_.creation())) {
    // Truncated in place and written on without a new mark: the writer
    // still writes UTF-16.
    encoding = declared->encoding;
    if (!std::exchange(declared->saidLost, true)) {
      worker_.Info("Log-file %s lost its byte-order mark; it is read as UTF-16 as before", path);
    }
  } else if (encoding == TextEncoding::kUtf8Marked) {
    // The mark is no text: a rule anchored with ^ must match the first line.
    mark = kUtf8MarkBytes;
  }
  offset_ = std::max(offset_, mark);
  if (encoding == TextEncoding::kUtf16Le || encoding == TextEncoding::kUtf16Be) {
    read = Utf16LineReader(held_, encoding == TextEncoding::kUtf16Be, onLine)
               .StartInLongLine(inLongLine_)
               .StopOn(stop)
               .EndWhen(enough)
               .Read(offset_, size);
  } else {
    read = LineReader(held_, onLine)
               .StartInLongLine(inLongLine_)
               .PassOverLinesWithout(needles_)
               .StopOn(stop)
               .EndWhen(enough)
               .Read(offset_, size);
  }
  // Lines read before a stop were never sent: the position stays before
  // them, so that a worker that goes on from this one reads them again.
  if (read.stopped) return Read::kStopped;
  offset_ = read.position;
  inLongLine_ = read.inLongLine;
  if (read.longLines > 0) {
    if (common::AgentHealth* health = worker_.services().health) health->skippedLines += read.longLines;
    worker_.Warn("Skipped %d lines longer than %d bytes in log-file %s", read.longLines, static_cast<int64_t>(kMaxLine),
                 path);
  }
  if (read.error) {
    worker_.Error("Failed read from log-file %s %s", path, *read.error);
    worker_.MeasurementFailed();
    return Read::kFailed;
  }
  watch_.RememberTail(held_, offset_);
  return read.cutShort ? Read::kPart : Read::kRead;
}

void LogFileFollower::Restart() {
  offset_ = 0;
  inLongLine_ = false;
  watch_.Restart();
}

LogFileFollower::Measured LogFileFollower::Measure(std::stop_token stop) {
  shareEnds_ = worker_.clock().Steady() + std::chrono::duration_cast<common::SteadyTime::duration>(share_);
  if (!measuring_) {
    worker_.ResetResult();
    measuring_.emplace();
    measuring_->offset = offset_;
    measuring_->inLongLine = inLongLine_;
    measuring_->watch = watch_;
    measuring_->heldAtStart = held_.IsOpen();
  }
  Measured m = Continue(stop);
  if (m == Measured::kStopped) {
    Undo();
  } else if (m == Measured::kDone) {
    measuring_.reset();
    retired_.Close();  // with it the space of a deleted file
    if (!hold_) Release();
  }
  return m;
}

void LogFileFollower::Release() {
  if (!held_.IsOpen()) return;
  state_->lastPath = held_.path();
  held_.Close();
}

std::optional<common::File> LogFileFollower::Reopen() const {
  const Creation& known = watch_.creation();
  if (state_->lastPath.empty() || !known.Identified()) return std::nullopt;
  auto file = common::File::OpenReadNoLink(state_->lastPath);
  if (!file) return std::nullopt;
  auto st = file->Stat();
  if (!st || st->device != known.device || st->inode != known.inode) return std::nullopt;
  return std::move(*file);
}

void LogFileFollower::Reacquire(const Measuring& m) {
  const std::string& last = state_->lastPath;
  if (last.empty() || !state_->initialized || !watch_.creation().Identified()) return;
  // Where it was read last (the path, or another day's file), unless it was
  // replaced there; renamed within its directory by a rotation otherwise.
  if (auto file = Reopen()) {
    held_ = std::move(*file);
    return;
  }
  // Still at the path but not to be opened now: the opening says why.
  if (m.info && m.path == last && !watch_.IsAnotherFile(*m.info)) return;
  const Creation& known = watch_.creation();
  ForEachSiblingFile(last, 0, [&](const std::string&, common::File& file, const common::FileStat& st) {
    if (st.device != known.device || st.inode != known.inode) return false;
    held_ = std::move(file);
    return true;
  });
  if (!held_.IsOpen()) {
    worker_.Warn("Log-file %s was not found again after the last step: what was written to it since was not read",
                 last);
    // Said once, and not looked for at every step while the path is empty.
    state_->lastPath.clear();
  }
}

void LogFileFollower::Undo() {
  if (retired_.IsOpen()) {
    held_ = std::move(retired_);
  } else if (!measuring_->heldAtStart) {
    held_.Close();
  }
  offset_ = measuring_->offset;
  inLongLine_ = measuring_->inLongLine;
  watch_ = measuring_->watch;
  measuring_.reset();
}

LogFileFollower::Measured LogFileFollower::Continue(std::stop_token stop) {
  using Phase = Measuring::Phase;
  Measuring& m = *measuring_;
  if (m.phase == Phase::kBegin) {
    m.path = CurrentPath();
    m.info = Stat(m.path);
    m.phase = Phase::kOpening;
    if (!hold_ && !held_.IsOpen()) Reacquire(m);
    // The file followed so far was replaced, moved away or deleted, or the
    // path moved on to another day's file: what was written to it since the
    // last step is read through the descriptor still open, before anything
    // else.
    if (held_.IsOpen() && (!m.info || m.path != held_.path() || watch_.IsAnotherFile(*m.info))) {
      auto st = held_.Stat();
      m.end = st ? st->size : offset_;
      m.phase = Phase::kFinishingOld;
    }
  }
  if (m.phase == Phase::kFinishingOld) {
    if (m.end > offset_) {
      Read r = ReadNew(held_.path(), m.end, stop);
      if (r == Read::kStopped) return Measured::kStopped;
      if (r == Read::kPart) {
        m.sharedOld = true;
        return Measured::kMore;
      }
      m.readAny = m.readAny || r == Read::kRead;
    }
    retired_ = std::move(held_);
    state_->lastPath.clear();  // finished: not to be looked for again
    // Finishing it took a while: the path may have changed since.
    if (m.sharedOld) m.info = Stat(m.path);
    m.phase = Phase::kOpening;
  }
  if (m.phase == Phase::kOpening) {
    Measured opened = Open();
    if (m.phase != Phase::kReading) return opened;
  }
  Read r = ReadNew(m.path, m.end, stop);
  if (r == Read::kStopped) return Measured::kStopped;
  if (r == Read::kPart) return Measured::kMore;
  if (r == Read::kFailed) {
    state_->initialized = false;
    held_.Close();
    return Measured::kDone;
  }
  worker_.SendResult();
  return Measured::kDone;
}

LogFileFollower::Measured LogFileFollower::Open() {
  Measuring& m = *measuring_;
  bool& initialized = state_->initialized;
  const std::string& path = m.path;
  auto finish = [&] {
    if (m.readAny) worker_.SendResult();
    return Measured::kDone;
  };
  if (!m.info) return finish();
  const FileInfo& info = *m.info;

  if (!initialized) {
    worker_.SendsNothingThisStep();
    std::optional<SavedFields> saved = std::exchange(saved_, std::nullopt);
    if (saved && Resume(*saved, path, info)) {
      initialized = true;
      return Measured::kDone;
    }
    worker_.Info("Init log-file %s", path);
    Restart();
    offset_ = info.size;
    watch_.Follow(info.creation);
    initialized = true;
    // Held from now on, so that a replacement before the next step still
    // lets that step read the rest of this file.
    if (auto file = common::File::OpenRead(path)) {
      held_ = std::move(*file);
      watch_.RememberTail(held_, offset_);
    }
    return Measured::kDone;
  }
  bool anotherFile = watch_.IsAnotherFile(info);
  if (anotherFile) {
    worker_.Info("New log-file %s detected on creation-time. Old=%s new=%s", path,
                 FormatLocalTime(watch_.creation().time), FormatLocalTime(info.creation.time));
    Restart();
    watch_.Follow(info.creation);
  } else if (!watch_.creation().Identified() && info.creation.Identified()) {
    // Taken when its identity could not be read: from now on it is known.
    watch_.Identify(info.creation);
  }

  int64_t size = info.size;
  if (!held_.IsOpen()) {
    auto file = common::File::OpenRead(path);
    if (!file) {
      worker_.Error("Failed open log-file %s %s", path, file.error());
      worker_.MeasurementFailed();
      // A file let go between steps and kept from the agent for a while
      // (its writer opened it for itself alone) is read on from its place
      // once it can be opened again.
      if (hold_ || anotherFile) initialized = false;
      return finish();
    }
    held_ = std::move(*file);
    auto st = held_.Stat();
    if (!st) {
      worker_.Error("Failed get current size of log-file %s %s", path, st.error());
      worker_.MeasurementFailed();
      initialized = false;
      held_.Close();
      return finish();
    }
    size = st->size;
  }
  // Otherwise the path names the held file (its identity was compared
  // above), and its size is the held file's: a quiet file costs one stat.
  if (size < offset_) {
    worker_.Info("New log-file %s detected on size of file. Old position=%d current size=%d", path, offset_, size);
    Restart();
  } else if (size > offset_ && watch_.Check(held_, offset_, size) == FileChange::kRewritten) {
    // Only a file that grew is looked into: one truncated and written
    // again to the same length is found once it grows.
    worker_.Info("New log-file %s detected on content before position %d. Current size=%d", path, offset_, size);
    Restart();
  }
  if (size == offset_) {
    if (m.readAny) {
      worker_.SendResult();
    } else {
      worker_.SendDefault();
    }
    return Measured::kDone;
  }
  m.end = size;
  m.phase = Measuring::Phase::kReading;
  return Measured::kMore;  // not returned: the caller reads on
}

namespace {

// Reading a local file never waits on another program: steps share the
// pool.
class LogFileStepper final : public Stepper {
 public:
  LogFileStepper(MultiCheckWorker& worker, std::shared_ptr<FollowedFile> state)
      : worker_(worker),
        file_(worker, false, std::move(state)),
        carried_(file_.state().initialized),
        key_(PositionKeyOf(worker.multiCheck())) {
    LoadSaved();
  }
  // At a stop (or a reload) the position is saved once more, with the size
  // the file has now: a start that no longer finds the file can say how
  // much of it was lost.
  ~LogFileStepper() override {
    file_.Abandon();
    save();
  }

  StepProgress Step(std::stop_token stop) override {
    // Saved whenever the step ended with its values in the queue, a stop
    // right after them included: a restart then never counts a line twice
    // or misses one. A step cut short by a stop sent nothing for what it
    // read, and saves nothing.
    switch (file_.Measure(stop)) {
      case LogFileFollower::Measured::kMore: return StepProgress::kMore;
      case LogFileFollower::Measured::kDone: save(); break;
      case LogFileFollower::Measured::kStopped: break;
    }
    return StepProgress::kDone;
  }
  // A carried position needs no start: a value now would cover only the
  // time since the old worker's last step.
  bool MeasuresAtStart() const override { return !carried_; }

 private:
  void LoadSaved() {
    PositionStore* store = worker_.services().positions;
    if (store == nullptr || carried_) return;
    auto saved = store->Load(PositionKind::kLogFile, key_);
    if (!saved) {
      worker_.Warn("Ignored the saved position of log-file %s: %s", worker_.multiCheck().Path, saved.error());
    } else if (*saved) {
      file_.ResumeFrom(std::move(**saved));
    }
  }
  void save() {
    PositionStore* store = worker_.services().positions;
    if (store == nullptr) return;
    if (auto now = file_.Position()) store->Save(PositionKind::kLogFile, key_, std::move(*now));
  }

  MultiCheckWorker& worker_;
  LogFileFollower file_;
  const bool carried_;
  const PositionKey key_;
};

}  // namespace

std::unique_ptr<Stepper> MakeLogFileStepper(MultiCheckWorker& worker, std::shared_ptr<FollowedFile> state) {
  return std::make_unique<LogFileStepper>(worker, std::move(state));
}

void RunLogFile(std::stop_token stop, MultiCheckWorker& worker) {
  LogFileStepper stepper(worker, nullptr);
  RunSteps(stop, worker, stepper);
}

}  // namespace vostrel::check
