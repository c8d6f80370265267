/*
 * Checks the queue that writes each put value as a line to a data log and passes it to one or more
 * senders, from normalising the text to dropping, reporting, closing and handing over. The tests
 * run against a sender that can be blocked inside Send and a clock that moves only when told, so a
 * full queue or an expired limit is reached by steps rather than by sleeping. Results are read
 * back from the sender's record and from the log files in a temporary directory. A test that needs
 * exact counts holds the sender first, puts one value, waits until Send has begun and only then
 * fills the queue.
 */
#include "sender/queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>
#include <thread>

#include "support/fake_clock.h"
#include "support/tempdir.h"

namespace vostrel::sender {
namespace {

using namespace std::chrono_literals;

// A sender that records what it gets and can be held inside Send.
class FakeSender : public Sender {
 public:
  explicit FakeSender(std::string name) : name_(std::move(name)) {}
  void Close() override {
    std::lock_guard lock(mu_);
    ++closes_;
  }
  std::string_view Name() const override { return name_; }
  // Counts the call before it blocks, so WaitEntered sees a held delivery, and records the value
  // only after Release. The wait gives up mu_, so Close, Closes and Sent still work while a Send
  // is held.
  bool Send(const Measurement& r) override {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    sent_.push_back(r);
    changed_.notify_all();
    return true;
  }

  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `n` Send calls have begun.
  bool WaitEntered(int n) {
    std::unique_lock lock(mu_);
    // The five seconds are real time, not the test clock's; a delivery that never comes yields
    // false and a failed assertion instead of a hang.
    return changed_.wait_for(lock, 5s, [&] { return entered_ >= n; });
  }
  bool WaitSent(size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 5s, [&] { return sent_.size() >= n; });
  }
  std::vector<Measurement> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  int Closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }

 private:
  const std::string name_;
  std::mutex mu_;
  // Serves three conditions (released, entered, sent), which is why the notifications wake all
  // waiters.
  std::condition_variable changed_;
  bool held_ = false;
  int entered_ = 0;
  int closes_ = 0;
  std::vector<Measurement> sent_;
};

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = logger::Logger::New(dir_.path(), true, 30, clock_);
    ASSERT_TRUE(made.has_value());
    log_ = std::move(*made);
  }

  // The texts of a log file's lines, without time stamps.
  std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(dir_.Read(file));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Cuts the first 20 characters, which hold the time stamp; substr throws on a shorter line.
      lines.push_back(line.substr(20));
    }
    return lines;
  }

  // Tests that expect everything delivered give the drain a limit that holds
  // on a slow or busy machine; Close returns as soon as the queue is empty.
  QueueOptions Options(std::chrono::milliseconds drain = 60s) {
    QueueOptions o;
    o.drainLimit = drain;
    return o;
  }

  // Closes `q` while its sender is stuck: the clock is moved past the drain
  // limit, then past the limit of the cancelled delivery.
  void CloseGivingUp(Queue& q, std::chrono::milliseconds drain) {
    // Read before the closing thread starts. Taken later, the count could already include Close's
    // first wait, and the target of begun + 1 would be one too high.
    int begun = clock_.waitsBegun();
    // The jthread joins on leaving this function, so Close has returned by the time the caller
    // goes on.
    std::jthread closing([&q] { q.Close(); });
    // The clock may move only once the wait has begun; otherwise Close could work out its deadline
    // from the time already advanced and never reach it.
    ASSERT_TRUE(clock_.AwaitWaitsBegun(begun + 1));
    clock_.Advance(drain);
    ASSERT_TRUE(clock_.AwaitWaitsBegun(begun + 2));
    clock_.Advance(2s);
  }

  testing::TempDir dir_;
  std::unique_ptr<logger::Logger> log_;
  // Time moves only by hand: no limit of the queue passes while it delivers.
  testing::ManualClock clock_;
};

TEST_F(QueueTest, WritesTheDataLineAndDeliversTheNormalisedValue) {
  auto fake = std::make_shared<FakeSender>("UDP");
  {
    Queue q(*log_, 4096, {fake}, clock_, Options());
    q.PutString("srv01", 7, "0.50", "load", "");
    q.PutString("srv01", 8, "", "empty", "ms");
    q.PutString("srv01", 9, "12,5", "comma", "%");
    q.PutString("", 10, "a,b,c", "", "x");
    q.PutFloat("srv01", 11, 0.125f, "float", "s");
    q.Close();
  }
  // An empty value becomes "-", and every comma becomes a point, even in "a,b,c". An empty unit
  // leaves a trailing space and an empty name two spaces in a row. 0.125 lies exactly between 0.12
  // and 0.13, and the even digit is expected.
  std::vector<std::string> data = {"7 load 0.50 ", "8 empty - ms", "9 comma 12.5 %", "10  a.b.c x", "11 float 0.12 s"};
  EXPECT_EQ(Lines("tovradata.log"), data);
  auto sent = fake->Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].value, "-");
  EXPECT_EQ(sent[2].value, "12.5");
  EXPECT_EQ(sent[3].objcode, "");
  EXPECT_EQ(sent[3].value, "a.b.c");
  EXPECT_EQ(sent[4].parname, "float");
  EXPECT_EQ(sent[4].uom, "s");
  EXPECT_EQ(fake->Closes(), 1);
  EXPECT_FALSE(dir_.Read("vostrel.log").find("Queue") != std::string::npos);
}

