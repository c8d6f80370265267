/*
 * Delivers measurements over HTTPS through libcurl, by GET or POST, on one handle kept between
 * exchanges so that open connections can be reused. Send and Offer take the same path:
 * BuildRequest makes the URL and body, Perform runs the exchange under the mutex, and the
 * callbacks record the answer and the reason for an early end. Judge then gives Send its yes or no
 * and counts failures as lost, while Classify gives Offer an Attempt and reports the results as
 * kept. When libcurl cannot be loaded the object still exists, and its sends fail with the load
 * error.
 */
#include "sender/http.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/format.h"
#include "common/product.h"
#include "common/text.h"
#include "sender/host_port.h"

namespace vostrel::sender {
namespace {

constexpr long kExchangeLimitMs = 10'000;
// The body is only counted, never stored; past this many bytes the transfer is ended.
constexpr size_t kBodyLimit = 65536;

// One exchange's view of the answer.
struct Answer {
  std::string status;  // "500 Internal Server Error"
  std::optional<std::chrono::seconds> retryAfter;
  size_t bodyRead = 0;
  // Tells the write error that OnBody causes on purpose from a real one.
  bool bodyCut = false;
};

// The seconds of a "Retry-After: 120" header; a date is not read.
std::optional<std::chrono::seconds> RetryAfter(std::string_view line) {
  constexpr std::string_view kName = "retry-after:";
  if (line.size() < kName.size() || !common::EqualFoldAscii(line.substr(0, kName.size()), kName)) return std::nullopt;
  std::string_view value = common::TrimSpace(line.substr(kName.size()));
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The whole value must be a number: "120" gives 120 seconds, while "120s", "-5", an empty value
  // and a date give nothing.
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 0) return std::nullopt;
  // Capped at one day: 172800 becomes 86400.
  return std::chrono::seconds(std::min<int64_t>(seconds, 24 * 3600));
}

// libcurl calls this once for each complete header line, which has no terminating null. Returning
// anything but the full size would end the transfer with an error.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  std::string_view line(data, size * count);
  // Every response (an interim 100 Continue too) starts with a status line;
  // the last one is the answer's.
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 503 Service Unavailable" becomes "503 Service Unavailable". Without a space the
    // status stays empty, and the callers fall back to the numeric code.
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
    answer->status = std::string(rest);
    // A wait named by an interim response must not pass for the final answer's.
    answer->retryAfter.reset();
  } else if (auto after = RetryAfter(line)) {
    answer->retryAfter = after;
  }
  return size * count;
}

size_t OnBody(char*, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  answer->bodyRead += size * count;
  if (answer->bodyRead > kBodyLimit) {
    // Enough: the rest is not read and the connection is dropped.
    answer->bodyCut = true;
    // Taking less than was offered makes libcurl end with CURLE_WRITE_ERROR. A body of exactly
    // 65536 bytes still passes; one more byte cuts it.
    return 0;
  }
  return size * count;
}

// What ends an exchange early, looked at by libcurl at least once a second:
// a cancel at the stop, or the exchange's limit on the agent's clock.
struct ExchangeEnd {
  // A reference, so a cancel made while the exchange runs is seen.
  const std::atomic<bool>& cancelled;
  common::Clock& clock;
  common::SteadyTime limit;
  bool timedOut = false;
};

int OnProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* end = static_cast<ExchangeEnd*>(data);
  // Both ends reach the caller as CURLE_ABORTED_BY_CALLBACK; timedOut tells them apart, and a
  // cancel seen here leaves it false.
  if (end->cancelled.load()) return 1;
  end->timedOut = end->clock.Steady() >= end->limit;
  return end->timedOut ? 1 : 0;
}

}  // namespace

std::string_view MethodString(HTTPMethod method) { return method == HTTPMethod::kGet ? "HTTP-GET" : "HTTP-POST"; }

