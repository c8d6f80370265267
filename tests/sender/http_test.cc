/*
 * Exercises the HTTPS sender, from its encoders up to requests against a TLS server on the
 * loopback address. Config builds the settings, an HttpsServer plays the recipient and records
 * what arrives, and the logger and clock are test doubles. Send tells whether one value got
 * through and counts failures for the log, while Offer returns an Attempt and leaves failed values
 * to its caller. Reports depend on the clock, so tests advance it between calls instead of
 * waiting. Close drops the connection and writes any count not reported yet.
 */
#include "sender/http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/localtime.h"
#include "support/fake_clock.h"
#include "support/https_server.h"
#include "support/recording_logger.h"

namespace vostrel::sender {
namespace {

using namespace std::chrono_literals;
using testing::HttpsServer;
using testing::Pki;

// Trusts the CA of the test PKI, which the handshake with the local HttpsServer depends on. Tests
// set user, password or sendTime on the result before building an HTTP from it.
HTTPConfig Config(HTTPMethod method, uint16_t port, const std::string& host = "127.0.0.1") {
  HTTPConfig cfg;
  cfg.method = method;
  cfg.host = host;
  cfg.port = port;
  cfg.caFile = Pki().caFile;
  return cfg;
}

TEST(HTTPEncoding, QueryJsonAndBase64) {
  // Form encoding turns a space into + and escapes / and & as %2F and %26, so a value cannot add a
  // key of its own. The third case keeps ~_.- and escapes the two UTF-8 bytes of one letter
  // separately.
  EXPECT_EQ(FormQuery(Measurement{"srv01", 12, "3.50", "", ""}), "ObjectId=srv01&ParNum=12&Value=3.50");
  EXPECT_EQ(FormQuery(Measurement{"a/b", -1, "1 2&3", "", ""}), "ObjectId=a%2Fb&ParNum=-1&Value=1+2%263");
  EXPECT_EQ(FormQuery(Measurement{"", 0, "~_.-\xC3\xA4", "", ""}), "ObjectId=&ParNum=0&Value=~_.-%C3%A4");

  std::string body = JsonBody(Measurement{"srv01", 12, "3.50", "x", "y"});
  EXPECT_EQ(body, R"({"ObjectId":"srv01","ParNum":12,"Value":"3.50"})");
  EXPECT_EQ(body.size(), 47u);

  // With the time fields: the query's keys stay in ascending order, the
  // object's members follow the three.
  const Measurement timed{"srv01", 12, "3.50", "x", "y", 1765000000};
  EXPECT_EQ(FormQuery(timed, 1765000042), "ObjectId=srv01&ParNum=12&Sent=1765000042&Time=1765000000&Value=3.50");
  EXPECT_EQ(JsonBody(timed, 1765000042),
            R"({"ObjectId":"srv01","ParNum":12,"Value":"3.50","Sent":1765000042,"Time":1765000000})");
  // The second argument switches both time fields: without it, even a measurement that has a time
  // is encoded with the plain three keys.
  EXPECT_EQ(FormQuery(timed), "ObjectId=srv01&ParNum=12&Value=3.50");
  struct Case {
    std::string in, want;
  };
  // Not only quotes, backslashes and control characters are escaped, but also <, >, & and the
  // separators U+2028 and U+2029. Invalid UTF-8 is replaced byte by byte with U+FFFD: the stray ff
  // and the cut-off C3 give two, the three-byte surrogate gives three.
  const Case cases[] = {
      {"a<b", R"("a\u003cb")"},
      {"<>&", R"("\u003c\u003e\u0026")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"ok\xff\xC3", R"("ok\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
      {"\xC3\xA4\xF0\x9F\x98\x80", "\"\xC3\xA4\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.want) << c.in;

  // Three bytes give four characters, and = fills up a short last group. For f, 01100110, the
  // first six bits are 25, Z; the remaining 10 is padded to 100000, 32, g, and two = follow.
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64("user:"), "dXNlcjo=");
}

TEST(HTTPEncoding, AddressAlwaysWithPort) {
  testing::RecordingLogger log;
  testing::FakeClock clock;
  // An IPv6 literal goes in brackets, since its own colons would otherwise run into the one before
  // the port. Port 443 is written out although https implies it.
  EXPECT_EQ(HTTP(Config(HTTPMethod::kPost, 444, "2001:db8::5"), log, clock).url(), "https://[2001:db8::5]:444/");
  EXPECT_EQ(HTTP(Config(HTTPMethod::kGet, 443, "mon1"), log, clock).url(), "https://mon1:443/");
  EXPECT_EQ(HTTP(Config(HTTPMethod::kGet, 443, "mon1"), log, clock).Name(), "HTTP-GET");
  EXPECT_EQ(HTTP(Config(HTTPMethod::kPost, 443, "mon1"), log, clock).Name(), "HTTP-POST");
}

TEST(HTTP, GetCarriesTheQueryAndNoCredentialsWithoutAUser) {
  HttpsServer server(Pki().serverCert, Pki().serverKey);
  testing::RecordingLogger log;
  testing::FakeClock clock;
  HTTPConfig cfg = Config(HTTPMethod::kGet, server.port());
  cfg.password = "unused";
  HTTP http(cfg, log, clock);
  ASSERT_TRUE(http.Send(Measurement{"srv01", 12, "1 2&3", "p", "u"})) << (log.Lines().empty() ? "" : log.Lines()[0]);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/?ObjectId=srv01&ParNum=12&Value=1+2%263");
  EXPECT_EQ(reqs[0].version, "HTTP/1.1");
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  EXPECT_EQ(reqs[0].headers.count("content-type"), 0u);
  EXPECT_EQ(reqs[0].headers["host"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(reqs[0].body, "");
}

TEST(HTTP, WithSendTimeEachRequestSaysWhenItsValueWasMeasuredAndWhenItWasMade) {
  HttpsServer server(Pki().serverCert, Pki().serverKey);
  testing::RecordingLogger log;
  testing::ManualClock clock;
  // The clock stands at 1765000042.5 s when the requests go out, and Sent must read 1765000042,
  // the fraction dropped. Time comes from the measurement itself, so the two differ by 42 s.
  clock.Advance(1'765'000'042s + 500ms);
  for (HTTPMethod method : {HTTPMethod::kGet, HTTPMethod::kPost}) {
    HTTPConfig cfg = Config(method, server.port());
    cfg.sendTime = true;
    HTTP http(cfg, log, clock);
    ASSERT_TRUE(http.Send(Measurement{"srv01", 12, "7", "p", "u", 1765000000}));
  }
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/?ObjectId=srv01&ParNum=12&Sent=1765000042&Time=1765000000&Value=7");
  EXPECT_EQ(reqs[1].body, R"({"ObjectId":"srv01","ParNum":12,"Value":"7","Sent":1765000042,"Time":1765000000})");
  EXPECT_TRUE(log.Lines().empty());
}

// What a delivery that keeps failed values is told of each answer.
TEST(HTTP, OffersAreJudgedByWhatTheAnswerMeansForTheValues) {
  // 200 and 204 count as kDelivered; 400, 413, 415 and 422 as kRefused, a verdict on the values
  // themselves; the other codes here as kFailed, where a later try may succeed. slowDown goes with
  // 429 and 503, and retryAfter is filled only from a number of seconds: 120 gives 120 s, while a
  // date leaves it empty with slowDown still true.
  struct Case {
    int status;
    std::string reason, headers;
    Outcome outcome;
    bool slowDown;
    std::optional<std::chrono::seconds> retryAfter;
  };
  const Case cases[] = {
      {200, "OK", "", Outcome::kDelivered, false, std::nullopt},
      {204, "No Content", "", Outcome::kDelivered, false, std::nullopt},
      {400, "Bad Request", "", Outcome::kRefused, false, std::nullopt},
      {413, "Payload Too Large", "", Outcome::kRefused, false, std::nullopt},
      {415, "Unsupported Media Type", "", Outcome::kRefused, false, std::nullopt},
      {422, "Unprocessable Entity", "", Outcome::kRefused, false, std::nullopt},
      {401, "Unauthorized", "", Outcome::kFailed, false, std::nullopt},
      {403, "Forbidden", "", Outcome::kFailed, false, std::nullopt},
      {404, "Not Found", "", Outcome::kFailed, false, std::nullopt},
      {407, "Proxy Authentication Required", "", Outcome::kFailed, false, std::nullopt},
      {500, "Internal Server Error", "", Outcome::kFailed, false, std::nullopt},
      {429, "Too Many Requests", "Retry-After: 120\r\n", Outcome::kFailed, true, std::chrono::seconds(120)},
      {503, "Service Unavailable", "retry-after:  7 \r\n", Outcome::kFailed, true, std::chrono::seconds(7)},
      {503, "Service Unavailable", "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\n", Outcome::kFailed, true,
       std::nullopt},
  };
  HttpsServer server(Pki().serverCert, Pki().serverKey);
  for (const Case& c : cases) {
    server.AnswerHeaders(c.headers);
    server.Respond([&c](const HttpsServer::Request&) { return HttpsServer::Response{c.status, c.reason, "", false}; });
    // Each case gets its own logger, clock and sender, so that neither log lines nor the pause
    // between reports carry over from the case before; only the server is shared.
    testing::RecordingLogger log;
    testing::FakeClock clock;
    HTTP http(Config(HTTPMethod::kPost, server.port()), log, clock);
    const Measurement value{"srv01", 12, "7", "p", "u", 1765000000};
    Attempt attempt = http.Offer(std::span(&value, 1));
    EXPECT_EQ(attempt.outcome, c.outcome) << c.status;
    EXPECT_EQ(attempt.slowDown, c.slowDown) << c.status;
    EXPECT_EQ(attempt.retryAfter, c.retryAfter) << c.status;
    EXPECT_EQ(attempt.status, std::to_string(c.status) + " " + c.reason);
    // A failure is said, with what becomes of the values; nothing is
    // counted as lost.
    std::vector<std::string> want;
    if (c.outcome == Outcome::kFailed) {
      want.push_back("ERROR Recipient answers with status " + attempt.status +
                     ". The results are kept and sent again.");
    }
    EXPECT_EQ(log.Lines(), want);
    // Close writes out failures that Send has counted but not reported. Values given to Offer
    // remain with the caller, so nothing may be added here.
    http.Close();
    EXPECT_EQ(log.Lines(), want);
  }
}

TEST(HTTP, ABatchIsOnePostOfAnArrayWithTheTimeFields) {
  HttpsServer server(Pki().serverCert, Pki().serverKey);
  testing::RecordingLogger log;
  testing::ManualClock clock;
  clock.Advance(1'765'000'042s);
  HTTPConfig cfg = Config(HTTPMethod::kPost, server.port());
  cfg.sendTime = true;
  HTTP http(cfg, log, clock);
  const std::vector<Measurement> values = {{"srv01", 1, "1.00", "", "", 1765000000},
                                           {"srv01", 2, "a\"b", "", "", 1765000010}};
  EXPECT_TRUE(http.TakesBatches());
  // Both objects carry the same Sent, as they leave in one request, while Time differs per value.
  // The quote in the second value checks escaping inside the array.
  EXPECT_EQ(http.Offer(values).outcome, Outcome::kDelivered);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body,
            R"([{"ObjectId":"srv01","ParNum":1,"Value":"1.00","Sent":1765000042,"Time":1765000000},)"
            R"({"ObjectId":"srv01","ParNum":2,"Value":"a\"b","Sent":1765000042,"Time":1765000010}])");
  EXPECT_FALSE(HTTP(Config(HTTPMethod::kGet, server.port()), log, clock).TakesBatches());
}

TEST(HTTP, PostCarriesJsonAndBasicAuthenticationOverOneConnection) {
  HttpsServer server(Pki().serverCert, Pki().serverKey);
  // A 204 has no body; the sender must still see the response as complete, or the second request
  // could not reuse the connection.
  server.Respond([](const HttpsServer::Request&) { return HttpsServer::Response{204, "No Content", "", false}; });
  testing::RecordingLogger log;
  testing::FakeClock clock;
  HTTPConfig cfg = Config(HTTPMethod::kPost, server.port());
  cfg.user = "agent";
  // The colon is part of the password: Basic authentication splits at the first colon, so
  // agent:s3cr:t still names the user agent.
  cfg.password = "s3cr:t";
  HTTP http(cfg, log, clock);
  ASSERT_TRUE(http.Send(Measurement{"srv01", 12, "a<b", "p", "u"}));
  ASSERT_TRUE(http.Send(Measurement{"srv01", 13, "2.00", "p", "u"}));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/");
  EXPECT_EQ(reqs[0].body, R"({"ObjectId":"srv01","ParNum":12,"Value":"a\u003cb"})");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["content-length"], std::to_string(reqs[0].body.size()));
  EXPECT_EQ(reqs[0].headers["authorization"], "Basic " + Base64("agent:s3cr:t"));
  EXPECT_EQ(reqs[1].connection, reqs[0].connection);
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_TRUE(log.Lines().empty());

  // Closing drops the idle connection; the next request opens a new one.
  http.Close();
  ASSERT_TRUE(http.Send(Measurement{"srv01", 14, "3.00", "p", "u"}));
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HTTP, StatusesAndLongBodies) {
  HttpsServer server(Pki().serverCert, Pki().serverKey);
  // The value picks the answer: JSON puts Value in quotes, so the search includes them. The value
  // big matches neither and gets a 200 with a body of 1 MiB, which must not make Send fail.
  server.Respond([](const HttpsServer::Request& r) {
    if (r.body.find("\"404\"") != std::string::npos) return HttpsServer::Response{404, "Not Found", "nope", false};
    if (r.body.find("\"500\"") != std::string::npos) {
      return HttpsServer::Response{500, "Internal Server Error", "", false};
    }
    return HttpsServer::Response{200, "OK", std::string(1 << 20, 'b'), false};
  });
  testing::FakeClock clock(std::chrono::system_clock::now());
  testing::RecordingLogger log;
  HTTP http(Config(HTTPMethod::kPost, server.port()), log, clock);
  EXPECT_TRUE(http.Send(Measurement{"o", 1, "big", "", ""}));
  EXPECT_FALSE(http.Send(Measurement{"o", 1, "404", "", ""}));
  // Ten seconds on, the next failure is due for a report at once. Without this step it would only
  // be counted, and the expected lines for status 500 would be missing.
  clock.Advance(10s);
  EXPECT_FALSE(http.Send(Measurement{"o", 1, "500", "", ""}));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "ERROR Recipient answers with status 404 Not Found", "ERROR 1 results not delivered.",
                "ERROR Recipient answers with status 500 Internal Server Error", "ERROR 1 results not delivered."}));
}

TEST(HTTP, FailuresAreReportedEveryTenSecondsWithTheirCount) {
  HttpsServer server(Pki().serverCert, Pki().serverKey);
  server.Respond(
      [](const HttpsServer::Request&) { return HttpsServer::Response{503, "Service Unavailable", "", false}; });
  testing::FakeClock clock(std::chrono::system_clock::now());
  testing::RecordingLogger log;
  HTTP http(Config(HTTPMethod::kGet, server.port()), log, clock);
  // Ten failures at 0, 0.9 and so on up to 8.1 s. The first is written at once with a count of 1;
  // the other nine come within ten seconds of it and are only counted.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(http.Send(Measurement{"o", i, "1", "", ""}));
    clock.Advance(900ms);
  }
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ERROR Recipient answers with status 503 Service Unavailable",
                                                   "ERROR 1 results not delivered."}));
  // A wall clock set back by an hour does not silence the reports.
  clock.AdvanceWall(-1h);
  clock.Advance(2s);  // 10.1 s after the first message
  // The nine held back and this one make the 10 of the report. The failure after it falls into a
  // new interval and stays pending until Close.
  EXPECT_FALSE(http.Send(Measurement{"o", 11, "1", "", ""}));
  EXPECT_FALSE(http.Send(Measurement{"o", 12, "1", "", ""}));
  ASSERT_EQ(log.Lines().size(), 4u);
  EXPECT_EQ(log.Lines()[3], "ERROR 10 results not delivered.");
  // What no report has named yet is named when the sender closes, with the
  // time of the first of them.
  std::string since = common::FormatStamp(common::LocalFields(clock.Wall()));
  // The clock has not moved since the failure still pending, so the stamp taken above is that
  // failure's time.
  http.Close();
  ASSERT_EQ(log.Lines().size(), 5u);
  EXPECT_EQ(log.Lines()[4], "ERROR 1 results not delivered since " + since + ".");
  http.Close();
  EXPECT_EQ(log.Lines().size(), 5u);
}

