#include "logger/dir_lock.h"

#include <array>
#include <cerrno>

#include "common/format.h"
#include "common/os/process.h"
#include "common/text.h"

namespace vostrel::logger {

common::Result<DirLock> DirLock::Take(const std::string& dir) {
  std::string path = common::JoinPath(dir, kLockFileName);
  auto file = common::File::OpenLock(path);
  if (!file && file.error().Errno() == EPERM) {
    // Another user's file, planted where the lock goes: a lock that user
    // holds on it must not keep the agent out, so it is replaced.
    if (auto removed = common::RemoveFile(path); removed) file = common::File::OpenLock(path);
  }
  if (!file)
    return std::unexpected(common::FormatError("failed open lock file of log directory %s: %s", dir, file.error()));
  auto taken = file->TryLock();
  if (!taken) return std::unexpected(common::FormatError("failed lock log directory %s: %s", dir, taken.error()));
  if (!*taken) {
    std::string holder = Holder(dir);
    return std::unexpected(common::Error(common::Format("log directory %s is in use by another agent (process %s)", dir,
                                                        holder.empty() ? std::string("unknown") : holder),
                                         EBUSY));
  }
  // The id is only for the message of a second agent: failing to write it
  // does not make the lock less held.
  [[maybe_unused]] auto written = file->Rewrite(common::Format("%d\n", common::CurrentProcessId()));
  DirLock lock;
  lock.file_ = std::move(*file);
  return lock;
}

void DirLock::Release() {
  if (!file_.IsOpen()) return;
  // Emptied while still held: no second agent can have written its own id.
  [[maybe_unused]] auto emptied = file_.Rewrite("");
  file_.Close();
}

std::string DirLock::Holder(const std::string& dir) {
  auto file = common::File::OpenRead(common::JoinPath(dir, kLockFileName));
  if (!file) return {};
  std::array<char, 32> buf;
  auto n = file->ReadAt(0, buf);
  if (!n) return {};
  std::string_view text = common::TrimSpace(std::string_view(buf.data(), *n));
  for (char c : text) {
    if (c < '0' || c > '9') return {};
  }
  return std::string(text);
}

}  // namespace vostrel::logger
