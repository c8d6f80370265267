// UDP on Winsock; errors carry Winsock's own texts.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <utility>

#include "common/format.h"
#include "common/os/win32.h"
#include "sender/datagram.h"

namespace vostrel::sender {
namespace {

// Winsock is started once for the process and stays for its life.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::string AddressText(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return common::Sprintf("%s:%d", host, ntohs(in.sin_port));
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
  inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
  return common::Sprintf("[%s]:%d", host, ntohs(in6.sin6_port));
}

SOCKET Sock(uintptr_t handle) { return static_cast<SOCKET>(handle); }

std::string LastText() { return common::WindowsErrorText(static_cast<uint32_t>(WSAGetLastError())); }

}  // namespace

common::Result<PeerAddress> ResolvePeer(const std::string& host, int64_t port) {
  if (!StartWinsock()) return common::Fail(LastText());
  if (port < 0 || port > 65535) return common::Fail(common::WindowsErrorText(WSATYPE_NOT_FOUND));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return common::Fail(common::WindowsErrorText(static_cast<uint32_t>(rc)));
  const addrinfo* chosen = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  PeerAddress peer;
  std::memcpy(peer.bytes.data(), chosen->ai_addr, chosen->ai_addrlen);
  peer.length = static_cast<int>(chosen->ai_addrlen);
  peer.family = chosen->ai_family;
  sockaddr_storage storage{};
  std::memcpy(&storage, chosen->ai_addr, chosen->ai_addrlen);
  peer.text = AddressText(storage);
  freeaddrinfo(found);
  return peer;
}

DatagramSocket::DatagramSocket(DatagramSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

DatagramSocket& DatagramSocket::operator=(DatagramSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

common::Result<DatagramSocket> DatagramSocket::Open(const PeerAddress& peer) {
  if (!StartWinsock()) return common::Fail("socket: " + LastText());
  // Not inheritable: commands started meanwhile must not hold it.
  SOCKET s = WSASocketW(peer.family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return common::Fail("socket: " + LastText());
  DatagramSocket socket;
  socket.handle_ = static_cast<uintptr_t>(s);
  sockaddr_storage local{};
  int len;
  if (peer.family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(local);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_ANY);
    len = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(local);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_any;
    len = sizeof in6;
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), len) != 0) return common::Fail("bind: " + LastText());
  return socket;
}

common::Status DatagramSocket::SendTo(const PeerAddress& peer, std::string_view bytes) {
  int n = ::sendto(Sock(handle_), bytes.data(), static_cast<int>(bytes.size()), 0,
                   reinterpret_cast<const sockaddr*>(peer.bytes.data()), peer.length);
  if (n == SOCKET_ERROR) return common::Fail("sendto " + peer.text + ": " + LastText());
  return {};
}

uint16_t DatagramSocket::LocalPort() const {
  if (!IsOpen()) return 0;
  sockaddr_storage local{};
  int len = sizeof local;
  if (getsockname(Sock(handle_), reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return local.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port)
                                    : ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
}

void DatagramSocket::Close() {
  if (IsOpen()) closesocket(Sock(handle_));
  handle_ = kNone;
}

}  // namespace vostrel::sender
