/*
 * Opens a PDH query over a list of counter paths, samples it and reads single values as doubles.
 * OpenPerfQuery hands the query to a PerfQuery, which owns the handle from then on; Collect must
 * run before Value, since Value reads the last sample. Failures travel as a PdhError, a status
 * with the library that can put it into words.
 */
#include "winapi/perfquery.h"

#include "common/format.h"
#include <utility>

#include "common/utf16.h"

namespace vostrel::winapi {

// Works from the end only: "No data.\r\n" loses the line feed, the carriage return and the full
// stop, while stops inside the text stay.
std::string TrimMessage(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

std::string PdhError::Error() const {
  PdhApi* lib = api;
  if (lib == nullptr) {
    // A failed load leaves lib null, and the error is then told by its number alone.
    if (auto loaded = LoadPdhApi()) lib = *loaded;
  }
  if (lib != nullptr) {
    char16_t buf[512];
    uint32_t n = lib->FormatMessageW(code, buf, 512);
    if (n > 0) {
      std::string text = TrimMessage(common::ToUtf8(std::u16string_view(buf, std::min<uint32_t>(n, 512))));
      return common::Format("PDH 0x%08X %s", code, text);
    }
  }
  return common::Format("PDH error 0x%08X", code);
}

bool IsInvalidData(const PdhError& error) {
  return error.code == kPdhCstatusInvalidData || error.code == kPdhInvalidData;
}

// The source is left with query 0, so its destructor closes nothing.
PerfQuery::PerfQuery(PerfQuery&& other) noexcept
    : api_(other.api_), query_(std::exchange(other.query_, 0)), counters_(std::move(other.counters_)) {}

PerfQuery& PerfQuery::operator=(PerfQuery&& other) noexcept {
  if (this != &other) {
    // The old query has to be closed while api_ still names the library that opened it.
    Close();
    api_ = other.api_;
    query_ = std::exchange(other.query_, 0);
    counters_ = std::move(other.counters_);
  }
  return *this;
}

common::Result<PerfQuery> OpenPerfQuery(const std::vector<std::string>& paths, PdhApi* api) {
  if (api == nullptr) {
    auto loaded = LoadPdhApi();
    if (!loaded) return std::unexpected(loaded.error());
    api = *loaded;
  }
  Handle h = 0;
  if (uint32_t s = api->PdhOpenQueryW(h); s != 0) {
    return std::unexpected(common::FormatError("PdhOpenQuery: %s", PdhError{s, api}.Error()));
  }
  // From here q owns h, so each early return below closes the query and its counters.
  PerfQuery q(*api, h);
  for (const std::string& path : paths) {
    auto wide = common::ToUtf16(path);
    if (!wide) return std::unexpected(wide.error());  // q closes itself
    Handle counter = 0;
    if (uint32_t s = api->PdhAddEnglishCounterW(h, *wide, counter); s != 0) {
      return std::unexpected(common::FormatError("counter %q: %s", path, PdhError{s, api}.Error()));
    }
    // The position in this list is the index that Value takes, so the order of paths must be kept.
    q.counters_.push_back(counter);
  }
  return q;
}

std::optional<PdhError> PerfQuery::Collect() {
  if (uint32_t s = api_->PdhCollectQueryData(query_); s != 0) return PdhError{s, api_};
  return std::nullopt;
}

std::expected<double, PdhError> PerfQuery::Value(size_t index) {
  PdhFmtCounterValue v{};
  // An index out of range throws std::out_of_range from at().
  if (uint32_t s = api_->PdhGetFormattedCounterValue(counters_.at(index), kPdhFmtDouble, v); s != 0) {
    return std::unexpected(PdhError{s, api_});
  }
  // A call that succeeds can still deliver a value that is not valid; its own status then becomes
  // the error.
  if (v.CStatus != kPdhCstatusValidData && v.CStatus != kPdhCstatusNewData) {
    return std::unexpected(PdhError{v.CStatus, api_});
  }
  return v.Value;
}

void PerfQuery::Close() {
  if (query_ != 0) api_->PdhCloseQuery(query_);
  query_ = 0;
}

std::optional<common::Error> CounterExists(const std::string& path, PdhApi* api) {
  auto q = OpenPerfQuery({path}, api);
  if (!q) return q.error();
  // One sample is enough, as no value is read. The error holds a status and the library, not the
  // query, so its text can be made after Close.
  auto collected = q->Collect();
  q->Close();
  if (collected) return common::Error(collected->Error());
  return std::nullopt;
}

}  // namespace vostrel::winapi