TEST(HTTP, TheFirstDeliveryAfterFailuresWritesTheirCount) {
  HttpsServer server(Pki().serverCert, Pki().serverKey);
  // fetch_sub returns the count before the decrement: 3, 2 and 1 are refused, and from 0 downwards
  // the answer is 200. It is atomic because the server answers while the test's thread waits in
  // Send.
  std::atomic<int> refusals{3};
  server.Respond([&refusals](const HttpsServer::Request&) {
    if (refusals.fetch_sub(1) > 0) return HttpsServer::Response{503, "Service Unavailable", "", false};
    return HttpsServer::Response{200, "OK", "", false};
  });
  testing::FakeClock clock(std::chrono::system_clock::now());
  testing::RecordingLogger log;
  HTTP http(Config(HTTPMethod::kGet, server.port()), log, clock);
  EXPECT_FALSE(http.Send(Measurement{"o", 1, "1", "", ""}));  // written at once
  clock.Advance(1s);
  // The first failure is already in the log, so the pending ones start with the second, one second
  // later.
  std::string since = common::FormatStamp(common::LocalFields(clock.Wall()));
  EXPECT_FALSE(http.Send(Measurement{"o", 2, "1", "", ""}));
  EXPECT_FALSE(http.Send(Measurement{"o", 3, "1", "", ""}));
  // This success writes the two pending failures; the next one and Close then find nothing to
  // report, which keeps the log at three lines.
  EXPECT_TRUE(http.Send(Measurement{"o", 4, "1", "", ""}));
  EXPECT_TRUE(http.Send(Measurement{"o", 5, "1", "", ""}));
  http.Close();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ERROR Recipient answers with status 503 Service Unavailable",
                                                   "ERROR 1 results not delivered.",
                                                   "ERROR 2 results not delivered since " + since + "."}));
}

