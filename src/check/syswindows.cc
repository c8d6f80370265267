/*
 * Samples the performance counters of a multi-check's members several times per step and sends one
 * reduced value for each. RunSysWindows keeps one query open across steps and, while opening
 * fails, tries again at each step. Counter j belongs to member j, so the order of SubChecks must
 * not change meanwhile.
 */
#include "check/syswindows.h"

#include <algorithm>

namespace vostrel::check {

// A step of 60 gives (60 - 5) / 5 = 11 samples, 55 seconds at the default interval, which leaves
// time before the next step; a step of 5 gives 0, raised to 1.
int64_t SamplesPerStep(int64_t step) { return std::max<int64_t>(1, (step - 5) / 5); }

std::optional<winapi::PerfQuery> OpenPerfQuery(MultiCheckWorker& worker, winapi::PdhApi* api) {
  std::vector<std::string> paths;
  for (const config::Check* c : worker.multiCheck().SubChecks) paths.push_back(c->TypeValue());
  auto query = winapi::OpenPerfQuery(paths, api);
  if (!query) {
    worker.Error("Failed open performance counters. %s", query.error());
    return std::nullopt;
  }
  // The baseline that rate counters need.
  query->Collect();
  return std::move(*query);
}

bool ReadPerfStat(std::stop_token stop, MultiCheckWorker& worker, winapi::PerfQuery& query, int64_t count,
                  std::chrono::nanoseconds interval) {
  worker.ResetResult();
  // Set by the first error message, so that one measurement logs at most one however many samples
  // fail.
  bool failed = false;
  const auto& members = worker.multiCheck().SubChecks;
  for (int64_t i = 0; i < count; ++i) {
    // Waiting before each sample gives rate counters a full interval since the previous Collect.
    if (!common::Sleep(worker.clock(), stop, interval)) return false;
    if (auto err = query.Collect()) {
      if (!failed) worker.Error("Failed collect performance counters. %s", err->Error());
      worker.MeasurementFailed();
      failed = true;
      continue;
    }
    for (size_t j = 0; j < members.size(); ++j) {
      auto value = query.Value(j);
      if (value) {
        worker.tally(j).digits.Add(static_cast<float>(*value));
      } else if (!winapi::IsInvalidData(value.error()) && !failed) {
        worker.Error("Counter for check parnum=%d get no valid result. %s", members[j]->Parnum, value.error().Error());
        failed = true;
      }
    }
  }
  worker.SendResult();
  return true;
}

void RunSysWindows(std::stop_token stop, MultiCheckWorker& worker, const SysWindowsSources& sources) {
  const int64_t n = SamplesPerStep(worker.multiCheck().Step);
  std::optional<winapi::PerfQuery> query;
  do {
    if (!query) query = OpenPerfQuery(worker, sources.api);
    if (query && !ReadPerfStat(stop, worker, *query, n, sources.interval)) break;
    worker.StepEnds();
  } while (worker.schedule().WaitForNext(stop));
  // The query closes itself on the way out.
}

}  // namespace vostrel::check
