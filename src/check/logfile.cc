#include "check/logfile.h"

#include "check/lines.h"
#include "common/placeholder.h"

namespace vostrel::check {

logfile::logfile(base& b, bool forceNoBirth)
    : b_(b), forceNoBirth_(forceNoBirth),
      placeholders_(common::DetectPlaceholders(b.multiCheck().Path)) {}

std::string logfile::currentPath() const {
  const std::string& path = b_.multiCheck().Path;
  if (placeholders_.empty()) return path;
  return common::ReplacePlaceholders(path, placeholders_, b_.clock().Wall());
}

std::optional<FileInfo> logfile::stat(const std::string& path) {
  auto info = StatFile(path, forceNoBirth_);
  if (!info) {
    b_.error("Failed read attributes of logfile %s %s", path, info.error());
    return std::nullopt;
  }
  if (!info->exists) {
    b_.error("Logfile %s not found.", path);
    return std::nullopt;
  }
  if (!info->regular) {
    b_.error("Logfile %s isn't regular file.", path);
    return std::nullopt;
  }
  return *info;
}

void logfile::processWindows(Creation& lastCreation, bool& initialized, std::stop_token stop) {
  b_.resetResult();
  std::string path = currentPath();
  auto info = stat(path);
  if (!info) return;

  if (!initialized) {
    b_.info("Init log-file %s", path);
    offset_ = info->size;
    inLongLine_ = false;
    lastCreation = info->creation;
    initialized = true;
    return;
  }
  if (!info->creation.Same(lastCreation)) {
    b_.info("New log-file %s detected on creation-time. Old=%s new=%s", path, FormatLocalTime(lastCreation.time),
            FormatLocalTime(info->creation.time));
    offset_ = 0;
    inLongLine_ = false;
    lastCreation = info->creation;
  }

  auto file = common::File::OpenRead(path);
  if (!file) {
    b_.error("Failed open log-file %s %s", path, file.error());
    initialized = false;
    return;
  }
  auto st = file->Stat();
  if (!st) {
    b_.error("Failed get current size of log-file %s %s", path, st.error());
    initialized = false;
    return;
  }
  int64_t size = st->size;
  if (size < offset_) {
    b_.info("New log-file %s detected on size of file. Old position=%d current size=%d", path, offset_, size);
    offset_ = 0;
    inLongLine_ = false;
  }
  if (size == offset_) {
    b_.sendDefault();
    return;
  }
  LinesRead read = readLines(
      *file, offset_, size, false, [this](std::string_view line) { b_.processLine(line); }, inLongLine_, stop);
  offset_ = read.position;
  inLongLine_ = read.inLongLine;
  if (read.stopped) return;
  if (read.longLines > 0) {
    b_.warn("Skipped %d lines longer than %d bytes in log-file %s", read.longLines, static_cast<int64_t>(kMaxLine),
            path);
  }
  if (read.error) {
    b_.error("Failed read from log-file %s %s", path, *read.error);
    initialized = false;
  } else {
    b_.sendResult();
  }
}

void runLogfileWindows(std::stop_token stop, base& b) {
  logfile file(b);
  Creation lastCreation;
  bool initialized = false;
  do {
    file.processWindows(lastCreation, initialized, stop);
  } while (b.waitForNextStep(stop));
}

}  // namespace vostrel::check
