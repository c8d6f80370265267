/*
 * Drives the event reader against a fake Event Log API and a fake clock, so that queries, batch
 * sizes, open handles and elapsed time can be checked exactly. Tests queue events in the fake,
 * read them through a callback and compare what arrived with what the fake recorded. Read returns
 * an error or nothing, so EXPECT_FALSE on its result means success.
 */
#include "winapi/eventreader.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_evt_api.h"
#include "support/utc_time.h"

namespace vostrel::winapi {
namespace {

using namespace std::chrono_literals;
using testing::FakeEvtApi;

using testing::UtcTime;
common::SystemTime Utc(int y, int mo, int d, int h, int mi, int s) { return UtcTime(y, mo, d, h, mi, s); }

class EventReaderTest : public ::testing::Test {
 protected:
  // Events are one second apart and numbered on from next_, so repeated calls keep record ids
  // unique.
  void Add(int n, common::SystemTime first, const std::string& provider = "Disk", const std::string& msg = "m") {
    for (int i = 0; i < n; ++i) {
      api_.events.push_back({next_++, first + std::chrono::seconds(i), 2, 7031, provider, msg});
    }
  }
  std::unique_ptr<EventReader> Reader() {
    auto r = EventReader::New(clock_, &api_);
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }

  FakeEvtApi api_;
  uint64_t next_ = 1;
  common::SystemTime start_ = Utc(2024, 3, 5, 10, 0, 0);
  testing::FakeClock clock_{Utc(2024, 3, 5, 12, 0, 0)};
};

TEST_F(EventReaderTest, QueriesFromTheTimeWithSevenFractionDigits) {
  // 123456700 ns is 1234567 units of 100 ns, so seven digits hold the fraction without rounding.
  auto since = Utc(2024, 3, 5, 10, 15, 30) + std::chrono::nanoseconds(123456700);
  EXPECT_EQ(SinceQuery(since), "*[System[TimeCreated[@SystemTime>='2024-03-05T10:15:30.1234567Z']]]");
  auto r = Reader();
  int calls = 0;
  EXPECT_FALSE(r->Read("System", since, clock_.Wall() + 10s, [&](const EventRecord&) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(api_.queries.back(), SinceQuery(since));
}

TEST_F(EventReaderTest, DeliversOldestFirstInBatchesOf64) {
  Add(200, start_);
  std::swap(api_.events[0], api_.events[150]);  // stored out of order
  auto r = Reader();
  std::vector<uint64_t> ids;
  EXPECT_FALSE(r->Read("System", start_, clock_.Wall() + 10s, [&](const EventRecord& e) {
    ids.push_back(e.recordId);
    return true;
  }));
  ASSERT_EQ(ids.size(), 200u);
  // Ids start at 1, so index i must hold id i + 1 although records 1 and 151 were swapped in the
  // store.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_EQ(api_.batches, (std::vector<uint32_t>{64, 64, 64, 8}));
  EXPECT_EQ(api_.openHandles(), 1u);  // the render context only
}

TEST_F(EventReaderTest, AHandlerThatStopsLeavesTheRestUnrendered) {
  Add(10, start_);
  auto r = Reader();
  int calls = 0;
  // The handler returns true for the first event and false for the second, so the other eight are
  // never rendered.
  EXPECT_FALSE(r->Read("System", start_, clock_.Wall() + 10s, [&](const EventRecord&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(api_.renders, 2);
  EXPECT_EQ(api_.openHandles(), 1u);
  r->Close();
  EXPECT_EQ(api_.openHandles(), 0u);
}

TEST_F(EventReaderTest, RendersPropertiesAndMessages) {
  api_.providersWithMetadata = {"Disk"};
  std::string longMessage(5000, 'x');
  api_.events.push_back({7, start_, 3, 51, "Disk", longMessage});
  api_.events.push_back({8, start_ + 1s, 4, 52, "Nometa", "never shown"});
  api_.events.push_back({9, start_ + 2s, 4, 53, "Nometa", "never shown"});
  api_.events.push_back({10, start_ + 3s, 4, 54, std::string(3000, 'P'), "p"});
  auto r = Reader();
  std::vector<EventRecord> got;
  EXPECT_FALSE(r->Read("Application", start_, clock_.Wall() + 10s, [&](const EventRecord& e) {
    got.push_back(e);
    return true;
  }));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].recordId, 7u);
  EXPECT_EQ(got[0].level, 3);
  EXPECT_EQ(got[0].eventId, 51);
  EXPECT_EQ(got[0].provider, "Disk");
  EXPECT_EQ(got[0].timeCreated, start_);
  EXPECT_EQ(got[0].message, longMessage);
  // 5000 characters and the closing NUL.
  EXPECT_EQ(r->messageUnits(), 5001u);  // one enlargement to what was needed
  EXPECT_EQ(got[1].message, "");
  EXPECT_EQ(api_.metadataOpens["Nometa"], 1);  // remembered as missing
  EXPECT_EQ(got[3].provider, std::string(3000, 'P'));
  // 160 bytes plus 3001 two-byte units (3000 characters and a NUL), rounded up to 8-byte words:
  // (160 + 6002 + 7) / 8 = 771.
  EXPECT_EQ(r->renderWords(), (160u + 3001u * 2 + 7) / 8);
  r->Close();
  EXPECT_EQ(api_.openHandles(), 0u);
}

TEST_F(EventReaderTest, GivesUpAfterTheDeadlineBetweenBatches) {
  Add(200, start_);
  auto r = Reader();
  // Each fetch costs 4 s against a limit of 10 s: 4 and 8 are within it, 12 is over. The third
  // batch is still delivered, the last 8 events are not.
  api_.onNext = [&] { clock_.AdvanceWall(4s); };  // a slow log
  int calls = 0;
  auto err = r->Read("System", start_, clock_.Wall() + 10s, [&](const EventRecord&) { return ++calls, true; });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "read of event log exceeded time limit");
  EXPECT_EQ(calls, 192);  // three batches: the limit is looked at after each
  EXPECT_EQ(api_.openHandles(), 1u);
}

TEST_F(EventReaderTest, ChannelExists) {
  EXPECT_FALSE(ChannelExists("System", &api_).has_value());
  auto missing = ChannelExists("Nope", &api_);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Message(), "EvtQuery Nope: The specified channel could not be found.");
  // The probe is a query filtered on record id 0, and no handle stays open whether the channel
  // exists or not.
  EXPECT_EQ(api_.queries.back(), "*[System[EventRecordID=0]]");
  EXPECT_EQ(api_.openHandles(), 0u);
  auto r = Reader();
  EXPECT_EQ(r->Read("Nope", start_, clock_.Wall(), [](const EventRecord&) { return true; })->Message(),
            "EvtQuery Nope: The specified channel could not be found.");
}

TEST(Utf16At, ReadsUpToTheEndOrANul) {
  // Two 64-bit words are 16 bytes, or 8 UTF-16 units. Offsets count bytes, so 2 skips one
  // character and 16 is the end of the buffer.
  std::vector<uint64_t> buf(2, 0);
  const char16_t text[] = u"abc";
  std::memcpy(buf.data(), text, sizeof text);
  EXPECT_EQ(Utf16At(buf, 0), "abc");
  EXPECT_EQ(Utf16At(buf, 2), "bc");
  EXPECT_EQ(Utf16At(buf, 16), "");
  // Eight units fill all 16 bytes, so only the end of the buffer stops the read; byte offset 8 is
  // the fifth unit, "e".
  std::memcpy(buf.data(), u"abcdefgh", 16);  // no NUL before the end
  EXPECT_EQ(Utf16At(buf, 8), "efgh");
}

}  // namespace
}  // namespace vostrel::winapi
