#include "sender/spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "sender/spool_record.h"
#include "support/tempdir.h"

namespace vostrel::sender {
namespace {

constexpr int64_t kNow = 1'765'000'000;

Measurement Value(int64_t parnum, int64_t time = kNow) {
  return Measurement{"srv01-abcdefghi", parnum, std::to_string(parnum) + ".00", "", "", time};
}

class SpoolTest : public ::testing::Test {
 protected:
  std::unique_ptr<Spool> Open(SpoolLimits limits = {}) {
    auto dir = common::Directory::Open(tmp_.path(), "spool directory");
    EXPECT_TRUE(dir.has_value());
    auto spool = Spool::Open(std::move(*dir), limits);
    EXPECT_TRUE(spool.has_value()) << spool.error().Message();
    return spool ? std::move(*spool) : nullptr;
  }
  // Everything the spool gives, in order, each one done with.
  static std::vector<int64_t> Drain(Spool& spool, int64_t now = kNow) {
    std::vector<int64_t> parnums;
    for (;;) {
      auto batch = spool.Peek(7, now);
      EXPECT_TRUE(batch.has_value());
      if (!batch || batch->empty()) return parnums;
      for (const Spooled& s : *batch) parnums.push_back(s.value.parnum);
      EXPECT_TRUE(spool.Consume(batch->size()).has_value());
    }
  }
  std::vector<std::string> Segments() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
      std::string name = e.path().filename().string();
      if (name.starts_with("segment-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<int64_t> Range(int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t i = from; i <= to; ++i) out.push_back(i);
    return out;
  }

  testing::TempDir tmp_;
};

TEST(SpoolRecord, RoundTripAndEveryDamageIsSeen) {
  const Measurement m{"obj", -12, "a\0b", "", "", 1765000000};
  const std::string record = EncodeRecord(42, m);
  DecodedRecord out;
  ASSERT_EQ(DecodeRecord(record, out), RecordCheck::kSound);
  EXPECT_EQ(out.seq, 42u);
  EXPECT_EQ(out.value.objcode, "obj");
  EXPECT_EQ(out.value.parnum, -12);
  EXPECT_EQ(out.value.value, m.value);
  EXPECT_EQ(out.value.time, 1765000000);
  EXPECT_EQ(out.size, record.size());
  // Every single flipped bit is found; a cut record asks for more.
  for (size_t i = 0; i < record.size(); ++i) {
    std::string flipped = record;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x10);
    EXPECT_NE(DecodeRecord(flipped, out), RecordCheck::kSound) << i;
  }
  size_t needed = 0;
  EXPECT_EQ(DecodeRecord(std::string_view(record).substr(0, record.size() - 1), out, &needed), RecordCheck::kShort);
  EXPECT_EQ(needed, record.size());
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);  // the check value of CRC-32
}

TEST_F(SpoolTest, KeepsValuesInOrderAcrossRestartsAndForgetsWhatWasDone) {
  {
    auto spool = Open();
    for (int64_t i = 1; i <= 5; ++i) ASSERT_TRUE(spool->Append(Value(i)).has_value());
    EXPECT_EQ(spool->waiting(), 5);
    auto first = spool->Peek(2, kNow);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].value.parnum, 1);
    EXPECT_EQ((*first)[0].value.time, kNow);
    EXPECT_EQ((*first)[1].value.value, "2.00");
    ASSERT_TRUE(spool->Consume(2).has_value());
    // What was peeked and not done with comes again.
    auto again = spool->Peek(1, kNow);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)[0].value.parnum, 3);
    EXPECT_EQ(spool->waiting(), 3);
  }
  {
    auto spool = Open();
    EXPECT_EQ(spool->waiting(), 3);
    ASSERT_TRUE(spool->Append(Value(6)).has_value());
    EXPECT_EQ(Drain(*spool), Range(3, 6));
    EXPECT_EQ(spool->waiting(), 0);
    EXPECT_EQ(spool->drops().Total(), 0);
  }
  auto spool = Open();
  EXPECT_EQ(spool->waiting(), 0);
  EXPECT_TRUE(Segments().empty());
}

