/*
 * Serves HTTP/1.1 over TLS to tests and makes the certificates for it with the openssl tool. The
 * constructor binds the socket and starts a thread that accepts; each connection then gets its own
 * thread, which reads requests, asks the handler for an answer and writes it back. These threads
 * and the test share the handler, the extra headers, the recorded requests and the connection list
 * under one mutex. Descriptors of served connections stay open until the destructor has joined the
 * threads.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/process.h"
#include "support/tempdir.h"

namespace vostrel::testing {
namespace {

// Relative file names in `args` resolve in `cwd`. A run ended by a signal leaves exitCode at -1,
// so it throws too.
void Openssl(const std::vector<std::string>& args, const std::string& cwd) {
  Outcome o = RunProgram("/usr/bin/openssl", args, cwd);
  if (o.exitCode != 0) throw std::runtime_error("openssl failed: " + o.err);
}

// An EC key and a certificate for `san`, signed by the authority in `ca`.
void Issue(const std::string& dir, const std::string& name, const std::string& ca, const std::string& san) {
  // The temporary stream closes at the end of this statement, so the extensions are written out
  // before openssl reads them.
  std::ofstream(dir + "/" + name + ".ext")
      << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key",
           "-out", name + ".csr", "-subj", "/CN=" + name},
          dir);
  Openssl({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial", "-out",
           name + ".pem", "-days", "2", "-extfile", name + ".ext"},
          dir);
}

void Authority(const std::string& dir, const std::string& name) {
  Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name},
          dir);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

const TestPki& Pki() {
  static TempDir* dir = new TempDir();  // lives to the end of the test run
  // Runs once, on the first call, even when several threads make it; if openssl fails, the throw
  // leaves it to run again on the next call.
  static const TestPki pki = [] {
    const std::string& d = dir->path();
    // Both authorities come first, since Issue signs with their key files.
    Authority(d, "ca");
    Authority(d, "stranger-ca");
    Issue(d, "server", "ca", "DNS:localhost,IP:127.0.0.1,IP:::1");
    Issue(d, "other", "ca", "DNS:other.example");
    Issue(d, "stranger", "stranger-ca", "DNS:localhost,IP:127.0.0.1,IP:::1");
    return TestPki{d + "/ca.pem",    d + "/server.pem",   d + "/server.key",  d + "/other.pem",
                   d + "/other.key", d + "/stranger.pem", d + "/stranger.key"};
  }();
  return pki;
}

HttpsServer::HttpsServer(const std::string& cert, const std::string& key, const std::string& address, uint16_t port) {
  // A client that hangs up while the server writes must not end the test
  // process, as it never ends the agent.
  signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("server certificate");
  }
  bool v6 = address.find(':') != std::string::npos;
  sockaddr_storage addr{};
  socklen_t len;
  if (v6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
    len = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(addr);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    len = sizeof in;
  }
  listen_ = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_, 16) != 0) {
    throw std::runtime_error("listen");
  }
  // With port 0 the kernel picked a free one at bind; read it back for port().
  getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port)
             : ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
  handler_ = [](const Request&) { return Response{}; };
  // Started last: the thread uses the context, the socket and the handler set above.
  acceptor_ = std::jthread([this] { Accept(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Ends the reads and writes that connection threads are blocked in; the flag and the notify
    // release those holding back an answer.
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  shutdown(listen_, SHUT_RDWR);
  // The acceptor appends to threads_, so it must be gone before the vector is cleared, which joins
  // the connection threads. The mutex is not held here because both kinds of thread take it.
  acceptor_.join();
  threads_.clear();
  for (int fd : connections_) close(fd);
  close(listen_);
  SSL_CTX_free(ctx_);
}

void HttpsServer::AnswerHeaders(std::string lines) {
  std::lock_guard lock(mu_);
  answerHeaders_ = std::move(lines);
}

void HttpsServer::Respond(std::function<Response(const Request&)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<HttpsServer::Request> HttpsServer::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

int HttpsServer::Connections() {
  std::lock_guard lock(mu_);
  return static_cast<int>(connections_.size());
}

bool HttpsServer::WaitForRequests(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

void HttpsServer::Accept() {
  for (;;) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mu_);
    // A connection accepted after the destructor walked connections_ would miss its shutdown and
    // could keep the join waiting, so it gets no thread.
    if (stopping_) {
      close(fd);
      return;
    }
    connections_.push_back(fd);
    int number = static_cast<int>(connections_.size());
    threads_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

void HttpsServer::Serve(int fd, int number) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  std::string buf;
  char chunk[16384];
  auto fill = [&]() {
    int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  };
  if (SSL_accept(ssl) == 1) {
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) goto done;
      }
      Request req;
      req.connection = number;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      // "GET /a HTTP/1.1" has its spaces at 3 and 6, giving method "GET", target "/a" and version
      // "HTTP/1.1".
      size_t a = first.find(' '), b = first.rfind(' ');
      req.method = first.substr(0, a);
      req.target = first.substr(a + 1, b - a - 1);
      req.version = first.substr(b + 1);
      // pos stands on the CR LF before a header line, hence the steps of 2. The last line has no
      // CR LF after it, so next becomes npos and ends the loop.
      for (size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
        size_t next = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          req.headers[Lower(line.substr(0, colon))] = value;
        }
        pos = next;
      }
      size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
      while (buf.size() < length) {
        if (!fill()) goto done;
      }
      req.body = buf.substr(0, length);
      // Bytes past the body belong to the next request on this connection and stay in buf.
      buf.erase(0, length);

      Response resp;
      std::string headers;
      {
        std::unique_lock lock(mu_);
        // The handler runs under the mutex, so calls to it never overlap, and one that calls back
        // into Requests() or Respond() would deadlock. The request is recorded before its answer
        // is written: WaitForRequests can return while the client is still waiting.
        resp = handler_(req);
        headers = answerHeaders_;
        requests_.push_back(req);
        changed_.notify_all();
        if (resp.never) {
          changed_.wait(lock, [this] { return stopping_; });
          goto done;
        }
      }
      std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + resp.reason +
                        "\r\nContent-Length: " + std::to_string(resp.body.size()) + "\r\n" + headers + "\r\n" + resp.body;
      for (size_t sent = 0; sent < out.size();) {
        int n = SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<size_t>(out.size() - sent, 1 << 20)));
        if (n <= 0) goto done;
        sent += static_cast<size_t>(n);
      }
    }
  }
done:
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it. It is only
  // shut down here: closing would let the number be reused while connections_ still lists it.
  SSL_free(ssl);
  shutdown(fd, SHUT_RDWR);
}

}  // namespace vostrel::testing
