/*
 * Checks which placeholders are found in a text and what each becomes at a given moment. The
 * fixture pins the local zone, so the results do not depend on the machine. Names starting with L
 * are filled from local time, those starting with S from UTC, so an expected L value is the UTC
 * time passed in plus one hour.
 */
#include "check/placeholder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/utc_time.h"

namespace vostrel::check {
namespace {

using common::SystemTime;

// Runs the tests of this file in a fixed zone one hour east of UTC, so that
// local and UTC days differ just after local midnight.
class PlaceholderTest : public ::testing::Test {
 protected:
  // A time given as UTC calendar fields.
  static SystemTime Utc(int y, int mo, int d, int h, int mi) { return testing::UtcTime(y, mo, d, h, mi); }

 private:
  // POSIX zone strings count westward, so -1 means UTC+1. There is no summer-time rule, so the
  // offset is one hour on every date used here.
  testing::ScopedTimeZone zone_{"CET-1"};
};

TEST_F(PlaceholderTest, DetectsInTableOrderOnce) {
  // %LDD% stands first and twice in the text but comes back once and last: the order is the
  // table's, not the text's.
  auto found = DetectPlaceholders("/var/log/app-%LDD%-%LMM1%-%LYYYY%-%LDD%.log");
  std::vector<std::string_view> want = {"%LYYYY%", "%LMM1%", "%LDD%"};
  EXPECT_EQ(found, want);
  EXPECT_TRUE(DetectPlaceholders("/var/log/app.log").empty());
  // Wrong case, a missing closing percent sign and an unknown name: none of them match.
  EXPECT_TRUE(DetectPlaceholders("%ldd% %LDD %XDD%").empty());
  EXPECT_EQ(AllPlaceholders().size(), 24u);
}

// Names ending in 0 pad nothing but shift the count: March is 2 with M0 and 3 with M1, Sunday is 6
// with WDN0 and 7 with WDN1.
TEST_F(PlaceholderTest, ExpandsEveryField) {
  // Sunday 2026-03-08 07:05 local time (06:05 UTC).
  SystemTime t = Utc(2026, 3, 8, 6, 5);
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"%LYY%", "26"}, {"%LYYYY%", "2026"}, {"%LM0%", "2"},   {"%LMM0%", "02"},    {"%LM1%", "3"},   {"%LMM1%", "03"},
      {"%LD%", "8"},   {"%LDD%", "08"},     {"%LWDN0%", "6"}, {"%LWDN1%", "7"},    {"%LH24%", "7"},  {"%LHH24%", "07"},
      {"%SH24%", "6"}, {"%SHH24%", "06"},   {"%SYY%", "26"},  {"%SYYYY%", "2026"}, {"%SM0%", "2"},   {"%SMM0%", "02"},
      {"%SM1%", "3"},  {"%SMM1%", "03"},    {"%SD%", "8"},    {"%SDD%", "08"},     {"%SWDN0%", "6"}, {"%SWDN1%", "7"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplacePlaceholders(c.text, std::nullopt, t), c.want) << c.text;
}

TEST_F(PlaceholderTest, MondayCountsFromZeroAndOne) {
  SystemTime monday = Utc(2026, 3, 9, 12, 0);
  EXPECT_EQ(ReplacePlaceholders("%LWDN0%/%LWDN1%", std::nullopt, monday), "0/1");
}

TEST_F(PlaceholderTest, LocalAndUtcDayDifferNearMidnight) {
  // 00:30 local on 2026-03-09 is 23:30 UTC on 2026-03-08.
  SystemTime t = Utc(2026, 3, 8, 23, 30);
  EXPECT_EQ(ReplacePlaceholders("app-%LYYYY%%LMM1%%LDD%.log", std::nullopt, t), "app-20260309.log");
  // Year and month stay local here; only the day is taken from UTC, which gives 08 instead of 09.
  EXPECT_EQ(ReplacePlaceholders("app-%LYYYY%%LMM1%%SDD%.log", std::nullopt, t), "app-20260308.log");
  EXPECT_EQ(ReplacePlaceholders("%LWDN1% %SWDN1% %LH24% %SH24%", std::nullopt, t), "1 7 0 23");
}

TEST_F(PlaceholderTest, ExpandsEveryOccurrenceOfTheGivenList) {
  SystemTime t = Utc(2026, 12, 31, 12, 0);
  std::vector<std::string_view> list = {"%LDD%"};
  // A given list limits the expansion: %LMM1% is known but not listed, so it stays as text.
  EXPECT_EQ(ReplacePlaceholders("%LDD%-%LDD%-%LMM1%", list, t), "31-31-%LMM1%");
  EXPECT_EQ(ReplacePlaceholders("no placeholders", std::nullopt, t), "no placeholders");
  // The outer percent signs are kept as they are; a doubled sign is not an escape.
  EXPECT_EQ(ReplacePlaceholders("%%LDD%%", std::nullopt, t), "%31%");
}

}  // namespace
}  // namespace vostrel::check
