// A small HTTPS/1.1 server on a loopback address for sender tests, with
// certificates from an authority made at test time.
#pragma once

#include <openssl/ssl.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::testing {

// Certificate files made once per test run with the openssl tool.
struct TestPki {
  std::string caFile;      // the authority the tests trust
  std::string serverCert;  // for localhost, 127.0.0.1 and ::1
  std::string serverKey;
  std::string otherNameCert;  // from the same authority, for other.example
  std::string otherNameKey;
  std::string strangerCert;  // for localhost, from an unknown authority
  std::string strangerKey;
};
const TestPki& Pki();

class HttpsServer {
 public:
  struct Request {
    std::string method, target, version;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    int connection = 0;  // which accepted connection carried it, from 1
  };
  struct Response {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    bool never = false;  // read the request, then never answer
  };

  // Listens on `port` of `address` (0: any free port); throws when it cannot.
  HttpsServer(const std::string& cert, const std::string& key, const std::string& address = "127.0.0.1",
              uint16_t port = 0);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  uint16_t port() const { return port_; }
  void Respond(std::function<Response(const Request&)> handler);
  // Header lines every answer carries besides its length, each ending in
  // CR LF ("Retry-After: 5\r\n").
  void AnswerHeaders(std::string lines);
  std::vector<Request> Requests();
  int Connections();
  // Waits until `n` requests have arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit);

 private:
  void Accept();
  void Serve(int fd, int number);

  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::function<Response(const Request&)> handler_;
  std::string answerHeaders_;
  std::vector<Request> requests_;
  std::vector<int> connections_;
  std::vector<std::jthread> threads_;
  std::jthread acceptor_;
};

}  // namespace vostrel::testing
