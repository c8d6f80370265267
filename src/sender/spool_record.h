// How one value is framed in a spool file, so that a file damaged by a
// power cut, a flipped byte or another program's writes is read for what
// is still sound in it. A record is
//
//   "VSR1" | payload length (u32) | sequence number (u64) | CRC-32 (u32) | payload
//
// little-endian, the CRC over the length, the sequence number and the
// payload. The payload holds the measuring time (i64), the parnum (i64),
// the object code's length (u32), the object code and the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sender/result.h"

namespace vostrel::sender {

inline constexpr std::string_view kRecordMagic = "VSR1";
inline constexpr size_t kRecordHeaderSize = 20;
// No value comes near it (a datagram holds 64 KiB); a length field above
// it is damage.
inline constexpr uint32_t kMaxPayload = 1 << 20;

uint32_t Crc32(std::string_view bytes, uint32_t crc = 0);

// The record of `value` with sequence number `seq`.
std::string EncodeRecord(uint64_t seq, const Measurement& value);
// A record that holds no value but says that value `seq` was lost and
// counted, so that a later reading does not count its gap again. Its
// payload is the fixed part with the object code's length all ones.
std::string EncodeLostRecord(uint64_t seq);

struct DecodedRecord {
  uint64_t seq = 0;
  bool lost = false;  // a record of EncodeLostRecord
  Measurement value;
  size_t size = 0;  // header and payload
};

enum class RecordCheck {
  kSound,    // a whole record
  kShort,    // the bytes end inside what may be a record
  kDamaged,  // no record starts here
};

// Reads the record at the start of `bytes`: kShort when more bytes are
// needed to decide (the record's whole size is then in `needed`, when its
// header was there to say it).
RecordCheck DecodeRecord(std::string_view bytes, DecodedRecord& out, size_t* needed = nullptr);

}  // namespace vostrel::sender
