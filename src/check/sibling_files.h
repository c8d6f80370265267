// The files that lie beside a log file: where a rotation that renames the
// file within its directory leaves it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/os/file.h"

namespace vostrel::check {

// Calls `look` with each regular file in the directory of `path` that is at
// least `minSize` bytes long, opened for reading (never through a link: the
// directory may be another user's) with what the open file says of itself,
// until `look` returns true. Nothing when the directory cannot be listed.
using SiblingLook = std::function<bool(const std::string& entry, common::File& file, const common::FileStat& st)>;
void ForEachSiblingFile(const std::string& path, int64_t minSize, const SiblingLook& look);

}  // namespace vostrel::check