HTTP::HTTP(HTTPConfig cfg, common::MessageSink& logger, common::Clock& clock)
    : cfg_(std::move(cfg)),
      url_("https://" + HostAndPort(cfg_.host, cfg_.port) + "/"),
      host_("Host: " + HostAndPort(cfg_.host, cfg_.port)),
      authorization_(cfg_.user.empty() ? "" : "Authorization: Basic " + Base64(cfg_.user + ":" + cfg_.password)),
      logger_(logger),
      clock_(clock),
      lost_(clock) {
  if (auto api = LoadCurl()) {
    api_ = *api;
  } else {
    // A failed load does not stop the construction; the text is kept for the message of each later
    // attempt.
    unavailable_ = api.error().Message();
  }
}

HTTP::~HTTP() {
  if (curl_ != nullptr) api_->easy_cleanup(curl_);
}

CURL* HTTP::Connection() {
  // When easy_init fails the handle stays null, and the next exchange tries again.
  if (curl_ == nullptr) curl_ = api_->easy_init();
  return curl_;
}

void HTTP::Close() {
  // Done before the lock is tried, so the pending losses are logged even while a request is
  // running.
  if (auto pending = lost_.TakePendingLine()) logger_.Message(*pending);
  // Waiting for the mutex could hold the caller up for the rest of a running exchange.
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // A request is in progress: its connection is closed when it ends.
    closeRequested_ = true;
    return;
  }
  if (curl_ != nullptr) api_->easy_cleanup(curl_);
  curl_ = nullptr;
}

// The values must not be empty, since front() is read unchecked: Send passes one, and Offer turns
// an empty span away. A POST of one value has that value's JSON as its body, two or more become
// "[a,b]".
common::Result<HTTP::Request> HTTP::BuildRequest(std::span<const Measurement> values) const {
  if (cfg_.host.empty() || cfg_.port < 0 || cfg_.port > 65535) {
    return common::Fail(common::Format("parse %q: invalid host or port", url_));
  }
  std::optional<int64_t> sent;
  // Rounded down to whole seconds and read once, so all values of one request carry the same send
  // time.
  if (cfg_.sendTime) sent = std::chrono::floor<std::chrono::seconds>(clock_.Wall().time_since_epoch()).count();
  if (cfg_.method == HTTPMethod::kGet) return Request{url_ + "?" + FormQuery(values.front(), sent), ""};
  if (values.size() == 1) return Request{url_, JsonBody(values.front(), sent)};
  std::string body(1, '[');
  for (const Measurement& value : values) {
    // A size of 1 means only the opening bracket is there, so the first value gets no comma.
    if (body.size() > 1) body.push_back(',');
    body.append(JsonBody(value, sent));
  }
  body.push_back(']');
  return Request{url_, std::move(body)};
}

void HTTP::Failed(const std::string& text) {
  // lost_ decides when a report is due; while Count returns 0 the failure is counted without a
  // message.
  if (int64_t n = lost_.Count(); n > 0) {
    logger_.Message(text);
    logger_.Message(common::Format("ERROR %d results not delivered.", n));
  }
}

// One exchange's answer, its end and libcurl's error text.
struct HTTP::Exchange {
  Answer answer;
  ExchangeEnd end;
  char errbuf[CURL_ERROR_SIZE] = "";
};

bool HTTP::Send(const Measurement& result) {
  if (cancelled_) {
    lost_.CountQuietly();
    return false;
  }
  auto req = BuildRequest(std::span(&result, 1));
  if (!req) {
    Failed("ERROR Failed create request! " + req.error().Message());
    return false;
  }

  if (api_ == nullptr) {
    Failed("ERROR Failed send data! " + unavailable_);
    return false;
  }
  // The limit starts before Perform waits for the mutex, so time spent behind another request
  // counts towards it.
  Exchange exchange{{}, {cancelled_, clock_, clock_.Steady() + std::chrono::milliseconds(kExchangeLimitMs)}};
  CURLcode rc = CURLE_OK;
  long code = 0;
  if (!Perform(*req, exchange, rc, code)) {
    Failed("ERROR Failed create request! out of memory");
    return false;
  }
  return Judge(rc, code, exchange);
}

