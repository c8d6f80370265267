#include "common/literal.h"

#include <array>
#include <cstring>

namespace vostrel::common {
namespace {

// Bytes of log lines and command output, the most frequent first; any byte
// not listed counts as rarer than all of them.
constexpr std::string_view kByFrequency =
    " e0t1a2o3i4n5s6r7l8h9d.c:u-m/pg_f=ywb,\"vk()[]'TSEAROINLCDPMUHGFBWVKYXJQZ;<>x|jzq\t+*#@&%$!?~^`{}\\";

constexpr std::array<unsigned char, 256> Ranks() {
  std::array<unsigned char, 256> rank{};
  for (size_t i = 0; i < kByFrequency.size(); ++i) {
    rank[static_cast<unsigned char>(kByFrequency[i])] = static_cast<unsigned char>(kByFrequency.size() - i);
  }
  return rank;
}

constexpr std::array<unsigned char, 256> kRank = Ranks();

}  // namespace

size_t RarestByteIndex(std::string_view literal) {
  size_t best = 0;
  for (size_t i = 1; i < literal.size(); ++i) {
    if (kRank[static_cast<unsigned char>(literal[i])] < kRank[static_cast<unsigned char>(literal[best])]) best = i;
  }
  return best;
}

size_t FindLiteral(std::string_view text, std::string_view literal, size_t rare) {
  if (literal.empty()) return 0;
  if (literal.size() > text.size()) return std::string_view::npos;
  const char* begin = text.data();
  // The rare byte of a match lies in [begin + rare, last].
  const char* q = begin + rare;
  const char* last = begin + (text.size() - literal.size()) + rare;
  const char want = literal[rare];
  while (q <= last) {
    const void* hit = std::memchr(q, want, static_cast<size_t>(last - q) + 1);
    if (hit == nullptr) break;
    const char* start = static_cast<const char*>(hit) - rare;
    if (std::memcmp(start, literal.data(), literal.size()) == 0) return static_cast<size_t>(start - begin);
    q = static_cast<const char*>(hit) + 1;
  }
  return std::string_view::npos;
}

}  // namespace vostrel::common