TEST(HTTP, RefusesCertificatesItCannotTrust) {
  struct Case {
    std::string cert, key;
  };
  const Case cases[] = {{Pki().strangerCert, Pki().strangerKey}, {Pki().otherNameCert, Pki().otherNameKey}};
  for (const Case& c : cases) {
    HttpsServer server(c.cert, c.key);
    testing::RecordingLogger log;
    testing::FakeClock clock;
    HTTP http(Config(HTTPMethod::kPost, server.port()), log, clock);
    // The handshake has to fail before any request is written, so the server records none. Only
    // the start of the cause is compared, since the rest depends on the TLS library.
    EXPECT_FALSE(http.Send(Measurement{"o", 1, "1", "", ""})) << c.cert;
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_TRUE(log.Lines()[0].starts_with("ERROR Failed send data! ")) << log.Lines()[0];
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST(HTTP, WorksOverIPv6AndIgnoresProxySettings) {
  HttpsServer server(Pki().serverCert, Pki().serverKey, "::1");
  // A proxy that does not exist: used, it would fail every request.
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  testing::RecordingLogger log;
  testing::FakeClock clock;
  HTTP http(Config(HTTPMethod::kGet, server.port(), "::1"), log, clock);
  // The result is kept and the variables are removed before the first assertion, because a failed
  // ASSERT returns from the test and would leave the proxy set for the whole process.
  bool sent = http.Send(Measurement{"o", 1, "1", "", ""});
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("ALL_PROXY");
  EXPECT_TRUE(sent) << (log.Lines().empty() ? "" : log.Lines()[0]);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].headers["host"], "[::1]:" + std::to_string(server.port()));
}

