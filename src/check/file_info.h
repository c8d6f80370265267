// What a log-file check needs to know about a file by its path: whether it
// is a regular file, its size, and a creation stamp that stays the same
// while the file grows and changes when the file is replaced.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/localtime.h"

namespace vostrel::check {

struct Creation {
  // The birth time where the file system records one, else the last
  // modification time, which then only stands in for display.
  common::SystemTime time{};
  bool hasBirth = false;
  // The file's identity: a replaced file has a new one.
  uint64_t device = 0;
  uint64_t inode = 0;

  // Whether the identity could be read (on Windows a look at it can fail).
  bool Identified() const { return device != 0 || inode != 0; }
  // Whether two stamps name the same file: the same identity and, where
  // both have one, the same birth time. A stamp whose identity could not be
  // read beside one whose could says nothing: the same file, so that a look
  // that failed once never has a file read again from its start.
  bool Same(const Creation& other) const;
};

struct FileInfo {
  bool exists = false;
  bool regular = false;
  int64_t size = 0;
  Creation creation;
};

// Information by path, following symbolic links. A missing file is not an
// error: it comes back with `exists` false. `forceNoBirth` ignores birth
// times, as on file systems that do not record them.
common::Result<FileInfo> StatFile(const std::string& path, bool forceNoBirth = false);

// "YYYY-MM-DDThh:mm:ss+hh:mm" (or "Z" for UTC) in local time.
std::string FormatLocalTime(common::SystemTime t);

}  // namespace vostrel::check
