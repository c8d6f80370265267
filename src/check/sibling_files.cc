#include "check/sibling_files.h"

#include <string_view>

namespace vostrel::check {

void ForEachSiblingFile(const std::string& path, int64_t minSize, const SiblingLook& look) {
  size_t cut = path.find_last_of(common::PathSeparators());
  std::string dir = cut == std::string::npos ? "." : path.substr(0, cut);
  // "/x.log" and "C:\x.log" lie in a root, which keeps its separator.
  if (cut != std::string::npos && (dir.empty() || common::IsDriveName(dir))) dir = path.substr(0, cut + 1);
  auto names = common::ListDirectory(dir);
  if (!names) return;
  for (const std::string& name : *names) {
    std::string entry = common::JoinPath(dir, name);
    // A cheap look by path first: most entries are passed over without an
    // open.
    auto listed = common::StatPath(entry);
    if (!listed || !listed->regular || listed->size < minSize) continue;
    // Listed as a regular file, but possibly swapped for a link since.
    auto file = common::File::OpenReadNoLink(entry);
    if (!file) continue;
    auto st = file->Stat();
    if (!st || st->size < minSize) continue;
    if (look(entry, *file, *st)) return;
  }
}

}  // namespace vostrel::check
