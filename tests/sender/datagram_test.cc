/*
 * Resolves numeric addresses and takes one loopback datagram socket through open, send, move and
 * close. ResolvePeer and Open hand back a value or an error, so has_value is asserted before each
 * dereference.
 */
#include "sender/datagram.h"

#include <gtest/gtest.h>

namespace vostrel::sender {
namespace {

TEST(DatagramTest, ResolvesAndNamesTheRecipient) {
  auto v4 = ResolvePeer("127.0.0.1", 9888);
  ASSERT_TRUE(v4.has_value()) << v4.error().Message();
  EXPECT_EQ(v4->text, "127.0.0.1:9888");
  auto v6 = ResolvePeer("::1", 9);
  ASSERT_TRUE(v6.has_value()) << v6.error().Message();
  EXPECT_EQ(v6->text, "[::1]:9");
  EXPECT_NE(v4->family, v6->family);

  // 70000 does not fit a 16-bit port, whose limit is 65535, so this must end in an error.
  auto badPort = ResolvePeer("127.0.0.1", 70000);
  ASSERT_FALSE(badPort.has_value());
  EXPECT_FALSE(badPort.error().Message().empty());
}

TEST(DatagramTest, OpensBindsSendsAndCloses) {
  auto peer = ResolvePeer("127.0.0.1", 9);  // discard: nobody needs to listen
  ASSERT_TRUE(peer.has_value());
  auto socket = DatagramSocket::Open(*peer);
  ASSERT_TRUE(socket.has_value()) << socket.error().Message();
  EXPECT_TRUE(socket->IsOpen());
  EXPECT_NE(socket->LocalPort(), 0);
  EXPECT_TRUE(socket->SendTo(*peer, "objcode:1:2.00").has_value());
  DatagramSocket moved = std::move(*socket);
  // Ownership goes with the move, leaving the source closed.
  EXPECT_FALSE(socket->IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_EQ(moved.LocalPort(), 0);
}

}  // namespace
}  // namespace vostrel::sender
