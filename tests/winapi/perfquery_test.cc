/*
 * Exercises performance counter queries against a fake PDH library, from opening by path through
 * collecting and reading to closing, with the error texts on the way. Values are read by index, in
 * the order of the paths given to OpenPerfQuery, and reflect the latest Collect. The fake's count
 * of open queries shows whether a failure or a repeated Close leaves the balance wrong.
 */
#include "winapi/perfquery.h"

#include <gtest/gtest.h>

#include "support/fake_pdh_api.h"

namespace vostrel::winapi {
namespace {

using testing::FakePdhApi;

TEST(PdhError, TextWithAndWithoutTheSystemMessage) {
  FakePdhApi api;
  api.messages[0xC0000BB9] = "The specified counter could not be found. \r\n";
  // The system text loses its trailing period, spaces and line break. Without a text for the code,
  // the message falls back to "PDH error" and the number.
  EXPECT_EQ((PdhError{0xC0000BB9, &api}.Error()), "PDH 0xC0000BB9 The specified counter could not be found");
  EXPECT_EQ((PdhError{0x800007D0, &api}.Error()), "PDH error 0x800007D0");
  EXPECT_EQ((PdhError{0xC0000BB9, nullptr}.Error()), "PDH error 0xC0000BB9");  // no library here
  EXPECT_EQ(TrimMessage("Done.\r\n. ."), "Done");
}

TEST(PerfQuery, OpensCollectsAndClosesOnce) {
  FakePdhApi api;
  api.counters["\\Memory\\Available Bytes"] = {false, {100, 200}, 0};
  api.counters["\\Processor(_Total)\\% Processor Time"] = {true, {0, 5, 7}, 0};
  auto q = OpenPerfQuery({"\\Memory\\Available Bytes", "\\Processor(_Total)\\% Processor Time"}, &api);
  ASSERT_TRUE(q.has_value()) << q.error().Message();
  EXPECT_FALSE(q->Collect().has_value());
  EXPECT_EQ(q->Value(0).value(), 100.0);
  // A rate needs two samples, so the first Collect leaves invalid data and the second gives 5.
  auto rate = q->Value(1);
  ASSERT_FALSE(rate.has_value());
  EXPECT_TRUE(IsInvalidData(rate.error()));
  EXPECT_FALSE(q->Collect().has_value());
  EXPECT_EQ(q->Value(1).value(), 5.0);
  q->Close();
  q->Close();
  EXPECT_EQ(api.closes(), 1);
  EXPECT_EQ(api.openQueries(), 0);
}

TEST(PerfQuery, FailuresAndTheirTexts) {
  FakePdhApi api;
  api.counters["\\A\\B"] = {false, {1}, 0xC0000BBD};
  auto bad = OpenPerfQuery({"\\A\\B", "\\No\\Such"}, &api);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "counter \"\\\\No\\\\Such\": PDH error 0xC0000BB9");
  EXPECT_FALSE(IsInvalidData(bad.error()));
  EXPECT_EQ(api.openQueries(), 0);  // closed on the way out

  // The explicit length of 4 keeps the embedded NUL and the B after it; from the literal alone the
  // string would end at the NUL.
  auto nul = OpenPerfQuery({std::string("\\A\0B", 4)}, &api);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(api.openQueries(), 0);

  auto q = OpenPerfQuery({"\\A\\B"}, &api);
  ASSERT_TRUE(q.has_value());
  q->Collect();
  auto v = q->Value(0);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().code, 0xC0000BBDu);
  EXPECT_FALSE(IsInvalidData(v.error()));
  EXPECT_TRUE(IsInvalidData(PdhError{kPdhInvalidData, &api}));

  api.collectStatus = 0xC0000BC5;
  EXPECT_EQ(q->Collect()->code, 0xC0000BC5u);
  // A failed collection is reported without the counter path, while a path that cannot be added is
  // named in the message.
  EXPECT_EQ(CounterExists("\\A\\B", &api)->Message(), "PDH error 0xC0000BC5");
  api.collectStatus = 0;
  EXPECT_FALSE(CounterExists("\\A\\B", &api).has_value());
  EXPECT_EQ(CounterExists("\\Gone\\X", &api)->Message(), "counter \"\\\\Gone\\\\X\": PDH error 0xC0000BB9");
  q->Close();
  EXPECT_EQ(api.openQueries(), 0);
}

}  // namespace
}  // namespace vostrel::winapi
