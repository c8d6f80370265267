// Performance-counter checks: every member's counter sampled every 5
// seconds for most of each step, reduced to one value per member.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "check/worker.h"
#include "winapi/perfquery.h"

namespace vostrel::check {

struct SysWindowsSources {
  winapi::PdhApi* api = nullptr;  // the system's when null
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
};

// (step − 5) / 5 samples per measurement, at least 1.
int64_t SamplesPerStep(int64_t step);

// The open query with one counter per member, or nothing after an error
// message. Takes the baseline sample.
std::optional<winapi::PerfQuery> OpenPerfQuery(MultiCheckWorker& worker, winapi::PdhApi* api);

// One measurement: false when the agent stopped during it (nothing sent).
bool ReadPerfStat(std::stop_token stop, MultiCheckWorker& worker, winapi::PerfQuery& query, int64_t samples,
                  std::chrono::nanoseconds interval);

void RunSysWindows(std::stop_token stop, MultiCheckWorker& worker, const SysWindowsSources& sources = {});

}  // namespace vostrel::check