TEST(HTTP, TheHostHeaderNamesPort443Too) {
  std::unique_ptr<HttpsServer> server;
  try {
    server = std::make_unique<HttpsServer>(Pki().serverCert, Pki().serverKey, "127.0.0.1", 443);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 443 cannot be bound here (needs root and a free port)";
  }
  testing::RecordingLogger log;
  testing::FakeClock clock;
  // 443 is the https default, which HTTP clients usually leave out of the Host header, so only a
  // server on that very port can show that it is sent.
  HTTP http(Config(HTTPMethod::kPost, 443), log, clock);
  EXPECT_TRUE(http.Send(Measurement{"o", 1, "1", "", ""})) << (log.Lines().empty() ? "" : log.Lines()[0]);
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests()[0].headers["host"], "127.0.0.1:443");
}

TEST(HTTP, ARecipientThatNeverAnswersFailsAfterTenSeconds) {
  HttpsServer server(Pki().serverCert, Pki().serverKey);
  server.Respond([](const HttpsServer::Request&) { return HttpsServer::Response{200, "OK", "", true}; });
  testing::RecordingLogger log;
  HTTPConfig cfg = Config(HTTPMethod::kPost, server.port());
  cfg.user = "agent";
  cfg.password = "never-logged";
  testing::FakeClock clock;
  HTTP http(cfg, log, clock);
  // Ten seconds pass on the agent's clock once the request has arrived.
  std::jthread mover([&](std::stop_token stop) {
    while (!stop.stop_requested() && server.Requests().empty()) std::this_thread::sleep_for(5ms);
    // The wait above matters: moved earlier, the clock could pass the limit before Send begins to
    // measure it, and Send would wait on. The two steps add up to the 10000 ms of the message. As
    // mover is declared last, it is stopped and joined before the clock and server it uses are
    // destroyed.
    clock.Advance(9s);
    clock.Advance(1s);
  });
  EXPECT_FALSE(http.Send(Measurement{"o", 1, "1", "", ""}));
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0], "ERROR Failed send data! Operation timed out after 10000 milliseconds");
  EXPECT_EQ(log.Lines()[1], "ERROR 1 results not delivered.");
  EXPECT_EQ(log.Lines()[0].find("never-logged"), std::string::npos);
}

}  // namespace
}  // namespace vostrel::sender
