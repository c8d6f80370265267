// The whole agent through an outage of its HTTPS recipient, on the real
// clock: what it could not deliver waits in the spool across a restart and
// arrives once, with the time it was measured.
#include "cmd/spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "cmd/run.h"
#include "support/console_lines.h"
#include "support/https_server.h"
#include "support/tempdir.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// Runs the agent until `until` says so.
int RunAgent(const std::string& config, const std::function<void()>& until) {
  std::stop_source stop;
  int code = -1;
  {
    std::jthread agent([&] {
      cmd::RunOptions options;
      options.httpsCAFile = testing::Pki().caFile;
      options.replayDelay = 1s;
      code = cmd::Run(stop.get_token(), cmd::Args({"-cfg", config}), true, common::SystemClock(), options);
    });
    until();
    stop.request_stop();
  }
  return code;
}

TEST(Spool, WhatTheRecipientDidNotTakeArrivesAfterARestartWithItsTime) {
  testing::TempDir tmp;
  testing::HttpsServer server(testing::Pki().serverCert, testing::Pki().serverKey);
  // Three checks; the first run's values are 1, 2, 3, the second's 4, 5, 6.
  auto write = [&](int run) {
    std::string checks;
    for (int i = 1; i <= 3; ++i) {
      checks += R"(<check parnum=")" + std::to_string(i) + R"(" parname="out)" + std::to_string(i) +
                R"(" uom="" step="3600" active="yes" group="command" type="finde_digit" execute="echo )" +
                std::to_string(3 * run + i) + R"x(" timeout="5"><rule regexp="(.+)"/></check>)x";
    }
    tmp.Write("v.xml", R"x(<vostrel>
<common logdir=")x" + tmp.Join("log") +
                           R"x(" statedir=")x" + tmp.Join("state") +
                           R"x(" sender="http-post" sendtime="yes" spool="yes"/>
<server host="127.0.0.1" port=")x" +
                           std::to_string(server.port()) +
                           R"x(" objcode="srv01-abcdefghi"/>
)x" + checks + "</vostrel>");
  };
  write(0);

  // Down: every value of the first run is kept.
  server.Respond([](const testing::HttpsServer::Request&) {
    return testing::HttpsServer::Response{503, "Service Unavailable", "", false};
  });
  // Stopped once all three were measured (in the data log) and tried.
  auto measured = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(tmp.Join("log/tovradata.log")) &&
          testing::ConsoleLines(tmp.Read("log/tovradata.log")).size() >= n) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  EXPECT_EQ(RunAgent(tmp.Join("v.xml"), [&] { EXPECT_TRUE(server.WaitForRequests(1, 30s) && measured(3)); }), 0);
  auto log = testing::ConsoleLines(tmp.Read("log/vostrel.log"));
  EXPECT_NE(
      std::find(log.begin(), log.end(), "INFO Queue HTTP-POST 3 results are kept in the spool for the next start."),
      log.end())
      << tmp.Read("log/vostrel.log");
  const size_t refused = server.Requests().size();

  // Up again: the three new values and the three kept ones, each once.
  server.Respond(
      [](const testing::HttpsServer::Request&) { return testing::HttpsServer::Response{200, "OK", "", false}; });
  write(1);
  EXPECT_EQ(RunAgent(tmp.Join("v.xml"), [&] { EXPECT_TRUE(server.WaitForRequests(refused + 6, 60s)); }), 0);
  auto requests = server.Requests();
  std::map<std::string, int> taken;  // by value
  const std::regex fields(
      R"(^\{"ObjectId":"srv01-abcdefghi","ParNum":(\d),"Value":"(\d)\.00","Sent":(\d+),"Time":(\d+)\}$)");
  std::vector<int64_t> times, values;
  for (size_t i = refused; i < requests.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(requests[i].body, m, fields)) << requests[i].body;
    ++taken[m[2]];
    EXPECT_EQ(std::stoi(m[2]) % 3, std::stoi(m[1]) % 3);
    EXPECT_GE(std::stoll(m[3]), std::stoll(m[4]));  // sent after it was measured
    times.push_back(std::stoll(m[4]));
    values.push_back(std::stoll(m[2]));
  }
  EXPECT_EQ(taken.size(), 6u);
  for (const auto& [value, n] : taken) EXPECT_EQ(n, 1) << value;
  // The kept values carry the time of their own run.
  ASSERT_EQ(values.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    for (size_t j = 0; j < 6; ++j) {
      if (values[i] <= 3 && values[j] > 3) {
        EXPECT_LE(times[i], times[j]);
      }
    }
  }
  // Every value of the data log arrived; nothing is kept or lost.
  EXPECT_EQ(testing::ConsoleLines(tmp.Read("log/tovradata.log")).size(), 6u);
  log = testing::ConsoleLines(tmp.Read("log/vostrel.log"));
  auto secondRun = std::find_if(log.rbegin(), log.rend(), [](const std::string& l) {
                     return l.starts_with("INFO Main Start Vostrel");
                   }).base();
  for (const std::string& line : std::vector(secondRun, log.end())) {
    EXPECT_EQ(line.find("kept in the spool for the next start"), std::string::npos) << line;
    EXPECT_EQ(line.find("not delivered"), std::string::npos) << line;
  }
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "INFO Main Results that cannot be delivered are kept in " + tmp.Join("state/spool") +
                          " (3 kept from before)."),
            log.end());
}

}  // namespace
}  // namespace vostrel
