// Reading lines with literals to pass over against reading every line, on
// arbitrary content: "<literal>\t<literal>...\n<content>". The lines with a
// literal, the position and the long-line state must agree; a difference
// aborts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check/lines.h"
#include "common/os/file.h"

namespace {

// One file for the whole run, rewritten for each input.
const std::string& Path() {
  // The process id keeps fuzzing processes that run side by side from rewriting each other's file.
  static const std::string path = "/tmp/vostrel-fuzz-lines-" + std::to_string(::getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::vector<std::string> needles;
  // Empty pieces are dropped, so "a\t\tb" gives the literals "a" and "b"; an empty literal would
  // be found in every line and make the filter below meaningless.
  for (std::string_view rest = input.substr(0, nl); !rest.empty();) {
    size_t tab = rest.find('\t');
    std::string_view n = rest.substr(0, tab);
    if (!n.empty()) needles.emplace_back(n);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  }
  std::string_view content = input.substr(nl + 1);
  {
    // The file is opened for appending, so the content of the previous input has to go first. The
    // inner block destroys the writer before the file is opened for reading.
    std::remove(Path().c_str());
    auto out = common::File::OpenAppend(Path());
    if (!out || !out->Append(content)) return 0;
  }
  auto file = common::File::OpenRead(Path());
  if (!file) return 0;
  auto wanted = [&needles](std::string_view line) {
    for (const std::string& n : needles) {
      if (line.find(n) != std::string_view::npos) return true;
    }
    // Without literals every line counts as wanted, so both readers must then deliver the whole
    // content.
    return needles.empty();
  };
  const int64_t end = static_cast<int64_t>(content.size());
  for (bool flush : {false, true}) {
    std::vector<std::string> plain, fast;
    auto a = check::LineReader(*file,
                               [&](std::string_view l) {
                                 if (wanted(l)) plain.emplace_back(l);
                               })
                 .FlushLast(flush)
                 .Read(0, end);
    auto b = check::LineReader(*file,
                               [&](std::string_view l) {
                                 // The same filter runs here because the fast reader may still
                                 // hand over a line without a literal; only a lost, changed or
                                 // reordered wanted line is a difference.
                                 if (wanted(l)) fast.emplace_back(l);
                               })
                 .FlushLast(flush)
                 .PassOverLinesWithout(needles)
                 .Read(0, end);
    if (plain != fast || a.position != b.position || a.inLongLine != b.inLongLine || a.longLines != b.longLines) {
      std::abort();
    }
  }
  return 0;
}
