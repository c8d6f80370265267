// Where checks keep their reading positions across restarts: one small file
// per multi-check in the state directory. Each file is replaced whole at a
// change (written, flushed to the disk, renamed), ends with a checksum, and
// names the multi-check it belongs to, so that a torn, damaged or foreign
// file is recognised and never taken for a position.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/model.h"

namespace vostrel::check {

// Named values of one saved record; any bytes in the values.
using SavedFields = std::map<std::string, std::string>;

// The key of a multi-check's record: its path and its members. A check
// that reads another file or channel, or with other members, never takes
// the position of this one.
std::string PositionKey(const config::MultiCheck& m);

// A short digest of some bytes (not a secret: it tells files apart).
std::string DigestOf(std::string_view bytes);

// Safe for concurrent use by workers with different keys.
class PositionStore {
 public:
  // `dir` is an existing directory of the agent's own. A store that is not
  // `writable` (a trial) reads positions but never writes them.
  PositionStore(std::string dir, bool writable);

  // The record saved under `key`; nothing when none was saved. Fails when
  // the file cannot be read or is damaged, torn or another's.
  common::Result<std::optional<SavedFields>> Load(std::string_view kind, std::string_view key) const;
  // Saves the record under `key`, replacing the former one. Does nothing
  // for a trial.
  common::Status Save(std::string_view kind, std::string_view key, const SavedFields& fields);

  // The file that holds the record of `key`.
  std::string PathOf(std::string_view kind, std::string_view key) const;
  const std::string& directory() const { return dir_; }

 private:
  const std::string dir_;
  const bool writable_;
};

}  // namespace vostrel::check
