// A log-file check across a restart of the agent: what it saves after each
// step, and how its start goes on from that.
#include "check/logfile.h"
#include "check/sibling_files.h"
#include "common/numbers.h"

namespace vostrel::check {
namespace {

// The first bytes tell a file from another that got the same identity (a
// number reused after a deletion).
constexpr int64_t kHeadBytes = 256;

std::optional<int64_t> Number(const SavedFields& fields, const std::string& name) {
  auto found = fields.find(name);
  if (found == fields.end()) return std::nullopt;
  return common::ParseInt64(found->second);
}

// The bytes just before the position tell a file truncated and written
// again past it (its first bytes a constant banner) from the one read.
constexpr int64_t kTailBytes = 256;

std::optional<std::string> DigestAt(const common::File& file, int64_t offset, int64_t length) {
  std::string bytes(static_cast<size_t>(length), '\0');
  auto got = file.ReadAt(offset, bytes);
  if (!got || *got != bytes.size()) return std::nullopt;
  return DigestOf(bytes);
}

std::optional<std::string> HeadDigest(const common::File& file, int64_t length) { return DigestAt(file, 0, length); }

// "<length>:<digest>" as saved; nothing when unreadable.
std::optional<std::pair<int64_t, std::string>> LengthAndDigest(const std::string& text, int64_t most) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto length = common::ParseInt64(std::string_view(text).substr(0, colon));
  if (!length || *length < 0 || *length > most) return std::nullopt;
  return std::pair<int64_t, std::string>(*length, text.substr(colon + 1));
}

}  // namespace

std::optional<SavedFields> LogFileFollower::Position() const {
  // A file let go between steps is opened again for it.
  std::optional<common::File> reopened;
  if (!held_.IsOpen()) {
    reopened = Reopen();
    if (!reopened) return std::nullopt;
  }
  const common::File& file = held_.IsOpen() ? held_ : *reopened;
  auto st = file.Stat();
  if (!st) return std::nullopt;
  int64_t headLength = std::min(offset_, kHeadBytes);
  auto head = HeadDigest(file, headLength);
  int64_t tailLength = std::min(offset_, kTailBytes);
  auto tail = DigestAt(file, offset_ - tailLength, tailLength);
  if (!head || !tail) return std::nullopt;
  return SavedFields{
      {"tail", std::to_string(tailLength) + ":" + *tail},
      {"path", file.path()},
      {"device", std::to_string(st->device)},
      {"inode", std::to_string(st->inode)},
      {"head", std::to_string(headLength) + ":" + *head},
      {"offset", std::to_string(offset_)},
      {"size", std::to_string(st->size)},
      {"longline", inLongLine_ ? "1" : "0"},
  };
}

namespace {

// What a start knows of the file it read before the stop.
struct ReadBefore {
  int64_t device = 0;
  int64_t inode = 0;
  int64_t offset = 0;
  std::pair<int64_t, std::string> head;
  std::optional<std::pair<int64_t, std::string>> tail;
};

bool SameContent(const common::File& file, int64_t size, const ReadBefore& before) {
  return size >= before.offset && size >= before.head.first &&
         HeadDigest(file, before.head.first) == before.head.second &&
         (!before.tail ||
          DigestAt(file, before.offset - before.tail->first, before.tail->first) == before.tail->second);
}

struct Found {
  common::File file;
  std::string path;
  int64_t size = 0;
};

// The file read before the stop, moved within its directory while the
// agent was stopped (its identity), or the copy a copytruncate made of it
// (its bytes up to the position). Never through a link; never `current`,
// the file the path names now. Identities are compared as the open file
// gives them, the way they were saved.
std::optional<Found> FindMoved(const std::string& savedPath, const ReadBefore& before, const std::string& current) {
  auto now = StatFile(current);
  const bool nowKnown = now && now->exists && now->creation.Identified();
  std::optional<Found> found;
  ForEachSiblingFile(
      savedPath, before.offset, [&](const std::string& entry, common::File& file, const common::FileStat& st) {
        if (nowKnown && st.device == now->creation.device && st.inode == now->creation.inode) return false;
        if (!SameContent(file, st.size, before)) return false;
        bool moved =
            st.device == static_cast<uint64_t>(before.device) && st.inode == static_cast<uint64_t>(before.inode);
        if (!moved && found) return false;  // the first copy is kept, a move wins
        found = Found{std::move(file), entry, st.size};
        return moved;
      });
  return found;
}

}  // namespace

// The saved position of a start, read and checked.
struct LogFileFollower::ResumeRecord {
  std::string path;  // of the file read before the stop
  ReadBefore before;
  bool inLongLine = false;
  std::optional<int64_t> size;  // of that file at the last save, when saved
};

std::optional<LogFileFollower::ResumeRecord> LogFileFollower::ParseRecord(const SavedFields& saved) {
  auto savedPath = saved.find("path");
  auto offset = Number(saved, "offset");
  auto device = Number(saved, "device");
  auto inode = Number(saved, "inode");
  auto head = saved.find("head");
  if (savedPath == saved.end() || !offset || !device || !inode || head == saved.end() || *offset < 0) {
    return std::nullopt;
  }
  auto headSaved = LengthAndDigest(head->second, kHeadBytes);
  // Positions saved before the bytes at the position were kept have none.
  std::optional<std::pair<int64_t, std::string>> tailSaved;
  if (auto tail = saved.find("tail"); tail != saved.end()) {
    tailSaved = LengthAndDigest(tail->second, kTailBytes);
    if (!tailSaved || tailSaved->first > *offset) headSaved.reset();
  }
  if (!headSaved) return std::nullopt;
  return ResumeRecord{savedPath->second, ReadBefore{*device, *inode, *offset, *headSaved, tailSaved},
                      Number(saved, "longline") == 1, Number(saved, "size")};
}

