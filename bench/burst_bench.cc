// A log burst of about 400 MB digested by one log-file measurement with two
// members (the largest "took <N>ms" and the count of ERROR lines), next to a
// bare loop over the same file: 64 KiB reads, line split and one
// RE2::PartialMatch with one capture per rule and line. Prints MB per
// CPU-second of both (median of five runs), their ratio and their results,
// which must agree.
//
//   vostrel_burst [--mb N] [--runs N] [--file PATH]
#include <fcntl.h>
#include <re2/re2.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "check/logfile.h"
#include "common/literal.h"
#include "common/numbers.h"
#include "config/prefilter.h"

namespace {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// About `mb` megabytes of 100-byte web-server-like lines, the same every time.
void WriteBurst(const std::string& path, size_t mb) {
  std::mt19937 rng(20261215);
  const char* methods[] = {"GET", "POST", "PUT", "HEAD"};
  const char* paths[] = {"/api/v1/items", "/static/app.js", "/login", "/api/v1/orders", "/health"};
  FILE* f = std::fopen(path.c_str(), "w");
  std::string line;
  size_t written = 0;
  while (written < mb * 1000 * 1000) {
    unsigned r = rng();
    char buf[160];
    int n;
    if (r % 25 == 0) {
      n = std::snprintf(buf, sizeof buf, "2026-12-15T02:%02u:%02u ERROR worker-%u failed to handle request id=%u",
                        r % 60, (r >> 8) % 60, r % 16, r);
    } else if (r % 10 == 1) {
      n = std::snprintf(buf, sizeof buf, "10.1.%u.%u - - %s %s/%u HTTP/1.1 200 took %ums", r % 250, (r >> 8) % 250,
                        methods[r % 4], paths[(r >> 4) % 5], r % 10000, (r >> 12) % 5000);
    } else {
      n = std::snprintf(buf, sizeof buf, "10.1.%u.%u - - %s %s/%u HTTP/1.1 %u %u bytes", r % 250, (r >> 8) % 250,
                        methods[r % 4], paths[(r >> 4) % 5], r % 10000, 200 + (r >> 20) % 3 * 100, r % 90000);
    }
    line.assign(buf, static_cast<size_t>(n));
    line.resize(99, ' ');  // 100 bytes with the line feed
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
    written += line.size();
  }
  std::fclose(f);
}

class NullLogger : public vostrel::common::MessageSink {
 public:
  void Message(std::string_view) override {}
};

class LastValues : public vostrel::common::ResultSink {
 public:
  void PutString(std::string_view, int64_t parnum, std::string_view value, std::string_view,
                 std::string_view) override {
    (parnum == 1 ? took : errors) = std::string(value);
  }
  void PutFloat(std::string_view, int64_t, float, std::string_view, std::string_view) override {}
  std::string took, errors;
};

struct Outcome {
  double seconds;
  std::string took, errors;
};

// One measurement of the agent's log-file check over the whole file.
Outcome Agent(const std::string& path) {
  using namespace vostrel;
  config::Check took, errors;
  auto regexpRule = [](const std::string& re) {
    config::Rule r;
    r.Regexp = re;
    r.pattern = std::make_shared<RE2>(re);
    r.required = config::RequiredLiteral(re);  // as validation finds it
    r.requiredRare = common::RarestByteIndex(r.required);
    r.literalOnly = !r.required.empty() && config::IsLiteralGroup(re);
    r.isRegexp = true;
    return r;
  };
  took.Parnum = 1;
  took.Type = "finde_digit";
  took.reading = vostrel::config::Reading::kReadNumbers;
  took.Group = "logfile";
  took.kind = vostrel::config::CheckGroup::kLogFile;
  took.Sendback = "max";
  took.reduction = vostrel::config::Reduction::kMax;
  took.DefaultValue = "-";
  took.Rules = {regexpRule(R"(took (\d+)ms)")};
  errors.Parnum = 2;
  errors.Type = "finde_string";
  errors.reading = vostrel::config::Reading::kCountLines;
  errors.Group = "logfile";
  errors.kind = vostrel::config::CheckGroup::kLogFile;
  errors.DefaultValue = "0";
  errors.Rules = {regexpRule("(ERROR)")};
  config::MultiCheck m;
  m.Ident = "MultiCheck-1";
  m.Group = "logfile";
  m.kind = vostrel::config::CheckGroup::kLogFile;
  m.Path = path;
  m.Step = 60;
  m.Add(took);
  m.Add(errors);
  NullLogger log;
  LastValues sink;
  check::MultiCheckWorker worker(m, log, sink, common::SystemClock());
  // One step, as the agent makes it: share after share to the end.
  check::LogFileFollower file(worker);
  // As after an earlier step that saw the file empty.
  file.state().initialized = true;
  file.state().watch.Follow(check::StatFile(path)->creation);
  double start = CpuSeconds();
  while (file.Measure() == check::LogFileFollower::Measured::kMore) {
  }
  return {CpuSeconds() - start, sink.took, sink.errors};
}

// The bare loop: 64 KiB reads, line split, one PartialMatch per rule and line.
Outcome Bare(const std::string& path) {
  RE2 tookRe(R"(took (\d+)ms)"), errorRe("(ERROR)");
  double start = CpuSeconds();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(64 * 1024);
  std::string carry;
  float maxTook = 0;
  bool anyTook = false;
  long errors = 0;
  auto line = [&](re2::StringPiece l) {
    re2::StringPiece g;
    if (RE2::PartialMatch(l, tookRe, &g)) {
      auto v = vostrel::common::ParseFloat(std::string_view(g.data(), g.size()));
      if (v && (!anyTook || *v > maxTook)) maxTook = *v;
      anyTook = anyTook || v.has_value();
    }
    if (RE2::PartialMatch(l, errorRe, &g) && !g.empty()) ++errors;
  };
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
    const char* p = buf.data();
    const char* end = p + n;
    while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
      if (carry.empty()) {
        line(re2::StringPiece(p, static_cast<size_t>(nl - p)));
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
  double seconds = CpuSeconds() - start;
  return {seconds, anyTook ? vostrel::common::FormatResult(maxTook) : "-",
          vostrel::common::FormatResult(static_cast<float>(errors))};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = 400;
  int runs = 5;
  std::string path = (std::filesystem::temp_directory_path() / "vostrel-burst.log").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--mb") mb = std::stoul(argv[i + 1]);
    if (a == "--runs") runs = std::stoi(argv[i + 1]);
    if (a == "--file") path = argv[i + 1];
  }
  WriteBurst(path, mb);
  double size = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::vector<double> agent, bare;
  Outcome a{}, b{};
  for (int i = 0; i < runs; ++i) {
    a = Agent(path);
    b = Bare(path);
    agent.push_back(size / a.seconds);
    bare.push_back(size / b.seconds);
    std::printf("run %d: agent %.0f MB/CPU-s, bare %.0f MB/CPU-s\n", i + 1, agent.back(), bare.back());
  }
  std::filesystem::remove(path);
  double ma = Median(agent), mbare = Median(bare);
  std::printf("burst of %.0f MB, median of %d runs:\n", size, runs);
  std::printf("  agent      %8.0f MB per CPU-second   max took=%s  ERROR lines=%s\n", ma, a.took.c_str(),
              a.errors.c_str());
  std::printf("  bare loop  %8.0f MB per CPU-second   max took=%s  ERROR lines=%s\n", mbare, b.took.c_str(),
              b.errors.c_str());
  std::printf("  ratio      %8.2f\n", ma / mbare);
  bool agree = a.took == b.took && a.errors == b.errors;
  std::printf("  results %s\n", agree ? "agree" : "DIFFER");
  return agree ? 0 : 1;
}
