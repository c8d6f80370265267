// UDP on Winsock; errors carry Winsock's own texts.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "common/format.h"
#include "common/os/win32.h"
#include "sender/datagram.h"
#include "sender/datagram_shared.h"

namespace vostrel::sender {
namespace {

// Winsock is started once for the process and stays for its life.
bool StartWinsock() {
  // The initialiser of a local static runs once, even when threads arrive together. Its result is
  // kept, so after a failed start later calls return false without another try.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Sock(uintptr_t handle) { return static_cast<SOCKET>(handle); }

// Reads the calling thread's last Winsock error, so it must run before another Winsock call can
// replace that error.
std::string LastText() { return common::WindowsErrorText(static_cast<uint32_t>(WSAGetLastError())); }

}  // namespace

common::Result<PeerAddress> ResolvePeer(const std::string& host, int64_t port) {
  // Winsock must be started before the first lookup or socket. SendTo and Close need no such
  // check, since a handle comes only from Open.
  if (!StartWinsock()) return common::Fail(LastText());
  // Port 65536 or -1 fails here with a Winsock text and never reaches the resolver.
  if (port < 0 || port > 65535) return common::Fail(common::WindowsErrorText(WSATYPE_NOT_FOUND));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // Winsock's getaddrinfo returns a Windows error code, so the text comes from the same function
  // as for the other errors.
  if (rc != 0) return common::Fail(common::WindowsErrorText(static_cast<uint32_t>(rc)));
  PeerAddress peer = datagram::ChoosePeer(found);
  freeaddrinfo(found);
  return peer;
}

common::Result<DatagramSocket> DatagramSocket::Open(const PeerAddress& peer) {
  if (!StartWinsock()) return common::Fail("socket: " + LastText());
  // Not inheritable: commands started meanwhile must not hold it.
  SOCKET s = WSASocketW(peer.family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return common::Fail("socket: " + LastText());
  // From here the object owns s, and its destructor closes it when bind fails. The text is built
  // before that, while the last error is still bind's.
  DatagramSocket socket;
  socket.handle_ = static_cast<uintptr_t>(s);
  sockaddr_storage local;
  int len = static_cast<int>(datagram::AnyLocalAddress(peer.family, local));
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), len) != 0) return common::Fail("bind: " + LastText());
  return socket;
}

common::Status DatagramSocket::SendTo(const PeerAddress& peer, std::string_view bytes) {
  // Winsock takes the length as an int. A datagram is sent whole or not at all, so the result is
  // only compared with SOCKET_ERROR.
  int n = ::sendto(Sock(handle_), bytes.data(), static_cast<int>(bytes.size()), 0,
                   reinterpret_cast<const sockaddr*>(peer.bytes.data()), peer.length);
  if (n == SOCKET_ERROR) return common::Fail("sendto " + peer.text + ": " + LastText());
  return {};
}

uint16_t DatagramSocket::LocalPort() const { return IsOpen() ? datagram::LocalPortOf<int>(Sock(handle_)) : 0; }

void DatagramSocket::Close() {
  if (IsOpen()) closesocket(Sock(handle_));
  // The system may give a closed handle's value to a new socket, so it is forgotten at once and a
  // second Close cannot hit that one.
  handle_ = kNone;
}

}  // namespace vostrel::sender
