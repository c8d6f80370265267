// Where check workers hand in their values: the result queue, or a test's
// recorder. Checks see only this, not the senders behind it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vostrel::common {

// Where check workers hand in their values; safe for concurrent use.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void PutString(std::string_view objcode, int64_t parnum, std::string_view value, std::string_view parname,
                         std::string_view uom) = 0;
  virtual void PutFloat(std::string_view objcode, int64_t parnum, float value, std::string_view parname,
                        std::string_view uom) = 0;
  // Results waiting to be delivered: the longest of the senders' queues.
  virtual int64_t Waiting() const { return 0; }
};

}  // namespace vostrel::common
