// A result sink that keeps what the checks hand in.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "common/result_sink.h"
#include "sender/result.h"

namespace vostrel::testing {

class RecordingSink : public common::ResultSink {
 public:
  void PutString(std::string_view objcode, int64_t parnum, std::string_view value, std::string_view parname,
                 std::string_view uom) override {
    {
      std::lock_guard lock(mu_);
      results_.push_back({std::string(objcode), parnum, std::string(value), std::string(parname), std::string(uom)});
    }
    if (onPut) onPut();
  }
  // Called after each value is kept, on the thread that handed it in.
  std::function<void()> onPut;
  void PutFloat(std::string_view objcode, int64_t parnum, float value, std::string_view parname,
                std::string_view uom) override {
    PutString(objcode, parnum, common::FormatResult(value), parname, uom);
  }
  std::vector<sender::Measurement> Results() {
    std::lock_guard lock(mu_);
    return results_;
  }
  // "parnum=value" of every result, in order.
  std::vector<std::string> Values() {
    std::vector<std::string> out;
    for (const auto& r : Results()) out.push_back(std::to_string(r.parnum) + "=" + r.value);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<sender::Measurement> results_;
};

}  // namespace vostrel::testing
