// Windows performance counters: one query over a list of counter paths,
// sampled on demand.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "winapi/pdh_api.h"

namespace vostrel::winapi {

// A status code of the library, as an error.
struct PdhError {
  uint32_t code = 0;
  PdhApi* api = nullptr;  // for the message text; the system's when null

  // "PDH 0x%08X <system message>" or "PDH error 0x%08X" without one.
  std::string Error() const;
};

// True only for a bare PdhError that says the counter has no valid data yet.
bool IsInvalidData(const PdhError& error);
inline bool IsInvalidData(const common::Error&) { return false; }

// Used by one worker. Closed on Close (any number of times) and on
// destruction.
class PerfQuery {
 public:
  PerfQuery(PerfQuery&& other) noexcept;
  PerfQuery& operator=(PerfQuery&& other) noexcept;
  ~PerfQuery() { Close(); }

  // Takes one sample of every counter.
  std::optional<PdhError> Collect();
  // The value of counter `index` as of the last sample.
  std::expected<double, PdhError> Value(size_t index);
  void Close();

  bool open() const { return query_ != 0; }

 private:
  PerfQuery(PdhApi& api, Handle query) : api_(&api), query_(query) {}
  PdhApi* api_;
  Handle query_;
  std::vector<Handle> counters_;

  friend common::Result<PerfQuery> OpenPerfQuery(const std::vector<std::string>& paths, PdhApi* api);
};

// Opens a query with one counter per path, in order; no sample is taken.
common::Result<PerfQuery> OpenPerfQuery(const std::vector<std::string>& paths, PdhApi* api = nullptr);

// Absent when the path can be added to a query and collected.
std::optional<common::Error> CounterExists(const std::string& path, PdhApi* api = nullptr);

// The message without line feeds, carriage returns, blanks and full stops at
// its end.
std::string TrimMessage(std::string text);

}  // namespace vostrel::winapi
