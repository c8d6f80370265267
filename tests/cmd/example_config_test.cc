// The bundled example configuration, run by the real binary on this host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "config/load.h"
#include "config/validate.h"
#include "support/process.h"
#include "support/recording_logger.h"
#include "support/tempdir.h"
#include "support/udp_receiver.h"

namespace vostrel {
namespace {

const std::string kBinary = VOSTREL_BINARY;

// The bundled example with its includes, as the README's run command and the
// package read it: every check valid, no parameter number twice.
TEST(EndToEnd, ExampleConfigurationWithItsIncludesIsValid) {
  std::string examples = std::string(VOSTREL_SOURCE_DIR) + "/examples";
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", examples + "/vostrel.xml", "-list"}, examples);
  if (o.out.find("a privileged agent reads only what root alone can change") != std::string::npos) {
    GTEST_SKIP() << "the checkout is not root's own: " << o.out;
  }
  EXPECT_EQ(o.exitCode, 0) << o.out;
  EXPECT_NE(o.out.find("Include 2 checks from file conf.d/disk.xml"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Active=false"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find(" WARN "), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find(" ERROR "), std::string::npos) << o.out;
}

// The example shipped in the Windows zip, validated as the Windows agent
// validates it (counters and channels taken as present): no finding.
TEST(EndToEnd, WindowsExampleConfigurationIsValid) {
  auto loaded =
      config::Load(std::string(VOSTREL_SOURCE_DIR) + "/packaging/windows/vostrel.xml", [](std::string_view) {});
  if (!loaded && loaded.error().Message().find("a privileged agent reads only") != std::string::npos) {
    GTEST_SKIP() << "the checkout is not root's own: " << loaded.error().Message();
  }
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->warnings, std::vector<std::string>{});
  testing::RecordingLogger findings;
  config::Validator validator(findings);
  validator.os = "windows";
  ASSERT_TRUE(validator.Validate(loaded->agent).has_value());
  std::vector<std::string> problems;
  for (const std::string& line : findings.Lines()) {
    if (!line.starts_with("INFO ")) problems.push_back(line);
  }
  EXPECT_EQ(problems, std::vector<std::string>{});
  for (const config::Check& c : loaded->agent.Checks) EXPECT_TRUE(c.IsActive()) << c.Parnum;
}

// The bundled example on this machine: plausible values from every kind.
TEST(EndToEnd, ExampleConfigurationSendsPlausibleLinuxValues) {
  testing::TempDir tmp;
  testing::UdpReceiver receiver;
  std::ifstream in(std::string(VOSTREL_SOURCE_DIR) + "/examples/vostrel.xml");
  std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  config.replace(config.find("port=\"9888\""), 11, "port=\"" + std::to_string(receiver.port()) + "\"");
  config.replace(config.find("/var/lib/vostrel"), 16, tmp.Join("state"));
  tmp.Write("v.xml", config);
  testing::Running agent(kBinary, {"-cfg", tmp.Join("v.xml")}, tmp.path());

  // Traffic through loopback while the first step of the rates runs.
  int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(9);  // discard: nobody listens, the bytes still cross lo
  std::string payload(1400, 'p');
  std::map<std::string, double> values;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  while (values.size() < 20 && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 20; ++i) {
      sendto(out, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    while (auto d = receiver.Receive(std::chrono::milliseconds(1))) {
      size_t a = d->find(':'), b = d->rfind(':');
      std::string value = d->substr(b + 1);
      if (value != "-") values[d->substr(a + 1, b - a - 1)] = std::stod(value);
    }
  }
  close(out);
  agent.Signal(SIGTERM);
  testing::Outcome o = agent.Wait(std::chrono::seconds(10));
  EXPECT_EQ(o.exitCode, 0);

  for (const char* parnum : {"1",  "2",  "10", "11", "12", "13", "20", "21", "22", "30",
                             "31", "40", "41", "90", "91", "92", "93", "94", "95", "96"}) {
    EXPECT_EQ(values.count(parnum), 1u) << "no value for parnum " << parnum << "\n" << o.out;
  }
  EXPECT_NEAR(values["12"] + values["13"], 100.0, 0.02);  // idle + total
  EXPECT_LE(values["10"] + values["11"], values["13"] + 0.02);

  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  double memTotal = 0;
  meminfo >> label >> memTotal;
  EXPECT_EQ(label, "MemTotal:");
  EXPECT_EQ(values["20"], static_cast<double>(static_cast<float>(memTotal)));

  testing::Outcome df = testing::RunProgram("/bin/df", {"-P", "/"});
  std::istringstream table(df.out);
  std::string line, fsName, total, used;
  std::getline(table, line);
  table >> fsName >> total >> used;
  EXPECT_NEAR(values["30"], 100.0 * std::stod(used) / std::stod(total), 1.0);

  EXPECT_EQ(values["90"], 0);        // nothing dropped
  EXPECT_EQ(values["91"], 0);        // nothing failed
  EXPECT_LE(values["93"], 10);       // delivered within the step
  EXPECT_EQ(values["94"], 0);        // every check gave a value
  EXPECT_GT(values["95"], 1000);     // KiB resident
  EXPECT_GT(values["40"], 10000.0);  // bytes per second received on lo
  EXPECT_GT(values["41"], 10000.0);
}

}  // namespace
}  // namespace vostrel
