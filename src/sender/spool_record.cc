/*
 * Turns measurements into framed byte strings for a spool file and reads such bytes back. Both
 * encoders build the payload first, because the header carries its length and the checksum runs on
 * from the header fields into it. Decoding goes the other way: it tests the magic, bounds the
 * length, compares the checksum and then splits the payload. No state is kept between calls.
 */
#include "sender/spool_record.h"

#include <algorithm>
#include <array>

namespace vostrel::sender {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

template <class T>
void Put(std::string& out, T v) {
  // Shifting out the low byte first fixes the layout whatever the host's byte order: a u32 of 20
  // becomes 14 00 00 00.
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
}

// The caller must have checked that `at + sizeof(T)` lies within `bytes`; the indexing does not.
template <class T>
T Get(std::string_view bytes, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return static_cast<T>(v);
}

constexpr size_t kFixedPayload = 8 + 8 + 4;
constexpr uint32_t kLostMark = 0xFFFFFFFFu;

}  // namespace

// The inversion on entry undoes the one on exit, so calls chain: Crc32(b, Crc32(a)) is the
// checksum of a followed by b.
uint32_t Crc32(std::string_view bytes, uint32_t crc) {
  crc = ~crc;
  for (unsigned char b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string EncodeRecord(uint64_t seq, const Measurement& value) {
  std::string payload;
  payload.reserve(kFixedPayload + value.objcode.size() + value.value.size());
  Put<int64_t>(payload, value.time);
  Put<int64_t>(payload, value.parnum);
  Put<uint32_t>(payload, static_cast<uint32_t>(value.objcode.size()));
  payload += value.objcode;
  payload += value.value;

  std::string out(kRecordMagic);
  out.reserve(kRecordHeaderSize + payload.size());
  Put<uint32_t>(out, static_cast<uint32_t>(payload.size()));
  Put<uint64_t>(out, seq);
  // Bytes 4 to 15 are the length and the sequence number, so this must run after both are appended
  // and before the checksum is.
  uint32_t crc = Crc32(std::string_view(out).substr(4, 12));
  Put<uint32_t>(out, Crc32(payload, crc));
  out += payload;
  return out;
}

std::string EncodeLostRecord(uint64_t seq) {
  std::string payload;
  Put<int64_t>(payload, 0);
  Put<int64_t>(payload, 0);
  Put<uint32_t>(payload, kLostMark);
  std::string out(kRecordMagic);
  Put<uint32_t>(out, static_cast<uint32_t>(payload.size()));
  Put<uint64_t>(out, seq);
  uint32_t crc = Crc32(std::string_view(out).substr(4, 12));
  Put<uint32_t>(out, Crc32(payload, crc));
  return out + payload;
}

RecordCheck DecodeRecord(std::string_view bytes, DecodedRecord& out, size_t* needed) {
  // Compares just the bytes present, so a file ending in "VS" gives kShort and not kDamaged.
  const size_t magicSeen = std::min(bytes.size(), kRecordMagic.size());
  if (bytes.substr(0, magicSeen) != kRecordMagic.substr(0, magicSeen)) return RecordCheck::kDamaged;
  if (bytes.size() < kRecordHeaderSize) return RecordCheck::kShort;
  const auto length = Get<uint32_t>(bytes, 4);
  // Without the upper bound a damaged length could ask the caller for gigabytes; the lower one
  // keeps the fixed fields read below inside the payload.
  if (length > kMaxPayload || length < kFixedPayload) return RecordCheck::kDamaged;
  const size_t size = kRecordHeaderSize + length;
  if (needed != nullptr) *needed = size;
  if (bytes.size() < size) return RecordCheck::kShort;
  std::string_view payload = bytes.substr(kRecordHeaderSize, length);
  if (Crc32(payload, Crc32(bytes.substr(4, 12))) != Get<uint32_t>(bytes, 16)) return RecordCheck::kDamaged;
  const auto objLength = Get<uint32_t>(payload, 16);
  out.seq = Get<uint64_t>(bytes, 8);
  out.size = size;
  out.value = Measurement{};
  out.lost = objLength == kLostMark && length == kFixedPayload;
  if (out.lost) return RecordCheck::kSound;
  // With a length of 30, 10 bytes follow the fixed part: an object code of 4 leaves 6 for the
  // value, one of 11 is damage. `out` is partly filled by then, so it counts only with kSound.
  if (objLength > length - kFixedPayload) return RecordCheck::kDamaged;
  out.value.time = Get<int64_t>(payload, 0);
  out.value.parnum = Get<int64_t>(payload, 8);
  out.value.objcode = std::string(payload.substr(kFixedPayload, objLength));
  out.value.value = std::string(payload.substr(kFixedPayload + objLength));
  return RecordCheck::kSound;
}

}  // namespace vostrel::sender