TEST_F(SpoolTest, StaysWithinItsSizeDroppingAndCountingTheOldest) {
  SpoolLimits limits;
  limits.maxBytes = 512 << 10;  // segments of 64 KiB
  auto spool = Open(limits);
  constexpr int64_t kValues = 30000;  // about 1.7 MiB of records
  for (int64_t i = 1; i <= kValues; ++i) {
    ASSERT_TRUE(spool->Append(Value(i)).has_value());
    ASSERT_LE(spool->bytes(), limits.maxBytes);
  }
  int64_t onDisk = 0;
  for (const std::string& name : Segments())
    onDisk += static_cast<int64_t>(std::filesystem::file_size(tmp_.Join(name)));
  EXPECT_EQ(onDisk, spool->bytes());
  const int64_t dropped = spool->drops().full;
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(dropped + spool->waiting(), kValues);
  // The newest are kept, in order, each once.
  EXPECT_EQ(Drain(*spool), Range(dropped + 1, kValues));
}

TEST_F(SpoolTest, ValuesPastTheAgeLimitAreCountedNotDelivered) {
  SpoolLimits limits;
  limits.maxAge = std::chrono::hours(1);
  {
    auto spool = Open(limits);
    for (int64_t i = 1; i <= 4; ++i) ASSERT_TRUE(spool->Append(Value(i, kNow - 7200 + i)).has_value());
    for (int64_t i = 5; i <= 6; ++i) ASSERT_TRUE(spool->Append(Value(i, kNow - 60)).has_value());
    EXPECT_EQ(Drain(*spool), Range(5, 6));
    EXPECT_EQ(spool->drops().tooOld, 4);
  }
  // Counted once: a restart does not find them again.
  auto spool = Open(limits);
  EXPECT_EQ(spool->waiting(), 0);
  EXPECT_EQ(spool->drops().Total(), 0);
}

