// The agent killed (SIGKILL) at random moments while it spools and while it
// drains, fifty times, then run to its end: every start reads the spool it
// left without damage, what the spool kept arrives, nothing arrives that was
// not measured, and nothing twice but the request a kill cut off. A value
// is on disk before it is queued, so a kill loses none behind a request in
// progress; only a kill within the microseconds between a value's data-log
// line and its record could, and the test allows one such.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "common/os/directory.h"
#include "sender/spool.h"
#include "support/console_lines.h"
#include "support/https_server.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

constexpr int kKills = 50;
constexpr int kChecks = 10;
constexpr int kBatch = 5;

TEST(SpoolKill, KilledAtRandomItStartsEveryTimeNeverTearsTheSpoolAndRepeatsOnlyTheLastRequest) {
  testing::TempDir tmp;
  testing::HttpsServer server(testing::Pki().serverCert, testing::Pki().serverKey);
  std::atomic<bool> up{false};
  std::mutex mu;
  std::map<std::string, int> took;  // value: how many times it was taken
  server.Respond([&](const testing::HttpsServer::Request& request) {
    if (!up) return testing::HttpsServer::Response{503, "Service Unavailable", "", false};
    static const std::regex value(R"x("Value":"(\d+\.00)")x");
    std::lock_guard lock(mu);
    for (std::sregex_iterator it(request.body.begin(), request.body.end(), value), end; it != end; ++it) {
      ++took[(*it)[1]];
    }
    return testing::HttpsServer::Response{200, "OK", "", false};
  });
  std::mt19937 random(20261217);
  size_t measured = 0;  // data-log lines so far
  for (int run = 0; run <= kKills; ++run) {
    // Every run measures values of its own: "<run><check>".
    std::string checks;
    for (int i = 0; i < kChecks; ++i) {
      checks += R"(<check parnum=")" + std::to_string(i + 1) + R"(" parname="chk)" + std::to_string(i + 1) +
                R"(" uom="" step="3600" active="yes" group="command" type="finde_digit" execute="echo )" +
                std::to_string(run * 100 + i) + R"x(" timeout="5"><rule regexp="(.+)"/></check>)x";
    }
    tmp.Write("v.xml", R"x(<vostrel>
<common logdir=")x" + tmp.Join("log") +
                           R"x(" statedir=")x" + tmp.Join("state") +
                           R"x(" sender="http-post" sendtime="yes" spool="yes" batch=")x" + std::to_string(kBatch) +
                           R"x("/>
<server host="127.0.0.1" port=")x" +
                           std::to_string(server.port()) +
                           R"x(" objcode="srv01-abcdefghi"/>
)x" + checks + "</vostrel>");
    // Down three runs of four, so that a backlog forms and drains.
    up = run % 4 == 3 || run == kKills;
    testing::Running agent(VOSTREL_TRUSTING_AGENT, {testing::Pki().caFile, "-cfg", tmp.Join("v.xml")}, tmp.path());
    if (run < kKills) {
      // Killed at a random moment after its values began to come.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < deadline &&
             testing::ConsoleLines(tmp.Read("log/tovradata.log")).size() <= measured) {
        std::this_thread::sleep_for(1ms);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
      agent.Signal(SIGKILL);
      agent.Wait(30s);
      measured = testing::ConsoleLines(tmp.Read("log/tovradata.log")).size();
      continue;
    }
    // The last run goes on until the recipient has taken its own values and
    // then had nothing new for three seconds (the backlog done), then stops
    // in order.
    auto ownTaken = [&] {
      std::lock_guard lock(mu);
      int n = 0;
      for (int i = 0; i < kChecks; ++i) n += took.count(std::to_string(kKills * 100 + i) + ".00") > 0 ? 1 : 0;
      return n == kChecks;
    };
    size_t seen = 0;
    auto quietSince = std::chrono::steady_clock::now();
    const auto deadline = quietSince + 180s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!ownTaken() || std::chrono::steady_clock::now() - quietSince < 3s)) {
      if (size_t n = server.Requests().size(); n != seen) {
        seen = n;
        quietSince = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(20ms);
    }
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(60s).exitCode, 0);
  }

  // Every value taken is one of the data log; none twice but those of the
  // request a kill cut off before its answer was seen.
  std::map<std::string, int> written;
  for (const std::string& line : testing::ConsoleLines(tmp.Read("log/tovradata.log"))) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"( (\d+\.00) $)"))) ++written[m[1]];
  }
  ASSERT_GE(written.size(), static_cast<size_t>(kChecks));
  int duplicates = 0, missing = 0, lastRunMissing = 0;
  for (const auto& [value, n] : took) {
    EXPECT_EQ(written.count(value), 1u) << value << " was never measured";
    duplicates += n - 1;
  }
  for (const auto& [value, n] : written) {
    EXPECT_EQ(n, 1) << value;
    if (took.count(value) == 0) {
      ++missing;
      if (std::stoi(value) / 100 == kKills) ++lastRunMissing;
    }
  }
  EXPECT_LE(duplicates, kKills * kBatch);
  EXPECT_LE(missing, 1);
  EXPECT_EQ(lastRunMissing, 0);
  RecordProperty("values", static_cast<int>(written.size()));
  RecordProperty("missing", missing);
  RecordProperty("duplicates", duplicates);
  std::cout << written.size() << " values measured over " << kKills + 1 << " runs, " << missing << " lost at a kill, "
            << duplicates << " taken twice\n";
  // Everything kept was delivered.
  auto dir = common::Directory::Open(tmp.Join("state/spool"), "spool directory");
  ASSERT_TRUE(dir.has_value());
  auto spool = sender::Spool::Open(std::move(*dir), {});
  ASSERT_TRUE(spool.has_value());
  EXPECT_EQ((*spool)->waiting(), 0);
  EXPECT_EQ((*spool)->recovery().damaged, 0);

  const auto log = testing::ConsoleLines(tmp.Read("log/vostrel.log"));
  int starts = 0, opened = 0;
  for (const std::string& line : log) {
    starts += line.starts_with("INFO Main Start Vostrel");
    opened += line.starts_with("INFO Main Results that cannot be delivered are kept in");
    // A kill never tears a record: each one is written by one call.
    EXPECT_EQ(line.find("damaged results"), std::string::npos) << line;
  }
  EXPECT_EQ(starts, kKills + 1);
  EXPECT_EQ(opened, kKills + 1);
  EXPECT_EQ(log.back(), "INFO Main Stop Vostrel.") << log.back();
}

}  // namespace
}  // namespace vostrel
