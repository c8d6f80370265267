// The check runner: the body of every check worker. It announces its
// multi-check, enters the loop of the check kind and measures at each step
// until the agent stops.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/clock.h"
#include "common/format.h"
#include "common/health.h"
#include "config/model.h"
#include "sender/result.h"

namespace vostrel::check {

// When a worker measures; the default measures at every step until stopped.
struct Schedule {
  // The first step comes this long after the start when that is sooner
  // than one step.
  std::optional<std::chrono::seconds> firstStep;
  // How many steps are waited for; no limit when negative.
  int64_t steps = -1;
};

class PositionStore;

// What the agent gives every check worker besides its multi-check; each
// may be null.
struct Services {
  // Where the worker counts what went wrong.
  common::AgentHealth* health = nullptr;
  // Where reading positions are kept across restarts.
  PositionStore* positions = nullptr;
};

// The record of one check worker, with what all check kinds share. Only its
// own worker touches it and the member checks of its multi-check.
class base {
 public:
  base(config::MultiCheck& multiCheck, config::Logger& logger, sender::ResultSink& queue,
       common::Clock& clock = common::SystemClock(), Schedule schedule = {}, Services services = {});
  // Its members no longer count among the checks without a value.
  ~base();
  base(const base&) = delete;
  base& operator=(const base&) = delete;

  // True when the next step is due, false when the agent stops. Steps are
  // spaced start to start; after an overrun the next one comes at once.
  bool waitForNextStep(std::stop_token stop);

  // The same schedule for a caller that does the waiting: whether another
  // step is wanted (counting it), when it is due, and that it begins now.
  bool takeStep();
  common::SteadyTime due() const { return nextRun_; }
  void stepBegins();

  template <class... Args>
  void info(std::string_view format, const Args&... args) {
    write("INFO", common::Sprintf(format, args...));
  }
  template <class... Args>
  void warn(std::string_view format, const Args&... args) {
    write("WARN", common::Sprintf(format, args...));
  }
  template <class... Args>
  void error(std::string_view format, const Args&... args) {
    write("ERROR", common::Sprintf(format, args...));
  }

  void resetResult();
  void processLine(std::string_view line);
  void sendResult();
  void sendDefault();
  // Hands one member's number to the queue, with its calc applied.
  void sendValue(config::Check& member, float value);

  // Ends a measurement: a member that was sent nothing or "-" counts among
  // the checks without a value until it gives one. The kinds' loops call it
  // after each measurement.
  void stepEnds();
  // This measurement sends nothing by design (it only records where a file
  // starts): it leaves the count as it was.
  void sendsNothingThisStep() { quietStep_ = true; }
  std::chrono::seconds step() const { return std::chrono::seconds(multiCheck_.Step); }

  config::MultiCheck& multiCheck() { return multiCheck_; }
  config::Logger& logger() { return logger_; }
  sender::ResultSink& queue() { return queue_; }
  common::Clock& clock() { return clock_; }
  const Services& services() const { return services_; }

  // Starts the schedule: the first step is due one step from now.
  void start();

 private:
  void write(std::string_view severity, const std::string& text);
  // Records that member `i` was sent something in this measurement, and
  // whether that was a value.
  void noteSent(size_t i, bool isValue);
  void setWithoutValue(size_t i, bool without);

  config::MultiCheck& multiCheck_;
  config::Logger& logger_;
  sender::ResultSink& queue_;
  common::Clock& clock_;
  common::SteadyTime nextRun_{};
  Schedule schedule_;
  Services services_;
  std::vector<bool> withoutValue_;  // per member, as counted in the health
  std::vector<bool> sent_;          // per member, in this measurement
  bool quietStep_ = false;
};

// One measurement of a multi-check's kind, made at each step.
class Stepper {
 public:
  virtual ~Stepper() = default;
  virtual void step(std::stop_token stop) = 0;
  // Whether the first measurement comes at the start rather than one step
  // later.
  virtual bool measuresAtStart() const { return true; }
  // Whether a step may wait on something outside the agent (a process, a
  // remote file system): such a multi-check keeps a thread of its own.
  virtual bool mayBlock() const { return false; }
};

// Measures with `stepper` on the calling thread until `stop` is requested
// or the schedule ends.
void RunSteps(std::stop_token stop, base& b, Stepper& stepper);

struct FollowedFile;

// The stepper of the multi-check's kind when its steps never wait on
// anything outside the agent; null for the kinds that need a thread. A
// log-file check reads on from `followed` when given.
std::unique_ptr<Stepper> NonBlockingStepper(base& b, std::shared_ptr<FollowedFile> followed = nullptr);

// Runs the multi-check until `stop` is requested or its kind gives up.
void Run(std::stop_token stop, config::MultiCheck& multiCheck, config::Logger& logger, sender::ResultSink& queue,
         common::Clock& clock = common::SystemClock(), Schedule schedule = {}, Services services = {});

}  // namespace vostrel::check
