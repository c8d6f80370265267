// Lines per second through the line rules next to the bare RE2 match or
// split on the same lines, and the cost of one command-check step next to a
// bare spawn-and-wait of the same program.
#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "check/command.h"
#include "config/model.h"
#include "sender/result.h"

// Each agent benchmark here has a bare twin that does comparable work without the agent's classes,
// so the pair shows what the agent adds. The line benchmarks pass the same 1000 generated lines to
// Check::ProcessLine, which is given a Tally, or to a hand-written loop, and report lines as
// items. The command pair runs /bin/true through MeasureCommand or through posix_spawn and
// waitpid. environ is declared by hand, as POSIX asks, because the bare spawn passes it on.
extern char** environ;

namespace {

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    // With i = 120 this gives second 30 and "took 23ms"; 10 + i % 50 stays within 10 to 59, so the
    // second has two digits. Split at spaces, the took value is field 7 counted from 0.
    lines.push_back("2026-12-15 02:11:" + std::to_string(10 + i % 50) + " host app[123]: request " + std::to_string(i) +
                    " took " + std::to_string(i % 97) + "ms status=200");
  }
  return lines;
}

class NullLogger : public vostrel::common::MessageSink {
 public:
  void Message(std::string_view) override {}
};

vostrel::config::Check NumericCheck(vostrel::config::Rule rule) {
  vostrel::config::Check c;
  c.Parnum = 1;
  c.Type = "finde_digit";
  c.reading = vostrel::config::Reading::kReadNumbers;
  c.Group = "logfile";
  c.kind = vostrel::config::CheckGroup::kLogFile;
  c.Sendback = "max";
  c.reduction = vostrel::config::Reduction::kMax;
  c.Rules = {std::move(rule)};
  return c;
}

void BM_RegexRule_agent(benchmark::State& state) {
  auto lines = Lines();
  vostrel::config::Rule rule;
  rule.pattern = std::make_shared<RE2>(R"(took (\d+)ms)");
  rule.isRegexp = true;
  auto check = NumericCheck(rule);
  vostrel::config::Tally checkTally;
  NullLogger log;
  for (auto _ : state) {
    for (const auto& l : lines) check.ProcessLine(l, checkTally, log);
    // Reset after each pass and within the timed work, just as the bare loop clears its vector.
    checkTally.Reset();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_RegexRule_agent)->Name("RegexRule/agent");

void BM_RegexRule_bare(benchmark::State& state) {
  auto lines = Lines();
  RE2 re(R"(took (\d+)ms)");
  std::vector<float> found;
  for (auto _ : state) {
    for (const auto& l : lines) {
      re2::StringPiece group;
      // The group points into l, so its digits are copied to a string for std::stof; \d+ matches
      // at least one digit, so stof does not throw for lack of a number.
      if (RE2::PartialMatch(l, re, &group)) found.push_back(std::stof(std::string(group.data(), group.size())));
    }
    found.clear();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_RegexRule_bare)->Name("RegexRule/bare");

void BM_ColumnRule_agent(benchmark::State& state) {
  auto lines = Lines();
  vostrel::config::Rule rule;
  rule.Delimiter = " ";
  rule.Column = 7;
  auto check = NumericCheck(rule);
  vostrel::config::Tally checkTally;
  // Overrides the numeric reading set by NumericCheck, because the bare twin counts lines; Type
  // and reading change together so that they agree.
  check.Type = "finde_string";
  check.reading = vostrel::config::Reading::kCountLines;
  NullLogger log;
  for (auto _ : state) {
    for (const auto& l : lines) check.ProcessLine(l, checkTally, log);
    benchmark::DoNotOptimize(checkTally.found);
    checkTally.Reset();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ColumnRule_agent)->Name("ColumnRule/agent");

void BM_ColumnRule_bare(benchmark::State& state) {
  auto lines = Lines();
  int64_t found = 0;
  for (auto _ : state) {
    for (const auto& l : lines) {
      std::string_view rest = l;
      // Each turn drops one field and its space, so after seven turns rest begins at the eighth
      // field, such as "23ms status=200". A line with too few spaces leaves rest empty and is not
      // counted.
      for (int i = 0; i < 7 && !rest.empty(); ++i) {
        size_t hit = rest.find(' ');
        rest = hit == std::string_view::npos ? std::string_view() : rest.substr(hit + 1);
      }
      if (!rest.substr(0, rest.find(' ')).empty()) ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ColumnRule_bare)->Name("ColumnRule/bare");

class NullSink : public vostrel::common::ResultSink {
 public:
  void PutString(std::string_view, int64_t, std::string_view, std::string_view, std::string_view) override {}
  void PutFloat(std::string_view, int64_t, float, std::string_view, std::string_view) override {}
};

void BM_CommandStep_agent(benchmark::State& state) {
  vostrel::config::Check c;
  c.Parnum = 1;
  c.Type = "finde_string";
  c.reading = vostrel::config::Reading::kCountLines;
  vostrel::config::MultiCheck m;
  m.Ident = "MultiCheck-1";
  m.Group = "command";
  m.kind = vostrel::config::CheckGroup::kCommand;
  m.Execute = "/bin/true";
  m.Timeout = 10;
  m.Step = 60;
  m.Add(c);
  NullLogger log;
  NullSink sink;
  // Built once outside the loop, so its setup is not timed.
  vostrel::check::MultiCheckWorker worker(m, log, sink, vostrel::common::SystemClock());
  for (auto _ : state) vostrel::check::MeasureCommand({}, worker);
}
// Wall time, because the child's work and the wait for it are not CPU time of this thread.
BENCHMARK(BM_CommandStep_agent)->Name("CommandStep/agent")->UseRealTime();

void BM_CommandStep_bare(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    pid_t pid;
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    int status;
    // Reaps the child, so a pass covers its whole life and no zombies pile up over the iterations.
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_CommandStep_bare)->Name("CommandStep/bare")->UseRealTime();

}  // namespace