// A spool of 60 values in segments written by one agent, then damaged as a
// power cut, a disk or another program would.
TEST_F(SpoolTest, DamagedFilesAreReadForWhatIsSoundAndTheDamageIsCountedOnce) {
  struct Case {
    std::string name;
    std::function<void(const std::string& file, const std::vector<int64_t>& starts)> damage;
    int64_t damaged;
    std::vector<int64_t> lost;  // parnums not delivered
    bool setAside = false;
  };
  auto edit = [](const std::string& file, auto change) {
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    change(bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  // The segment holds parnums 1..60; starts[k] is where record k+1 begins.
  const Case cases[] = {
      {"flipped byte in the fifth record",
       [&](const std::string& f, const std::vector<int64_t>& s) {
         edit(f, [&](std::string& b) { b[static_cast<size_t>(s[4] + 25)] ^= 1; });
       },
       1,
       {5}},
      {"huge length field in the tenth record",
       [&](const std::string& f, const std::vector<int64_t>& s) {
         edit(f, [&](std::string& b) { b[static_cast<size_t>(s[9] + 7)] = '\x7f'; });
       },
       1,
       {10}},
      {"three records overwritten by a zero block",
       [&](const std::string& f, const std::vector<int64_t>& s) {
         edit(f, [&](std::string& b) { std::fill(b.begin() + s[20], b.begin() + s[23], '\0'); });
       },
       3,
       {21, 22, 23}},
      {"cut inside the last record",
       [&](const std::string& f, const std::vector<int64_t>&) {
         edit(f, [&](std::string& b) { b.resize(b.size() - 3); });
       },
       1,
       {60}},
      {"zeros appended",
       [&](const std::string& f, const std::vector<int64_t>&) {
         edit(f, [&](std::string& b) { b.append(4096, '\0'); });
       },
       0,
       {}},
      {"damaged header",
       [&](const std::string& f, const std::vector<int64_t>&) { edit(f, [&](std::string& b) { b[2] = 'X'; }); },
       0,
       {}},
      // As a kill between a segment's creation and its header leaves it:
      // nothing after it tells how many values it held.
      {"emptied file",
       [&](const std::string& f, const std::vector<int64_t>&) { edit(f, [&](std::string& b) { b.clear(); }); }, 0,
       Range(1, 60)},
      {"another program's file",
       [&](const std::string& f, const std::vector<int64_t>&) {
         edit(f, [&](std::string& b) { b = "#!/bin/sh\necho not a spool\n"; });
       },
       0, Range(1, 60), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_.path());
    std::filesystem::create_directories(tmp_.path());
    std::filesystem::permissions(tmp_.path(), std::filesystem::perms::owner_all);
    std::vector<int64_t> starts;
    {
      auto spool = Open();
      int64_t offset = static_cast<int64_t>(Spool::kHeader.size());
      for (int64_t i = 1; i <= 60; ++i) {
        starts.push_back(offset);
        offset += static_cast<int64_t>(EncodeRecord(static_cast<uint64_t>(i), Value(i)).size());
        ASSERT_TRUE(spool->Append(Value(i)).has_value());
      }
    }
    ASSERT_EQ(Segments().size(), 1u);
    c.damage(tmp_.Join(Segments()[0]), starts);
    std::vector<int64_t> want;
    for (int64_t i = 1; i <= 60; ++i) {
      if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end()) want.push_back(i);
    }
    {
      auto spool = Open();
      ASSERT_NE(spool, nullptr);
      EXPECT_EQ(spool->recovery().damaged, c.damaged);
      EXPECT_EQ(spool->drops().damaged, c.damaged);
      EXPECT_EQ(spool->recovery().setAside.size(), c.setAside ? 1u : 0u);
      EXPECT_EQ(spool->waiting(), static_cast<int64_t>(want.size()));
    }
    // The damage is counted once: the next start finds none, and new values
    // follow what was kept.
    auto again = Open();
    EXPECT_EQ(again->recovery().damaged, 0);
    EXPECT_EQ(again->waiting(), static_cast<int64_t>(want.size()));
    ASSERT_TRUE(again->Append(Value(61)).has_value());
    want.push_back(61);
    EXPECT_EQ(Drain(*again), want);
  }
}

// A segment emptied or removed by something else shows as the gap before
// the next one; dropping the oldest on purpose is no gap.
TEST_F(SpoolTest, AValueLostWithAWholeSegmentIsCountedOnce) {
  SpoolLimits limits;
  limits.maxBytes = 512 << 10;  // segments of 64 KiB, about 1150 values each
  {
    auto spool = Open(limits);
    for (int64_t i = 1; i <= 3000; ++i) ASSERT_TRUE(spool->Append(Value(i)).has_value());
    ASSERT_EQ(Segments().size(), 3u);
  }
  const std::vector<std::string> names = Segments();
  const int64_t secondStarts = std::stoll(names[1].substr(8, 20));
  const int64_t inFirst = secondStarts - 1;
  std::ofstream(tmp_.Join(names[0]), std::ios::binary | std::ios::trunc);  // emptied
  {
    auto spool = Open(limits);
    EXPECT_EQ(spool->recovery().damaged, inFirst);
    EXPECT_EQ(spool->waiting(), 3000 - inFirst);
  }
  auto spool = Open(limits);
  EXPECT_EQ(spool->recovery().damaged, 0);
  EXPECT_EQ(Drain(*spool), Range(inFirst + 1, 3000));
  // Full: the oldest go, counted as dropped and not as damage at the next
  // start.
  for (int64_t i = 3001; i <= 40000; ++i) ASSERT_TRUE(spool->Append(Value(i)).has_value());
  const int64_t dropped = spool->drops().full;
  EXPECT_GT(dropped, 0);
  spool.reset();
  auto reopened = Open(limits);
  EXPECT_EQ(reopened->recovery().damaged, 0);
  EXPECT_EQ(Drain(*reopened), Range(3001 + dropped, 40000));
}

TEST_F(SpoolTest, AnUnreadablePositionDeliversWhatIsKeptAgain) {
  {
    auto spool = Open();
    for (int64_t i = 1; i <= 3; ++i) ASSERT_TRUE(spool->Append(Value(i)).has_value());
    auto first = spool->Peek(1, kNow);
    ASSERT_TRUE(spool->Consume(1).has_value());
  }
  tmp_.Write(std::string(Spool::kPositionFile), "garbage");
  auto spool = Open();
  EXPECT_TRUE(spool->recovery().positionUnreadable);
  EXPECT_EQ(Drain(*spool), Range(1, 3));  // a duplicate rather than a loss
}

// Without a position, the values before the oldest segment are unknown, not
// lost: segments delivered and removed long ago are no damage.
TEST_F(SpoolTest, AMissingPositionTakesNoDeliveredSegmentForALoss) {
  SpoolLimits limits;
  limits.maxBytes = 512 << 10;  // segments of 64 KiB
  {
    auto spool = Open(limits);
    for (int64_t i = 1; i <= 3000; ++i) ASSERT_TRUE(spool->Append(Value(i)).has_value());
    // The first segment is delivered and goes.
    for (int64_t delivered = 0; delivered < 1500;) {
      auto batch = spool->Peek(100, kNow);
      ASSERT_TRUE(batch.has_value() && !batch->empty());
      delivered += static_cast<int64_t>(batch->size());
      ASSERT_TRUE(spool->Consume(batch->size()).has_value());
    }
    ASSERT_EQ(Segments().size(), 2u);
  }
  const int64_t first = std::stoll(Segments()[0].substr(8, 20));
  for (const std::string& position : {std::string(), std::string("garbage")}) {
    SCOPED_TRACE(position.empty() ? "no position file" : "a damaged position file");
    if (position.empty()) {
      std::filesystem::remove(tmp_.Join(std::string(Spool::kPositionFile)));
    } else {
      tmp_.Write(std::string(Spool::kPositionFile), position);
    }
    auto spool = Open(limits);
    EXPECT_EQ(spool->recovery().damaged, 0);
    EXPECT_EQ(spool->waiting(), 3000 - first + 1);  // the kept segments, sent again whole
  }
}

// Values delivered from memory while an older backlog waits are done with
// out of order: a restart neither sends them again nor counts the segments
// they emptied (and that went) as a gap.
TEST_F(SpoolTest, ValuesDoneOutOfOrderStayDoneAcrossARestart) {
  SpoolLimits limits;
  limits.maxBytes = 512 << 10;  // segments of 64 KiB
  std::vector<int64_t> left;
  {
    auto spool = Open(limits);
    for (int64_t i = 1; i <= 4000; ++i) ASSERT_EQ(spool->Append(Value(i)), static_cast<uint64_t>(i));
    const size_t segments = Segments().size();
    ASSERT_GE(segments, 3u);
    // A middle stretch over a whole segment, and single values around it.
    std::vector<uint64_t> done;
    for (uint64_t seq = 900; seq <= 2600; ++seq) done.push_back(seq);
    for (uint64_t seq : {3u, 5u, 3999u}) done.push_back(seq);
    ASSERT_TRUE(spool->Done(done).has_value());
    ASSERT_TRUE(spool->Done(done).has_value());  // twice changes nothing
    EXPECT_TRUE(spool->IsDone(5));
    EXPECT_FALSE(spool->IsDone(4));
    EXPECT_EQ(spool->waiting(), 4000 - static_cast<int64_t>(done.size()));
    EXPECT_LT(Segments().size(), segments);  // the emptied one went at once
    for (int64_t i = 1; i <= 4000; ++i) {
      if (!spool->IsDone(static_cast<uint64_t>(i))) left.push_back(i);
    }
    // The first values are delivered from the backlog, around those done.
    auto batch = spool->Peek(3, kNow);
    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->size(), 3u);
    EXPECT_EQ((*batch)[0].value.parnum, 1);
    EXPECT_EQ((*batch)[1].value.parnum, 2);
    EXPECT_EQ((*batch)[2].value.parnum, 4);
    ASSERT_TRUE(spool->Consume(3).has_value());
    left.erase(left.begin(), left.begin() + 3);
  }
  auto spool = Open(limits);
  EXPECT_EQ(spool->recovery().damaged, 0);
  EXPECT_FALSE(spool->recovery().positionUnreadable);
  EXPECT_EQ(spool->waiting(), static_cast<int64_t>(left.size()));
  EXPECT_EQ(Drain(*spool), left);
  // Everything done: the position is one number again, the next value
  // follows on.
  EXPECT_EQ(tmp_.Read(std::string(Spool::kPositionFile)), "vostrel spool delivered 1\n4000\n");
  EXPECT_EQ(spool->Append(Value(4001)), 4001u);
}

TEST_F(SpoolTest, ADamagedListOfDoneRangesDeliversWhatIsKeptAgain) {
  {
    auto spool = Open();
    for (int64_t i = 1; i <= 6; ++i) ASSERT_TRUE(spool->Append(Value(i)).has_value());
    const uint64_t done[] = {4, 5};
    ASSERT_TRUE(spool->Done(done).has_value());
  }
  EXPECT_EQ(tmp_.Read(std::string(Spool::kPositionFile)), "vostrel spool delivered 1\n0\n4-5\n");
  for (const char* ranges : {"5-4", "4-5 3-3", "1-2", "4-", "4-5  6-6", "x"}) {
    SCOPED_TRACE(ranges);
    tmp_.Write(std::string(Spool::kPositionFile), std::string("vostrel spool delivered 1\n0\n") + ranges + "\n");
    auto spool = Open();
    EXPECT_TRUE(spool->recovery().positionUnreadable);
    EXPECT_EQ(spool->waiting(), 6);  // a duplicate rather than a loss
    EXPECT_EQ(spool->recovery().damaged, 0);
  }
}

}  // namespace
}  // namespace vostrel::sender