// Returns false only when there is no handle; a failed transfer returns true with the reason in
// rc. The mutex is held throughout, because a libcurl handle must not be used by two threads at
// once.
bool HTTP::Perform(const Request& request, Exchange& exchange, CURLcode& rc, long& code) {
  std::lock_guard lock(mu_);
  CURL* curl = Connection();
  if (curl == nullptr) return false;
  api_->easy_reset(curl);  // keeps the open connections, forgets the options
  curl_slist* headers = RequestHeaders();
  SetOptions(curl, request, headers, exchange);
  rc = api_->easy_perform(curl);
  // libcurl does not copy the header list, so it may be freed only after the transfer. The
  // handle's stale pointer is dropped by easy_reset before the next one.
  api_->slist_free_all(headers);
  // Stays 0 when no response arrived.
  api_->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // Carries out a Close that found the mutex taken; reading and clearing the flag is one step.
  if (closeRequested_.exchange(false)) {
    api_->easy_cleanup(curl_);
    curl_ = nullptr;
  }
  return true;
}

Attempt HTTP::Offer(std::span<const Measurement> values) {
  Attempt failed;
  // Neither case is an error, so nothing is logged.
  if (cancelled_ || values.empty()) return failed;
  auto request = BuildRequest(values);
  if (!request) {
    ReportKept("ERROR Failed create request! " + request.error().Message());
    return failed;
  }
  if (api_ == nullptr) {
    ReportKept("ERROR Failed send data! " + unavailable_);
    return failed;
  }
  Exchange exchange{{}, {cancelled_, clock_, clock_.Steady() + std::chrono::milliseconds(kExchangeLimitMs)}};
  CURLcode rc = CURLE_OK;
  long code = 0;
  if (!Perform(*request, exchange, rc, code)) {
    ReportKept("ERROR Failed create request! out of memory");
    return failed;
  }
  return Classify(rc, code, exchange);
}

void HTTP::ReportKept(const std::string& text) {
  const common::SteadyTime now = clock_.Steady();
  // The interval covers all texts together: a different error within it is dropped too. Only a
  // logged message restarts it, so steady failures are still reported.
  if (lastKeptReport_ && now - *lastKeptReport_ < LossReport::kEvery) return;
  lastKeptReport_ = now;
  logger_.Message(text + ". The results are kept and sent again.");
}

Attempt HTTP::Classify(CURLcode rc, long code, const Exchange& exchange) {
  Attempt attempt;
  if (rc == CURLE_ABORTED_BY_CALLBACK && !exchange.end.timedOut) return attempt;  // cancelled at the stop
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    ReportKept(common::Format("ERROR Failed send data! Operation timed out after %d milliseconds", kExchangeLimitMs));
    return attempt;
  }
  // An answer cut at the body limit still counts by its status: a 200 with a body of 70000 bytes
  // is delivered.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && exchange.answer.bodyCut)) {
    ReportKept("ERROR Failed send data! " +
               std::string(exchange.errbuf[0] != '\0' ? exchange.errbuf : api_->easy_strerror(rc)));
    return attempt;
  }
  attempt.status = exchange.answer.status.empty() ? std::to_string(code) : exchange.answer.status;
  if (code >= 200 && code <= 299) {
    attempt.outcome = Outcome::kDelivered;
    return attempt;
  }
  switch (code) {
    case 400:
    case 413:
    case 415:
    // Returns before ReportKept, whose text promises that the results are sent again.
    case 422: attempt.outcome = Outcome::kRefused; return attempt;
    case 429:
    // Only these two ask the caller to slow down; the wait stays empty when the answer named none.
    // Other codes, such as 500 or 302, are only reported.
    case 503:
      attempt.slowDown = true;
      attempt.retryAfter = exchange.answer.retryAfter;
      break;
    default: break;
  }
  ReportKept("ERROR Recipient answers with status " + attempt.status);
  return attempt;
}

