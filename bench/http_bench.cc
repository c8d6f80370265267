// Requests per second over one kept-alive connection to a local HTTPS
// server.
#include <benchmark/benchmark.h>

#include "sender/http.h"
#include "support/https_server.h"

namespace {

// Times HTTP::Send against a local HTTPS server that answers 204 to each request. The client is
// given the CA file of the same test PKI that supplies the server's certificate and key. Both ends
// are created before the timed loop and outlive it, so one connection can serve all iterations.
class NullLogger : public vostrel::common::MessageSink {
 public:
  void Message(std::string_view) override {}
};

void BM_HttpPost(benchmark::State& state) {
  vostrel::testing::HttpsServer server(vostrel::testing::Pki().serverCert, vostrel::testing::Pki().serverKey);
  server.Respond([](const vostrel::testing::HttpsServer::Request&) {
    return vostrel::testing::HttpsServer::Response{204, "No Content", "", false};
  });
  NullLogger log;
  vostrel::sender::HTTPConfig cfg;
  // Arg 1 selects GET and Arg 0 POST.
  cfg.method = state.range(0) == 1 ? vostrel::sender::HTTPMethod::kGet : vostrel::sender::HTTPMethod::kPost;
  cfg.host = "127.0.0.1";
  cfg.port = server.port();
  cfg.caFile = vostrel::testing::Pki().caFile;
  vostrel::sender::HTTP http(cfg, log, vostrel::common::SystemClock());
  int64_t failed = 0;
  for (auto _ : state) {
    if (!http.Send(vostrel::sender::Measurement{"bench-host-0001", 101, "12.50", "load", "ms"})) ++failed;
  }
  // A count other than one means that a reconnect, or no connection at all, would distort the
  // rate.
  if (failed > 0 || server.Connections() != 1) state.SkipWithError("requests failed or the connection was not kept");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpPost)->Arg(0)->Arg(1)->ArgNames({"get"})->UseRealTime();

}  // namespace