// A value carries the second its data-log line is stamped with, however
// long it waits for its delivery.
TEST_F(QueueTest, AValueCarriesTheTimeOfItsDataLine) {
  auto fake = std::make_shared<FakeSender>("HTTP-POST");
  auto second = [&] { return std::chrono::floor<std::chrono::seconds>(clock_.Wall().time_since_epoch()).count(); };
  // Stands 900 ms into a second, so the 200 ms added between the puts make 1100 ms and carry the
  // second value into the next one.
  clock_.Advance(1'700'000'000s + 900ms);
  const int64_t first = second();
  {
    Queue q(*log_, 4096, {fake}, clock_, Options());
    q.PutString("srv01", 1, "1", "a", "");
    clock_.Advance(200ms);  // into the next second
    q.PutString("srv01", 2, "2", "b", "");
    q.Close();
  }
  auto sent = fake->Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].time, first);
  EXPECT_EQ(sent[1].time, first + 1);
  EXPECT_EQ(second(), first + 1);
}

TEST_F(QueueTest, AFullQueueDropsAndReportsAtMostEveryTenSeconds) {
  auto stuck = std::make_shared<FakeSender>("UDP");
  stuck->Hold();
  // A size of 0 selects the default capacity of 4096.
  Queue q(*log_, 0, {stuck}, clock_, Options());
  q.PutString("o", 1, "1", "p", "");
  // From here the first value is inside Send and takes no room in the queue. Without this wait it
  // might still fill a slot, and the first drop would come one put early.
  ASSERT_TRUE(stuck->WaitEntered(1));
  for (int i = 0; i < 4096; ++i) q.PutString("o", 2, "1", "p", "");
  EXPECT_EQ(dir_.Read("vostrel.log"), "");

  q.PutString("o", 3, "1", "p", "");  // the 4098th: dropped and reported at once
  EXPECT_EQ(Lines("vostrel.log"), std::vector<std::string>{"ERROR Queue UDP is full, 1 results dropped."});
  clock_.Advance(9s);
  for (int i = 0; i < 5; ++i) q.PutString("o", 4, "1", "p", "");
  EXPECT_EQ(Lines("vostrel.log").size(), 1u);
  clock_.Advance(1s);
  // Ten seconds after the first report, this drop is written together with the five silent ones: 5
  // + 1 = 6.
  q.PutString("o", 5, "1", "p", "");
  EXPECT_EQ(Lines("vostrel.log"), (std::vector<std::string>{"ERROR Queue UDP is full, 1 results dropped.",
                                                            "ERROR Queue UDP is full, 6 results dropped."}));
  stuck->Release();
  q.Close();
  // One value in progress plus 4096 queued; the seven dropped ones never arrive.
  EXPECT_EQ(stuck->Sent().size(), 4097u);
}

TEST_F(QueueTest, DropsNotYetReportedAreWrittenWhenTheQueueCloses) {
  // Closing and handing over are the two ways a queue ends: neither may
  // leave a drop unsaid.
  for (bool handover : {false, true}) {
    size_t start = Lines("vostrel.log").size();
    auto stuck = std::make_shared<FakeSender>("HTTP-POST");
    stuck->Hold();
    Queue q(*log_, 2, {stuck}, clock_, Options(50ms));
    q.PutString("o", 1, "1", "p", "");
    ASSERT_TRUE(stuck->WaitEntered(1));
    for (int i = 0; i < 2 + 1 + 7; ++i) q.PutString("o", 2, "1", "p", "");  // 2 queued, 1 reported, 7 waiting
    // Release runs alongside Handover, so how many of the queued values the sender still takes
    // varies from run to run.
    std::thread release([&] {
      if (handover) stuck->Release();
    });
    if (handover) {
      // Whatever the sender took before the handover it delivered.
      size_t rest = q.Handover().size();
      // Only the sum is fixed: one value in progress and two queued, whether delivered or handed
      // back.
      EXPECT_EQ(rest + stuck->Sent().size(), 3u);
    } else {
      CloseGivingUp(q, 50ms);
      stuck->Release();
    }
    release.join();
    std::vector<std::string> lines = Lines("vostrel.log");
    // Both rounds write to the same log, so the lines of the earlier round are cut off.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
    std::vector<std::string> expected = {"ERROR Queue HTTP-POST is full, 1 results dropped.",
                                         "ERROR Queue HTTP-POST is full, 7 results dropped."};
    if (!handover) {
      expected.push_back("WARN Queue Senders did not deliver all results in time.");
      expected.push_back("WARN Queue 2 queued results were not delivered by HTTP-POST.");
    }
    EXPECT_EQ(lines, expected) << handover;
    clock_.Advance(20s);
  }
}