bool LogFileFollower::Resume(const SavedFields& saved, const std::string& path, const FileInfo& info) {
  auto record = ParseRecord(saved);
  if (!record) {
    worker_.Warn("Ignored the saved position of log-file %s: a value is missing", path);
    return false;
  }
  bool sameIdentity = false;
  if (auto resumed = ResumeInPlace(*record, path, info, sameIdentity)) return *resumed;
  // Replaced (or rotated away) while the agent was stopped.
  if (ResumeMoved(*record, path, sameIdentity)) return true;
  return ResumeFromStart(path, info, sameIdentity);
}

void LogFileFollower::HoldFrom(common::File file, int64_t offset, bool inLongLine) {
  Restart();
  held_ = std::move(file);
  offset_ = offset;
  inLongLine_ = inLongLine;
}

std::optional<bool> LogFileFollower::ResumeInPlace(const ResumeRecord& record, const std::string& path,
                                                   const FileInfo& info, bool& sameIdentity) {
  // The file read before the stop, if it is still there as it was then:
  // the same identity, its first bytes unchanged, not shorter.
  const std::string& before = record.path;
  const int64_t offset = record.before.offset;
  auto file = common::File::OpenRead(before);
  if (!file) return std::nullopt;
  auto st = file->Stat();
  sameIdentity = st && st->device == static_cast<uint64_t>(record.before.device) &&
                 st->inode == static_cast<uint64_t>(record.before.inode);
  if (!sameIdentity || !SameContent(*file, st->size, record.before)) return std::nullopt;
  int64_t pending = st->size - offset;
  if (pending > kCatchUpLimit) {
    worker_.Warn("Skipped %d bytes of log-file %s written while the agent was stopped: more than %d MiB to catch up.",
                 pending, before, kCatchUpLimit / (1024 * 1024));
    return false;
  }
  auto creation = look_(before, forceNoBirth_);
  HoldFrom(std::move(*file), offset, record.inLongLine);
  // The same path: the file the path names now. A dated path that moved
  // on to another day: the saved day's file, finished first.
  watch_.Follow(before == path ? info.creation : (creation && creation->exists ? creation->creation : info.creation));
  watch_.RememberTail(held_, offset_);
  worker_.Info("Init log-file %s at the position %d saved before the stop: %d bytes to catch up.", before, offset,
               pending);
  return true;
}

bool LogFileFollower::ResumeMoved(const ResumeRecord& record, const std::string& path, bool sameIdentity) {
  // The file read before, moved within its directory or copied there
  // (copytruncate), is finished from the saved position at the next step,
  // as a rotation met while running, then the file at the path from its
  // start.
  const std::string& before = record.path;
  const int64_t offset = record.before.offset;
  if (auto moved = FindMoved(before, record.before, path)) {
    int64_t pending = moved->size - offset;
    if (pending <= kCatchUpLimit) {
      auto creation = look_(moved->path, forceNoBirth_);
      HoldFrom(std::move(moved->file), offset, record.inLongLine);
      watch_.Follow(creation && creation->exists ? creation->creation : Creation{});
      watch_.RememberTail(held_, offset_);
      worker_.Info(
          "Init log-file %s at the position %d saved before the stop, in %s, where it was %s while the agent "
          "was stopped: %d bytes to catch up there, then %s from its start.",
          before, offset, moved->path, sameIdentity ? "copied" : "moved", pending, path);
      return true;
    }
    worker_.Warn("Skipped %d bytes of log-file %s written while the agent was stopped: more than %d MiB to catch up.",
                 pending, moved->path, kCatchUpLimit / (1024 * 1024));
  } else if (record.size && *record.size > offset) {
    worker_.Warn(
        "Lost %d bytes of log-file %s: the file read before the stop was replaced and is not in its "
        "directory any more (read up to %d of its %d bytes).",
        *record.size - offset, before, offset, *record.size);
  } else if (!record.size) {
    worker_.Warn(
        "Lost the tail of log-file %s: the file read before the stop was replaced and is not in its "
        "directory any more; what was written to it after position %d is lost.",
        before, offset);
  }
  return false;
}

bool LogFileFollower::ResumeFromStart(const std::string& path, const FileInfo& info, bool sameIdentity) {
  // The file at the path holds only lines written since, read from its start.
  if (info.size > kCatchUpLimit) {
    worker_.Warn("Skipped %d bytes of log-file %s written while the agent was stopped: more than %d MiB to catch up.",
                 info.size, path, kCatchUpLimit / (1024 * 1024));
    return false;
  }
  auto now = common::File::OpenRead(path);
  if (!now) return false;
  Restart();
  held_ = std::move(*now);
  watch_.Follow(info.creation);
  watch_.RememberTail(held_, offset_);
  worker_.Info("Init log-file %s from its start: the file read before the stop was %s. %d bytes to catch up.", path,
               sameIdentity ? "truncated and written again" : "replaced", info.size);
  return true;
}

}  // namespace vostrel::check
