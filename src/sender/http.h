// Delivers each result as one HTTPS request: a GET with the values in the
// query, or a POST with a JSON body, optionally with Basic authentication.
// One client with kept-alive connections serves every request; failures are
// written at most once per 10 seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "common/localtime.h"
#include "common/message_sink.h"
#include "common/os/clock.h"
#include "sender/curl_api.h"
#include "sender/http_encoding.h"
#include "sender/loss_report.h"
#include "sender/result.h"

namespace vostrel::sender {

// 1 is GET; every other value is POST.
enum class HTTPMethod { kPost, kGet };
std::string_view MethodString(HTTPMethod method);

struct HTTPConfig {
  HTTPMethod method = HTTPMethod::kPost;
  std::string host;
  int64_t port = 443;
  std::string user;      // empty: no authentication
  std::string password;  // never written to any log
  // Each request also says when its value was measured and when the
  // request was made.
  bool sendTime = false;
  // Trusted authorities instead of the system's. Not a configuration
  // setting: only tests that run their own authority set it.
  std::string caFile;
};

class HTTP final : public Sender, public RetryingSender {
 public:
  HTTP(HTTPConfig cfg, common::MessageSink& logger, common::Clock& clock);
  ~HTTP() override;
  HTTP(const HTTP&) = delete;
  HTTP& operator=(const HTTP&) = delete;

  // Closes idle connections and writes the count of results not delivered
  // since the last failure message, with the time of the first; a request
  // in progress is not waited for. The first delivery after failures
  // writes that count too.
  void Close() override;
  std::string_view Name() const override { return MethodString(cfg_.method); }
  // True when the recipient answered with a 2xx status.
  bool Send(const Measurement& result) override;
  void Cancel() override { cancelled_ = true; }
  // For a delivery that keeps what failed: a GET carries one value, a POST
  // one object or, for several, an array of them.
  Attempt Offer(std::span<const Measurement> values) override;
  bool TakesBatches() const override { return cfg_.method == HTTPMethod::kPost; }

  const std::string& url() const { return url_; }

 private:
  struct Request {
    std::string url;
    std::string body;  // POST only
  };
  // A GET of the first value, or a POST of one object or of an array.
  common::Result<Request> BuildRequest(std::span<const Measurement> values) const;
  // Counts a result not delivered; writes `text` and the count when a
  // report is due.
  void Failed(const std::string& text);
  CURL* Connection();
  // The steps of one exchange: its headers, the options of the connection
  // for it, and what its outcome means (written and counted when it failed).
  struct Exchange;
  curl_slist* RequestHeaders() const;
  void SetOptions(CURL* curl, const Request& request, curl_slist* headers, Exchange& exchange) const;
  bool Judge(CURLcode rc, long code, const Exchange& exchange);
  // Runs one exchange; false when no connection could be made.
  bool Perform(const Request& request, Exchange& exchange, CURLcode& rc, long& code);
  // What a delivery that keeps failed values is told; the failure is
  // written at most once per 10 seconds.
  Attempt Classify(CURLcode rc, long code, const Exchange& exchange);
  void ReportKept(const std::string& text);

  const HTTPConfig cfg_;
  const std::string url_;
  const std::string host_;           // the whole Host header
  const std::string authorization_;  // the whole header, empty without a user
  common::MessageSink& logger_;
  common::Clock& clock_;
  const CurlApi* api_ = nullptr;  // null when libcurl cannot be used
  std::string unavailable_;       // why, then
  LossReport lost_;

  std::optional<common::SteadyTime> lastKeptReport_;  // Offer's failures, only its thread
  std::mutex mu_;                                     // held by Send for the whole exchange
  CURL* curl_ = nullptr;
  std::atomic<bool> closeRequested_{false};
  std::atomic<bool> cancelled_{false};
};

}  // namespace vostrel::sender
