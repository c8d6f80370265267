// Reading the lines of a UTF-16 log file, against decoding the whole file
// and splitting it at line feeds: "<b><content>", where b picks the byte
// order, the size of one read and where a first step stops. The lines, the
// position and the long-line state must agree; a difference aborts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check/utf16_lines.h"
#include "common/os/file.h"
#include "common/utf16.h"

namespace {

const std::string& Path() {
  static const std::string path = "/tmp/vostrel-fuzz-utf16-" + std::to_string(::getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel;
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const bool big = (control & 1) != 0;
  const size_t readSize = 2 + 2 * ((control >> 1) & 15);
  std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    std::remove(Path().c_str());
    auto out = common::File::OpenAppend(Path());
    if (!out || !out->Append(content)) return 0;
  }
  auto file = common::File::OpenRead(Path());
  if (!file) return 0;

  // The oracle: every complete line, decoded at once.
  std::vector<std::string> want;
  std::u16string line;
  int64_t wantPosition = 0;
  for (size_t i = 0; i + 1 < content.size(); i += 2) {
    const auto a = static_cast<unsigned char>(content[i]), b = static_cast<unsigned char>(content[i + 1]);
    const char16_t unit = static_cast<char16_t>(big ? (a << 8) | b : (b << 8) | a);
    if (unit != u'\n') {
      line.push_back(unit);
      continue;
    }
    while (!line.empty() && line.back() == u'\r') line.pop_back();
    want.push_back(common::ToUtf8(line));
    line.clear();
    wantPosition = static_cast<int64_t>(i) + 2;
  }

  // Two steps: the first ends after a few reads, the second goes on from
  // where it stood.
  std::vector<std::string> got;
  auto keep = [&got](std::string_view l) { got.emplace_back(l); };
  int reads = 0;
  const int firstReads = (control >> 5) & 7;
  const int64_t end = static_cast<int64_t>(content.size());
  auto first = check::Utf16LineReader(*file, big, keep)
                   .ReadSize(readSize)
                   .EndWhen([&] { return ++reads > firstReads; })
                   .Read(0, end);
  auto second = check::Utf16LineReader(*file, big, keep)
                    .ReadSize(readSize)
                    .StartInLongLine(first.inLongLine)
                    .Read(first.position, end);
  if (got != want || second.position != wantPosition || second.inLongLine || second.longLines != 0 ||
      first.longLines != 0) {
    std::abort();
  }
  return 0;
}
