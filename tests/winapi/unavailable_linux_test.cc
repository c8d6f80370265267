// Where Windows is not, its interfaces say so instead of measuring.
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "winapi/eventreader.h"
#include "winapi/perfquery.h"

namespace vostrel::winapi {
namespace {

// No API is passed, so the default one is used; opening and probing must both fail with its
// loading error, word for word.
TEST(PerfQueryUnavailable, ReportsTheLoadingError) {
  auto q = OpenPerfQuery({"\\A\\B"});
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().Message(), "failed to load pdh.dll: performance counters are not available on this system");
  EXPECT_EQ(CounterExists("\\A\\B")->Message(), q.error().Message());
}

// The failure already comes from New, before a channel is named, and ChannelExists gives the same
// text without needing a reader.
TEST(EventReaderUnavailable, ReportsTheLoadingError) {
  testing::FakeClock clock;
  auto r = EventReader::New(clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "failed to load wevtapi.dll: the Windows Event Log is not available on this system");
  EXPECT_EQ(ChannelExists("System")->Message(), r.error().Message());
}

}  // namespace
}  // namespace vostrel::winapi
