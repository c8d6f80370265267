/*
 * Sends measurements through a UDP sender to real loopback sockets and checks the datagrams, the
 * log lines, the local port and the number of address lookups. A local port of 0 stands for "no
 * socket open". Together the tests pin down one life cycle: the first send resolves the address
 * and opens a socket, later sends reuse both, a failed send drops both, and Close drops only the
 * socket. The clock is moved by hand, so the ten-second spacing of the failure lines is tested
 * without waiting.
 */
#include "sender/udp.h"

#include <gtest/gtest.h>

#include "common/localtime.h"
#include "support/fake_clock.h"
#include "support/recording_logger.h"
#include "support/udp_receiver.h"

namespace vostrel::sender {
namespace {

using testing::RecordingLogger;
using testing::UdpReceiver;

// A name with a label longer than 63 bytes: the resolver refuses it before
// asking any name server, so the test sends nothing off this machine.
const std::string kUnresolvable = std::string(64, 'a') + ".invalid";

TEST(UDP, SendsExactlyObjcodeParnumValue) {
  // Runs once per address family, so the machine needs an IPv6 loopback as well as an IPv4 one.
  for (const char* address : {"127.0.0.1", "::1"}) {
    UdpReceiver receiver(address);
    RecordingLogger log;
    testing::FakeClock clock;
    UDP udp(address, receiver.port(), log, clock);
    EXPECT_EQ(udp.Name(), "UDP");
    // Only the first three fields may reach the wire; "load" and "ms" must not show up in the
    // datagram.
    ASSERT_TRUE(udp.Send(Measurement{"srv01", 12, "3.50", "load", "ms"}));
    EXPECT_EQ(receiver.Receive(), "srv01:12:3.50");
    // An empty first field still keeps its colon, so the receiver can split the text by position.
    ASSERT_TRUE(udp.Send(Measurement{"", 12, "-", "load", ""}));
    EXPECT_EQ(receiver.Receive(), ":12:-");
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(UDP, ReusesOneSocketForEveryDatagram) {
  UdpReceiver receiver;
  RecordingLogger log;
  testing::FakeClock clock;
  UDP udp("localhost", receiver.port(), log, clock);
  EXPECT_EQ(udp.localPort(), 0);  // nothing opened at creation
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(udp.Send(Measurement{"o", i, "1.00", "", ""}));
  // Read once after the three sends: if a send had opened a socket of its own, its datagram would
  // carry another source port.
  uint16_t port = udp.localPort();
  EXPECT_NE(port, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(receiver.Receive().has_value());
    EXPECT_EQ(receiver.lastSourcePort(), port);
  }
  EXPECT_EQ(udp.resolutions(), 1);
}

TEST(UDP, FailuresAreWrittenEveryTenSecondsWithTheirCountAndTheRestAtClose) {
  using namespace std::chrono_literals;
  testing::FakeClock clock(std::chrono::system_clock::now());
  RecordingLogger log;
  UDP udp(kUnresolvable, 9888, log, clock);
  // Failure i happens at i * 0.9 s of steady time. The one at 0 s is written at once with count 1;
  // the next at least 10 s later is i = 12, at 10.8 s, and reports failures 1 to 12. Failures 13
  // to 19 stay pending, 7 in number.
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(udp.Send(Measurement{"o", i, "1", "", ""}));
    clock.Advance(900ms);
  }
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("ERROR Failed get host by name! lookup " + kUnresolvable + ":9888: ")) << lines[0];
  EXPECT_EQ(lines[1], "ERROR 1 results not delivered.");
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], "ERROR 12 results not delivered.");  // 10.8 s after the first
  EXPECT_EQ(udp.localPort(), 0);
  EXPECT_EQ(udp.resolutions(), 20);  // each result tried, only the lines are fewer
  // The 8 left, at the stop, with the time of the first of them.
  std::string since = common::FormatStamp(common::LocalFields(clock.Wall()));
  // Moves only the wall time, so the next failure is still 7.2 s of steady time after the last
  // report and becomes the eighth pending one. Its stamp is an hour later, which proves that the
  // closing line carries the time of the first pending failure, not the last.
  clock.AdvanceWall(std::chrono::hours(1));
  EXPECT_FALSE(udp.Send(Measurement{"o", 20, "1", "", ""}));
  udp.Close();
  ASSERT_EQ(log.Lines().size(), 5u);
  EXPECT_EQ(log.Lines()[4], "ERROR 8 results not delivered since " + since + ".");
  // The count was written and reset by the first Close, so a second one has nothing to report.
  udp.Close();
  EXPECT_EQ(log.Lines().size(), 5u);
}

