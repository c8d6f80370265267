// Runs the benchmarks and, for every pair named "<what>/agent" and
// "<what>/bare", prints how the agent's path compares with the bare loop of
// the same system calls: the cost ratio (agent time / bare time; lower is
// better) and the rate ratio (bare time / agent time; the agent's share of
// the bare rate).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      std::string name = r.benchmark_name();
      // Wall time: delivery runs on threads of its own.
      double perIteration = r.GetAdjustedRealTime();
      if (name.ends_with("/real_time")) name.resize(name.size() - 10);
      size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      std::string what = name.substr(0, slash), side = name.substr(slash + 1);
      if (side == "agent") agent_[what] = perIteration;
      if (side == "bare") bare_[what] = perIteration;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [what, agent] : agent_) {
      auto bare = bare_.find(what);
      if (bare == bare_.end() || agent <= 0) continue;
      std::printf("%-40s cost ratio agent/bare %.3f   agent reaches %.1f %% of the bare rate\n", what.c_str(),
                  agent / bare->second, 100.0 * bare->second / agent);
    }
  }

 private:
  std::map<std::string, double> agent_, bare_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
