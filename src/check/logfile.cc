#include "check/logfile.h"

#include <algorithm>
#include <array>
#include <utility>

#include "check/lines.h"
#include "check/utf16_lines.h"
#include "check/placeholder.h"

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

LogFileFollower::LogFileFollower(MultiCheckWorker& b, bool forceNoBirth, std::shared_ptr<FollowedFile> state, ReadLimits limits)
    : b_(b), forceNoBirth_(forceNoBirth),
      placeholders_(check::DetectPlaceholders(b.multiCheck().Path)),
      needles_(RequiredLiterals(b.multiCheck())),
      state_(state ? std::move(state) : std::make_shared<FollowedFile>()),
      limits_(limits),
      held_(state_->held),
      offset_(state_->offset),
      inLongLine_(state_->inLongLine),
      watch_(state_->watch) {}

std::string LogFileFollower::CurrentPath() const {
  const std::string& path = b_.multiCheck().Path;
  if (placeholders_.empty()) return path;
  return check::ReplacePlaceholders(path, placeholders_, b_.clock().Wall());
}

std::optional<FileInfo> LogFileFollower::Stat(const std::string& path) {
  auto info = StatFile(path, forceNoBirth_);
  if (!info) {
    b_.Error("Failed read attributes of logfile %s %s", path, info.error());
    return std::nullopt;
  }
  if (!info->exists) {
    b_.Error("Logfile %s not found.", path);
    return std::nullopt;
  }
  if (!info->regular) {
    b_.Error("Logfile %s isn't regular file.", path);
    return std::nullopt;
  }
  return *info;
}