TEST_F(QueueTest, SizeSetsTheCapacity) {
  for (int64_t size : {10, -3}) {
    size_t start = dir_.Read("vostrel.log").size();
    auto stuck = std::make_shared<FakeSender>("UDP");
    stuck->Hold();
    Queue q(*log_, size, {stuck}, clock_, Options());
    q.PutString("o", 1, "1", "p", "");
    ASSERT_TRUE(stuck->WaitEntered(1));
    // Any size below 1 means the default, so -3 gives 4096 while 10 stays 10.
    int64_t capacity = size < 1 ? 4096 : size;
    for (int64_t i = 0; i < capacity; ++i) q.PutString("o", 2, "1", "p", "");
    std::string before = dir_.Read("vostrel.log");
    EXPECT_EQ(before.find("is full", start), std::string::npos) << size;
    q.PutString("o", 3, "1", "p", "");
    // The search starts where the log ended before the last put, so only a report caused by that
    // put counts.
    EXPECT_NE(dir_.Read("vostrel.log").find("ERROR Queue UDP is full, 1 results dropped.", before.size()),
              std::string::npos)
        << size;
    stuck->Release();
    q.Close();
    clock_.Advance(20s);  // a fresh report window for the next queue
  }
}

TEST_F(QueueTest, AStuckSenderDoesNotHoldBackTheOther) {
  auto stuck = std::make_shared<FakeSender>("HTTP-POST");
  auto good = std::make_shared<FakeSender>("UDP");
  stuck->Hold();
  Queue q(*log_, 2, {stuck, good}, clock_, Options(50ms));
  for (int i = 0; i < 10; ++i) {
    q.PutString("o", i, "1", "p", "");
    // Waiting for each delivery keeps the good sender's queue of two from ever filling, so any
    // drop belongs to the stuck one.
    ASSERT_TRUE(good->WaitSent(static_cast<size_t>(i + 1)));
  }
  auto lines = Lines("vostrel.log");
  // The stuck sender loses several values, but the clock stands still, so only the first drop is
  // reported.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR Queue HTTP-POST is full, 1 results dropped.");
  // Lets the blocked Send return before q goes out of scope; the drain limit cannot pass by itself
  // on a clock moved by hand.
  stuck->Release();
}

TEST_F(QueueTest, CloseIsOnceAndPutsAfterItOnlyWriteTheDataLine) {
  auto fake = std::make_shared<FakeSender>("UDP");
  Queue q(*log_, 10, {fake}, clock_, Options());
  q.Close();
  q.Close();
  EXPECT_EQ(fake->Closes(), 1);
  // The comma is still normalised in the data line, but the value is neither delivered nor
  // reported as a drop.
  q.PutString("o", 1, "2,5", "late", "u");
  EXPECT_EQ(Lines("tovradata.log"), std::vector<std::string>{"1 late 2.5 u"});
  EXPECT_EQ(dir_.Read("vostrel.log"), "");
  EXPECT_TRUE(fake->Sent().empty());
}

TEST_F(QueueTest, CloseGivesUpAfterTheDrainLimitAndClosesTheSenders) {
  auto stuck = std::make_shared<FakeSender>("UDP");
  stuck->Hold();
  Queue q(*log_, 10, {stuck}, clock_, Options(100ms));
  q.PutString("o", 1, "1", "p", "");
  q.PutString("o", 2, "1", "p", "");
  ASSERT_TRUE(stuck->WaitEntered(1));
  CloseGivingUp(q, 100ms);
  EXPECT_EQ(Lines("vostrel.log"), (std::vector<std::string>{"WARN Queue Senders did not deliver all results in time.",
                                                            "WARN Queue 1 queued results were not delivered by UDP."}));
  // Holds while Send is still blocked: giving up closes the sender without waiting for the
  // delivery in progress.
  EXPECT_EQ(stuck->Closes(), 1);
  stuck->Release();
  // The queued second result is given up, the one in progress ends.
  ASSERT_TRUE(stuck->WaitSent(1));
}

TEST_F(QueueTest, ManyProducersLoseNothingWhenThereIsRoom) {
  auto fake = std::make_shared<FakeSender>("UDP");
  {
    // Room for far more than the 8000 values put, so a missing one cannot be an ordinary drop.
    Queue q(*log_, 100000, {fake}, clock_, Options());
    std::vector<std::jthread> producers;
    for (int t = 0; t < 8; ++t) {
      producers.emplace_back([&q, t] {
        for (int i = 0; i < 1000; ++i) q.PutString("o", t * 1000 + i, "1", "p", "");
      });
    }
    // Destroying the jthreads joins them, so every put is finished before Close; a later one would
    // reach only the data log.
    producers.clear();
    q.Close();
  }
  EXPECT_EQ(fake->Sent().size(), 8000u);
  EXPECT_EQ(Lines("tovradata.log").size(), 8000u);
}

}  // namespace
}  // namespace vostrel::sender