TEST(UDP, TheFirstDeliveryAfterFailuresWritesTheirCount) {
  UdpReceiver receiver;
  testing::FakeClock clock(std::chrono::system_clock::now());
  RecordingLogger log;
  UDP udp("127.0.0.1", receiver.port(), log, clock);
  // An IPv4 datagram carries at most 65535 - 20 - 8 = 65507 bytes, so this value alone is one byte
  // too long and the send fails locally.
  std::string tooLong(65508, '9');
  EXPECT_FALSE(udp.Send(Measurement{"o", 1, tooLong, "", ""}));  // written at once, with its count
  std::string since = common::FormatStamp(common::LocalFields(clock.Wall()));
  EXPECT_FALSE(udp.Send(Measurement{"o", 2, tooLong, "", ""}));
  EXPECT_FALSE(udp.Send(Measurement{"o", 3, tooLong, "", ""}));
  EXPECT_EQ(log.Lines().size(), 2u);
  // Success flushes the two pending failures; the first was already counted in the line written at
  // once. The second success must add no line.
  ASSERT_TRUE(udp.Send(Measurement{"o", 4, "4.00", "", ""}));
  ASSERT_TRUE(udp.Send(Measurement{"o", 5, "5.00", "", ""}));
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "ERROR 2 results not delivered since " + since + ".");
  udp.Close();
  EXPECT_EQ(log.Lines().size(), 3u);
}

TEST(UDP, AFailedSendResolvesAgainFromANewSocket) {
  UdpReceiver receiver;
  RecordingLogger log;
  testing::FakeClock clock;
  UDP udp("127.0.0.1", receiver.port(), log, clock);
  ASSERT_TRUE(udp.Send(Measurement{"o", 1, "1.00", "", ""}));
  EXPECT_NE(udp.localPort(), 0);
  ASSERT_TRUE(receiver.Receive().has_value());

  EXPECT_FALSE(udp.Send(Measurement{"o", 2, std::string(65508, '9'), "", ""}));
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The ending is the system's text for EMSGSIZE, so it depends on the C library.
  EXPECT_EQ(lines[0],
            "ERROR Failed send data! sendto 127.0.0.1:" + std::to_string(receiver.port()) + ": Message too long");
  EXPECT_EQ(lines[1], "ERROR 1 results not delivered.");
  EXPECT_EQ(udp.localPort(), 0);

  ASSERT_TRUE(udp.Send(Measurement{"o", 3, "3.00", "", ""}));
  EXPECT_EQ(receiver.Receive(), "o:3:3.00");
  // One lookup for the first send and one after the failure; the failing send itself still used
  // the kept address.
  EXPECT_EQ(udp.resolutions(), 2);
  // The old socket was closed at the failure (port 0 above): an open one now
  // is a new one, whatever port the kernel gave it.
  EXPECT_NE(udp.localPort(), 0);
}

TEST(UDP, CloseForgetsTheSocketButKeepsTheAddress) {
  UdpReceiver receiver;
  RecordingLogger log;
  testing::FakeClock clock;
  UDP udp("127.0.0.1", receiver.port(), log, clock);
  udp.Close();  // nothing open yet
  udp.Close();
  ASSERT_TRUE(udp.Send(Measurement{"o", 1, "1.00", "", ""}));
  udp.Close();
  EXPECT_EQ(udp.localPort(), 0);
  ASSERT_TRUE(udp.Send(Measurement{"o", 2, "2.00", "", ""}));
  // Two sockets but one lookup: unlike a failed send, Close says nothing against the address.
  EXPECT_EQ(udp.resolutions(), 1);
  EXPECT_EQ(receiver.Receive(), "o:1:1.00");
  EXPECT_EQ(receiver.Receive(), "o:2:2.00");
}

}  // namespace
}  // namespace vostrel::sender