// Each append returns the head of the list, which the caller has to free.
curl_slist* HTTP::RequestHeaders() const {
  // Host and port always, also 443, which libcurl would leave out.
  curl_slist* headers = api_->slist_append(nullptr, host_.c_str());
  if (!authorization_.empty()) headers = api_->slist_append(headers, authorization_.c_str());
  if (cfg_.method != HTTPMethod::kGet) headers = api_->slist_append(headers, "Content-Type: application/json");
  // No "Expect: 100-continue" round trip for small bodies.
  return api_->slist_append(headers, "Expect:");
}

// easy_reset has cleared the handle, so every option is set for each exchange. libcurl keeps
// pointers into request and exchange, and both must outlive easy_perform.
void HTTP::SetOptions(CURL* curl, const Request& request, curl_slist* headers, Exchange& exchange) const {
  api_->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  api_->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  api_->easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // libcurl's own limit only backs up the one on the agent's clock.
  api_->easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2 * kExchangeLimitMs);
  // Keeps libcurl from using signals for its time limits, which would be unsound in a program with
  // threads.
  api_->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Straight to the recipient, whatever proxy the environment names.
  api_->easy_setopt(curl, CURLOPT_PROXY, "");
  api_->easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // A redirect comes back as its own status, such as 302, and counts as a failure; the request
  // goes nowhere but to the configured host.
  api_->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  api_->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  api_->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows' TLS refuses a certificate whose revocation list cannot be
  // reached (or that names none, as private authorities often do); the
  // chain and the name are still checked. Ignored by OpenSSL.
  api_->easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  // Without a file libcurl's default authorities stay in force.
  if (!cfg_.caFile.empty()) api_->easy_setopt(curl, CURLOPT_CAINFO, cfg_.caFile.c_str());
  api_->easy_setopt(curl, CURLOPT_USERAGENT, common::kUserAgent.data());
  api_->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  api_->easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.errbuf);
  api_->easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  api_->easy_setopt(curl, CURLOPT_HEADERDATA, &exchange.answer);
  api_->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  api_->easy_setopt(curl, CURLOPT_WRITEDATA, &exchange.answer);
  // Progress calls are off by default; without this OnProgress would never run, and neither a
  // cancel nor the agent's limit would end an exchange.
  api_->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  api_->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  api_->easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange.end);
  if (cfg_.method == HTTPMethod::kGet) {
    api_->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    api_->easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only this pointer and does not copy the body; the size is given so that it
    // need not look for a terminating null.
    api_->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    api_->easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
}

bool HTTP::Judge(CURLcode rc, long code, const Exchange& exchange) {
  // The time-out is told apart first, because it is logged as a failure while a cancel is only
  // counted.
  if (rc == CURLE_ABORTED_BY_CALLBACK && exchange.end.timedOut) {
    Failed(common::Format("ERROR Failed send data! Operation timed out after %d milliseconds", kExchangeLimitMs));
    return false;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    // Cancelled: the program is ending; Close reports the count.
    lost_.CountQuietly();
    return false;
  }
  // As in Classify, a write error made by OnBody's limit goes on to the status check.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && exchange.answer.bodyCut)) {
    std::string why = exchange.errbuf[0] != '\0' ? exchange.errbuf : api_->easy_strerror(rc);
    Failed("ERROR Failed send data! " + why);
    return false;
  }
  if (code >= 200 && code <= 299) {
    // The failures since the last report are in the message log before a
    // kill can lose them.
    if (auto pending = lost_.TakePendingLine()) logger_.Message(*pending);
    return true;
  }
  Failed("ERROR Recipient answers with status " +
         (exchange.answer.status.empty() ? std::to_string(code) : exchange.answer.status));
  return false;
}

}  // namespace vostrel::sender
