// MB per second of appended log lines digested by one log-file measurement
// with a regex rule, next to reading the same bytes and running the same
// RE2 match without the agent.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "check/logfile.h"
#include "common/numbers.h"

namespace {

constexpr size_t kBurst = 64 << 20;

std::string Burst() {
  std::mt19937 rng(42);
  std::string out;
  out.reserve(kBurst + 200);
  while (out.size() < kBurst) {
    unsigned r = rng();
    out += "10.0.0." + std::to_string(r % 255) + " - - [15/Dec/2026:02:11:" + std::to_string(10 + r % 50) +
           "] \"GET /api/v1/items/" + std::to_string(r % 10000) + " HTTP/1.1\" 200 " + std::to_string(r % 5000);
    if (r % 10 == 0) out += " took " + std::to_string(r % 900) + "ms";
    out += "\n";
  }
  return out;
}

class NullLogger : public vostrel::common::MessageSink {
 public:
  void Message(std::string_view) override {}
};
class NullSink : public vostrel::common::ResultSink {
 public:
  void PutString(std::string_view, int64_t, std::string_view v, std::string_view, std::string_view) override {
    last = std::string(v);
  }
  void PutFloat(std::string_view, int64_t, float, std::string_view, std::string_view) override {}
  std::string last;
};

struct Fixture {
  Fixture() : path(std::filesystem::temp_directory_path() / ("vostrel-bench-" + std::to_string(getpid()) + ".log")) {
    data = Burst();
  }
  ~Fixture() { std::filesystem::remove(path); }
  void Fill() {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (size_t off = 0; off < data.size();)
      off += static_cast<size_t>(pwrite(fd, data.data() + off, data.size() - off, static_cast<off_t>(off)));
    close(fd);
  }
  std::string path;
  std::string data;
};

// A multi-check following `path` with one member that matches "took N ms".
struct Following {
  Following(const std::string& path, const char* type) {
    check.Parnum = 1;
    check.Type = type;
    check.reading = std::string_view(type) == "finde_digit" ? vostrel::config::Reading::kReadNumbers
                                                            : vostrel::config::Reading::kCountLines;
    check.Group = "logfile";
    check.kind = vostrel::config::CheckGroup::kLogFile;
    vostrel::config::Rule rule;
    rule.pattern = std::make_shared<RE2>(R"(took (\d+)ms)");
    rule.isRegexp = true;
    check.Rules = {rule};
    multi.Ident = "MultiCheck-1";
    multi.Group = "logfile";
    multi.kind = vostrel::config::CheckGroup::kLogFile;
    multi.Path = path;
    multi.Step = 60;
    multi.Add(check);
  }
  vostrel::config::Check check;
  vostrel::config::MultiCheck multi;
};

void BM_LogfileDigest_agent(benchmark::State& state) {
  Fixture f;
  Following w(f.path, "finde_digit");
  w.check.Sendback = "max";
  w.check.reduction = vostrel::config::Reduction::kMax;
  NullLogger log;
  NullSink sink;
  vostrel::check::MultiCheckWorker worker(w.multi, log, sink, vostrel::common::SystemClock());
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(f.path);
    {
      int fd = open(f.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      close(fd);
    }
    vostrel::check::LogFileFollower file(worker);
    file.Measure();  // records the end: 0
    f.Fill();
    state.ResumeTiming();
    // One step, share after share, as the agent makes it.
    while (file.Measure() == vostrel::check::LogFileFollower::Measured::kMore) {
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.data.size()));
  state.SetLabel("max=" + sink.last);
}
BENCHMARK(BM_LogfileDigest_agent)->Name("LogfileDigest/agent")->Unit(benchmark::kMillisecond);

void BM_LogfileDigest_bare(benchmark::State& state) {
  Fixture f;
  f.Fill();
  RE2 re(R"(took (\d+)ms)");
  float max = 0;
  for (auto _ : state) {
    // The same freshly written file as the agent gets.
    state.PauseTiming();
    f.Fill();
    state.ResumeTiming();
    int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(64 * 1024);
    std::string carry;
    max = 0;
    off_t at = 0;
    auto line = [&](std::string_view l) {
      re2::StringPiece g;
      if (RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), re, &g)) {
        if (auto v = vostrel::common::ParseFloat(std::string_view(g.data(), g.size())); v && *v > max) max = *v;
      }
    };
    for (ssize_t n; (n = pread(fd, buf.data(), buf.size(), at)) > 0; at += n) {
      const char* p = buf.data();
      const char* end = p + n;
      while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
        if (carry.empty()) {
          line(std::string_view(p, static_cast<size_t>(nl - p)));
        } else {
          carry.append(p, static_cast<size_t>(nl - p));
          line(carry);
          carry.clear();
        }
        p = nl + 1;
      }
      carry.append(p, static_cast<size_t>(end - p));
    }
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.data.size()));
  state.SetLabel("max=" + vostrel::common::FormatResult(max));
}
BENCHMARK(BM_LogfileDigest_bare)->Name("LogfileDigest/bare")->Unit(benchmark::kMillisecond);

// One step of a followed file that grew by one line: the fixed cost of a
// measurement, which includes telling a hidden truncation by the 64 bytes
// before the position (read once to compare, once to remember). The
// "bare" side does the same step's system work without that check: fstat
// and one read of the new bytes. Their difference is what the check adds
// per step, whatever the size of the burst.
void BM_LogfileStep_agent(benchmark::State& state) {
  Fixture f;
  f.data.resize(1 << 20);
  f.Fill();
  Following w(f.path, "finde_string");
  w.check.DefaultValue = "0";
  NullLogger log;
  NullSink sink;
  vostrel::check::MultiCheckWorker worker(w.multi, log, sink, vostrel::common::SystemClock());
  vostrel::check::LogFileFollower file(worker);
  file.Measure();
  int out = open(f.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const std::string line = "10.0.0.1 - - [15/Dec/2026:02:11:12] \"GET /api HTTP/1.1\" 200 12 took 31ms\n";
  for (auto _ : state) {
    state.PauseTiming();
    benchmark::DoNotOptimize(write(out, line.data(), line.size()));
    state.ResumeTiming();
    file.Measure();
  }
  close(out);
  state.SetLabel("count=" + sink.last);
}
BENCHMARK(BM_LogfileStep_agent)->Name("LogfileStep/agent")->Unit(benchmark::kMicrosecond);

void BM_LogfileStep_bare(benchmark::State& state) {
  Fixture f;
  f.data.resize(1 << 20);
  f.Fill();
  int in = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(f.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const std::string line = "10.0.0.1 - - [15/Dec/2026:02:11:12] \"GET /api HTTP/1.1\" 200 12 took 31ms\n";
  off_t at = static_cast<off_t>(f.data.size());
  RE2 re(R"(took (\d+)ms)");
  char buf[4096];
  for (auto _ : state) {
    state.PauseTiming();
    benchmark::DoNotOptimize(write(out, line.data(), line.size()));
    state.ResumeTiming();
    struct stat st;
    fstat(in, &st);
    ssize_t n = pread(in, buf, static_cast<size_t>(st.st_size - at), at);
    at += n;
    benchmark::DoNotOptimize(RE2::PartialMatch(re2::StringPiece(buf, static_cast<size_t>(n)), re));
  }
  close(in);
  close(out);
}
BENCHMARK(BM_LogfileStep_bare)->Name("LogfileStep/bare")->Unit(benchmark::kMicrosecond);

}  // namespace
