// The spool: what a large backlog costs the running agent in memory, and
// how fast a backlog drains to a local HTTPS recipient, one value a request
// and in batches, and what keeping every value on disk before it is sent
// costs while the recipient takes everything.
//
//   ./build/bench/vostrel_bench --benchmark_filter=Spool
//
// BM_SpoolFootprint/1024 writes a 1 GiB spool to /tmp first (not timed).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/os/directory.h"
#include "sender/http.h"
#include "sender/spool.h"
#include "sender/spool_record.h"
#include "support/https_server.h"

namespace {

using vostrel::sender::Measurement;

class NullLogger : public vostrel::common::MessageSink {
 public:
  void Message(std::string_view) override {}
};

int64_t ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return 0;
}

// A spool directory of `values` values, written as the agent writes it but
// in large pieces.
std::string MakeSpool(int64_t values) {
  std::string dir = std::filesystem::temp_directory_path() / ("vostrel-spool-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  constexpr int64_t kSegment = 4 << 20;
  std::ofstream out;
  int64_t size = 0;
  std::string chunk;
  for (int64_t seq = 1; seq <= values; ++seq) {
    if (!out.is_open() || size >= kSegment) {
      if (out.is_open()) out << chunk, chunk.clear(), out.close();
      std::string digits = std::to_string(seq);
      out.open(dir + "/segment-" + std::string(20 - digits.size(), '0') + digits + ".spool", std::ios::binary);
      chunk = std::string(vostrel::sender::Spool::kHeader);
      size = static_cast<int64_t>(chunk.size());
    }
    std::string record = vostrel::sender::EncodeRecord(
        static_cast<uint64_t>(seq),
        Measurement{"bench-host-0001", seq % 1024, "12.50", "", "", 1765000000 + seq / 100});
    size += static_cast<int64_t>(record.size());
    chunk += record;
  }
  out << chunk;
  return dir;
}

std::unique_ptr<vostrel::sender::Spool> OpenSpool(const std::string& dir) {
  vostrel::sender::SpoolLimits limits;
  limits.maxBytes = int64_t{4} << 30;
  limits.maxAge = std::chrono::hours(24 * 366 * 100);
  auto opened = vostrel::sender::Spool::Open(*vostrel::common::Directory::Open(dir, "spool"), limits);
  return opened ? std::move(*opened) : nullptr;
}

// What the process holds while it opens a spool of Arg MiB and drains
// 100,000 of its values: memory does not grow with the backlog.
void BM_SpoolFootprint(benchmark::State& state) {
  const int64_t values = state.range(0) * (int64_t{1} << 20) / 62;
  const std::string dir = MakeSpool(values);
  for (auto _ : state) {
    const int64_t before = ResidentKiB();
    auto spool = OpenSpool(dir);
    if (!spool) {
      state.SkipWithError("the spool did not open");
      break;
    }
    const int64_t opened = ResidentKiB();
    int64_t drained = 0;
    while (drained < 100000) {
      auto batch = spool->Peek(100, 1765000000);
      if (!batch || batch->empty()) break;
      drained += static_cast<int64_t>(batch->size());
      (void)spool->Consume(batch->size());
    }
    state.counters["values_kept"] = static_cast<double>(spool->waiting() + drained);
    state.counters["rss_growth_at_open_KiB"] = static_cast<double>(opened - before);
    state.counters["rss_growth_after_drain_KiB"] = static_cast<double>(ResidentKiB() - before);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpoolFootprint)->Arg(64)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 kept values to a local HTTPS recipient, Arg values a request.
void BM_SpoolDrain(benchmark::State& state) {
  vostrel::testing::HttpsServer server(vostrel::testing::Pki().serverCert, vostrel::testing::Pki().serverKey);
  server.Respond([](const vostrel::testing::HttpsServer::Request&) {
    return vostrel::testing::HttpsServer::Response{204, "No Content", "", false};
  });
  NullLogger log;
  vostrel::sender::HTTPConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = server.port();
  cfg.caFile = vostrel::testing::Pki().caFile;
  cfg.sendTime = true;
  vostrel::sender::HTTP http(cfg, log, vostrel::common::SystemClock());
  const auto batch = static_cast<size_t>(state.range(0));
  constexpr int64_t kValues = 100000;
  const std::string dir = MakeSpool(kValues);
  for (auto _ : state) {
    auto spool = OpenSpool(dir);
    int64_t sent = 0;
    while (auto peeked = spool->Peek(batch, 1765000000)) {
      if (peeked->empty()) break;
      std::vector<Measurement> values;
      for (auto& s : *peeked) values.push_back(std::move(s.value));
      if (http.Offer(values).outcome != vostrel::sender::Outcome::kDelivered) {
        state.SkipWithError("a request failed");
        break;
      }
      (void)spool->Consume(values.size());
      sent += static_cast<int64_t>(values.size());
    }
    state.counters["values"] = static_cast<double>(sent);
    state.counters["values_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpoolDrain)
    ->Arg(1)
    ->Arg(100)
    ->ArgNames({"batch"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The cost of the write-ahead while the recipient is up: each value's
// record written as it is measured, and the position replaced after each
// request of Arg values.
void BM_SpoolWriteAhead(benchmark::State& state) {
  const std::string dir = MakeSpool(0);
  auto spool = OpenSpool(dir);
  const auto batch = static_cast<size_t>(state.range(0));
  std::vector<uint64_t> seqs;
  const Measurement value{"bench-host-0001", 17, "12.50", "", "", 1765000000};
  for (auto _ : state) {
    auto seq = spool->Append(value);
    if (!seq) {
      state.SkipWithError("the spool could not keep a value");
      break;
    }
    seqs.push_back(*seq);
    if (seqs.size() == batch) {
      (void)spool->Done(seqs);
      seqs.clear();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_kept"] = static_cast<double>(spool->bytes());
  spool.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpoolWriteAhead)->Arg(1)->Arg(100)->ArgNames({"batch"})->Unit(benchmark::kMicrosecond);

}  // namespace