LogFileFollower::Read LogFileFollower::ReadNew(const std::string& path, int64_t size, std::stop_token stop) {
  auto onLine = [this](std::string_view line) { b_.ProcessLine(line); };
  auto enough = [this] { return b_.clock().Steady() >= readUntil_; };
  LinesRead read;
  if (const TextEncoding encoding = DetectEncoding(held_); encoding != TextEncoding::kBytes) {
    offset_ = std::max(offset_, kUtf16MarkBytes);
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
    if (common::AgentHealth* health = b_.services().health) health->skippedLines += read.longLines;
    b_.Warn("Skipped %d lines longer than %d bytes in log-file %s", read.longLines, static_cast<int64_t>(kMaxLine),
            path);
  }
  if (read.error) {
    b_.Error("Failed read from log-file %s %s", path, *read.error);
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

bool LogFileFollower::Measure(std::stop_token stop) {
  bool& initialized = state_->initialized;
  b_.ResetResult();
  readUntil_ = b_.clock().Steady() + std::chrono::duration_cast<common::SteadyTime::duration>(limits_.time);
  std::string path = CurrentPath();
  auto info = Stat(path);

  // The file followed so far was replaced, moved away or deleted, or the
  // path moved on to another day's file: what was written to it since the
  // last step is read through the descriptor still open, before anything
  // else, and the descriptor is let go (with it the space of a deleted file).
  bool readAny = false;
  if (held_.IsOpen() && (!info || path != held_.path() || watch_.IsAnotherFile(*info))) {
    std::string old = held_.path();
    auto st = held_.Stat();
    if (st && st->size > offset_) {
      int64_t end = std::min(st->size, offset_ + limits_.bytes);
      Read r = ReadNew(old, end, stop);
      if (r == Read::kStopped) return false;
      readAny = r == Read::kRead || r == Read::kPart;
      if (r == Read::kPart || (readAny && end < st->size)) {
        // More than a step's share is left: the old file is finished at
        // the next steps, before the new one is begun.
        b_.SendResult();
        return true;
      }
    }
    held_.Close();
  }
  if (!info) {
    if (readAny) b_.SendResult();
    return true;
  }

  if (!initialized) {
    b_.SendsNothingThisStep();
    std::optional<SavedFields> saved = std::exchange(saved_, std::nullopt);
    if (saved && Resume(*saved, path, *info)) {
      initialized = true;
      return true;
    }
    b_.Info("Init log-file %s", path);
    Restart();
    offset_ = info->size;
    watch_.Follow(info->creation);
    initialized = true;
    // Held from now on, so that a replacement before the next step still
    // lets that step read the rest of this file.
    if (auto file = common::File::OpenRead(path)) {
      held_ = std::move(*file);
      watch_.RememberTail(held_, offset_);
    }
    return true;
  }
  if (watch_.IsAnotherFile(*info)) {
    b_.Info("New log-file %s detected on creation-time. Old=%s new=%s", path,
            FormatLocalTime(watch_.creation().time), FormatLocalTime(info->creation.time));
    Restart();
    watch_.Follow(info->creation);
  }

  if (!held_.IsOpen()) {
    auto file = common::File::OpenRead(path);
    if (!file) {
      b_.Error("Failed open log-file %s %s", path, file.error());
      initialized = false;
      if (readAny) b_.SendResult();
      return true;
    }
    held_ = std::move(*file);
  }
  auto st = held_.Stat();
  if (!st) {
    b_.Error("Failed get current size of log-file %s %s", path, st.error());
    initialized = false;
    held_.Close();
    if (readAny) b_.SendResult();
    return true;
  }
  int64_t size = st->size;
  switch (watch_.Check(held_, offset_, size)) {
    case FileChange::kShrunk:
      b_.Info("New log-file %s detected on size of file. Old position=%d current size=%d", path, offset_, size);
      Restart();
      break;
    case FileChange::kRewritten:
      b_.Info("New log-file %s detected on content before position %d. Current size=%d", path, offset_, size);
      Restart();
      break;
    case FileChange::kNone:
      break;
  }
  if (size == offset_) {
    if (readAny) {
      b_.SendResult();
    } else {
      b_.SendDefault();
    }
    return true;
  }
  Read r = ReadNew(path, std::min(size, offset_ + limits_.bytes), stop);
  if (r == Read::kStopped) return false;
  if (r == Read::kFailed) {
    initialized = false;
    held_.Close();
    return true;
  }
  b_.SendResult();
  return true;
}

namespace {

// Reading a local file never waits on another program: steps share the
// pool.
class LogfileStepper final : public Stepper {
 public:
  LogfileStepper(MultiCheckWorker& b, std::shared_ptr<FollowedFile> state)
      : b_(b), file_(b, false, std::move(state)), carried_(file_.state().initialized),
        key_(PositionKeyOf(b.multiCheck())) {
    PositionStore* store = b.services().positions;
    if (store == nullptr || carried_) return;
    auto saved = store->Load("logfile", key_);
    if (!saved) {
      b.Warn("Ignored the saved position of log-file %s: %s", b.multiCheck().Path, saved.error());
    } else if (*saved) {
      file_.ResumeFrom(std::move(**saved));
    }
  }
  void Step(std::stop_token stop) override {
    // Saved whenever the step ended with its values in the queue, a stop
    // right after them included: a restart then never counts a line twice
    // or misses one. A step cut short by a stop sent nothing for what it
    // read, and saves nothing.
    if (file_.Measure(stop)) save();
  }
  // A carried position needs no start: a value now would cover only the
  // time since the old worker's last step.
  bool MeasuresAtStart() const override { return !carried_; }

 private:
  void save() {
    PositionStore* store = b_.services().positions;
    if (store == nullptr) return;
    if (auto now = file_.Position()) store->Save("logfile", key_, std::move(*now));
  }

  MultiCheckWorker& b_;
  LogFileFollower file_;
  const bool carried_;
  const PositionKey key_;
};

}  // namespace

std::unique_ptr<Stepper> MakeLogFileStepper(MultiCheckWorker& b, std::shared_ptr<FollowedFile> state) {
  return std::make_unique<LogfileStepper>(b, std::move(state));
}

void RunLogFile(std::stop_token stop, MultiCheckWorker& b) {
  LogfileStepper stepper(b, nullptr);
  RunSteps(stop, b, stepper);
}

}  // namespace vostrel::check
