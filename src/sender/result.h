// One value to deliver and the interface of the senders that deliver it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vostrel::sender {

struct Measurement {
  std::string objcode;
  int64_t parnum = 0;
  std::string value;  // never empty, decimal point instead of comma
  std::string parname;
  std::string uom;
  // When it was handed to the queue: the Unix second its data-log line is
  // stamped with.
  int64_t time = 0;
  // Its sequence number in the spool while it is kept there too; 0: only
  // in memory.
  uint64_t spoolSeq = 0;
};

// The value as it is logged and delivered: "-" for an empty value, a
// decimal point for every comma.
std::string NormaliseValue(std::string_view value);

// The data-log line of a result: "<parnum> <parname> <value> <uom>".
std::string DataLine(int64_t parnum, std::string_view parname, std::string_view value, std::string_view uom);

class Sender {
 public:
  virtual ~Sender() = default;
  // Releases what the sender holds; a later Send opens it again.
  virtual void Close() = 0;
  // "UDP", "HTTP-GET" or "HTTP-POST".
  virtual std::string_view Name() const = 0;
  // Delivers one result; false when it was not delivered. A sender writes
  // its own failures to the message log and never retries. Called by one
  // thread at a time; Close may overlap it.
  virtual bool Send(const Measurement& result) = 0;
  // Gives up the delivery in progress, if any, and every later one: the
  // queue calls it when the program ends before the senders are done.
  virtual void Cancel() {}
};

// What one request of a sender that is asked again came to.
enum class Outcome {
  kDelivered,
  kRefused,  // the recipient will never take these values (400, 413, 415, 422)
  kFailed,   // not taken now: ask again later
};

struct Attempt {
  Outcome outcome = Outcome::kFailed;
  // The recipient asks for fewer requests (429, 503).
  bool slowDown = false;
  // How long it asks to be left alone (Retry-After), when it says.
  std::optional<std::chrono::seconds> retryAfter;
  std::string status;  // "400 Bad Request", for a refusal
};

// A sender for a delivery that keeps what failed and asks again: it reports
// its failures at most once per 10 seconds and counts nothing as lost.
class RetryingSender {
 public:
  virtual ~RetryingSender() = default;
  // One request with `values`; more than one only when TakesBatches.
  virtual Attempt Offer(std::span<const Measurement> values) = 0;
  virtual bool TakesBatches() const = 0;
};

}  // namespace vostrel::sender
