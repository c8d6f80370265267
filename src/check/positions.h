// Where checks keep their reading positions across restarts: one file,
// "positions", in the state directory, with one record per followed file or
// channel. The file is replaced whole (written, flushed to the disk,
// renamed) at most once a second for all the checks together, so the cost
// of keeping positions does not grow with the number of files. It ends with
// a checksum, so that a torn, damaged or foreign file is recognised and
// never taken for a position.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/os/clock.h"
#include "common/os/directory.h"
#include "config/model.h"

namespace vostrel::check {

// Whose reading a record keeps; its name is written in the file.
enum class PositionKind { kLogFile, kEventLog };
constexpr std::string_view PositionKindName(PositionKind kind) {
  return kind == PositionKind::kLogFile ? "logfile" : "eventlog";
}

// Named values of one saved record; any bytes in the values.
using SavedFields = std::map<std::string, std::string>;

// Whose record it is: the file or channel read, and the members that
// counted what was read there. One record is kept per path: a check with
// other members never takes the position of another set of checks.
struct PositionKey {
  std::string path;
  std::string members;
};
PositionKey PositionKeyOf(const config::MultiCheck& m);

// A short digest of some bytes (not a secret: it tells files apart).
std::string DigestOf(std::string_view bytes);

// Safe for concurrent use by all workers.
class PositionStore {
 public:
  static constexpr std::string_view kFileName = "positions";
  // How long saves are gathered before the file is written.
  static constexpr std::chrono::seconds kGather{1};

  // Reads what `dir` (open, and locked by a writer) holds; a damaged file is
  // remembered and named by every Load. Positions saved by an earlier
  // version, one file per check, are taken when no "positions" file exists
  // yet, and removed at the first write. A store that is not `writable` (a
  // trial) reads positions but never writes or removes anything.
  PositionStore(common::Directory dir, bool writable);

  // The record saved for `key`; nothing when none was saved. Fails when the
  // file is damaged, torn or another's, or the record is another set of
  // checks'.
  common::Result<std::optional<SavedFields>> Load(PositionKind kind, const PositionKey& key) const;
  // Keeps the record of `key` (replacing the one of its path) for the next
  // write.
  void Save(PositionKind kind, const PositionKey& key, SavedFields fields);

  // Writes the file when a record changed since the last write. After a
  // failed write the file is removed (removing needs no space): a position
  // older than what was already counted is never taken later.
  common::Status Flush();
  // Writes at most once per kGather while records change, until `stop`;
  // `report` hears of each failed write and of the first write after one.
  void FlushWhileRunning(std::stop_token stop, common::Clock& clock,
                         const std::function<void(const common::Status&)>& report);

  std::string filePath() const { return dir_.PathOf(kFileName); }
  const std::string& directory() const { return dir_.path(); }

 private:
  struct Record {
    std::string members;
    SavedFields fields;
  };
  using RecordKey = std::pair<std::string, std::string>;  // kind, path

  void ReadFile();
  void ReadEarlierVersion();
  std::string Serialize() const;

  common::Directory dir_;
  const bool writable_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::map<RecordKey, Record> records_;
  std::optional<common::Error> damaged_;   // the file as read at the start
  std::vector<std::string> earlierFiles_;  // to remove at the first write
  bool dirty_ = false;
  std::mutex writeMu_;  // one write at a time
};

}  // namespace vostrel::check
