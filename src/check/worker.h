// The check worker of one multi-check: what every check kind's loop uses to
// measure its members, send their values and report, and the entry that
// announces the multi-check and runs the loop of its kind until the agent
// stops.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "check/step_schedule.h"
#include "common/format.h"
#include "common/health.h"
#include "common/os/clock.h"
#include "common/result_sink.h"
#include "config/model.h"

namespace vostrel::check {

class PositionStore;

// What the agent gives every check worker besides its multi-check; each
// may be null.
struct Services {
  // Where the worker counts what went wrong.
  common::AgentHealth* health = nullptr;
  // Where reading positions are kept across restarts.
  PositionStore* positions = nullptr;
};

// The worker of one multi-check, with what all check kinds share. Only its
// own thread touches it and the member checks of its multi-check.
class MultiCheckWorker {
 public:
  MultiCheckWorker(config::MultiCheck& multiCheck, common::MessageSink& logger, common::ResultSink& queue,
                   common::Clock& clock, Schedule schedule = {}, Services services = {});
  // Its members no longer count among the checks without a value.
  ~MultiCheckWorker();
  MultiCheckWorker(const MultiCheckWorker&) = delete;
  MultiCheckWorker& operator=(const MultiCheckWorker&) = delete;

  // When the next step comes; Start it when the loop begins.
  StepSchedule& schedule() { return schedule_; }

  template <class... Args>
  void Info(std::string_view format, const Args&... args) {
    logger_.Report(common::Severity::kInfo, multiCheck_.Ident, common::Format(format, args...));
  }
  template <class... Args>
  void Warn(std::string_view format, const Args&... args) {
    logger_.Report(common::Severity::kWarn, multiCheck_.Ident, common::Format(format, args...) + membersNote_);
  }
  template <class... Args>
  void Error(std::string_view format, const Args&... args) {
    logger_.Report(common::Severity::kError, multiCheck_.Ident, common::Format(format, args...) + membersNote_);
  }

  // Forgets what the members recorded; a measurement begins.
  void ResetResult();
  // Runs the line through every member's rules, or through one member's.
  void ProcessLine(std::string_view line);
  void ProcessLine(size_t member, std::string_view line);
  // What member `member` (its index in the multi-check) recorded so far.
  config::Tally& tally(size_t member) { return tallies_[member]; }
  // Sends every member's value and resets what they recorded.
  void SendResult();
  void SendDefault();
  // Hands one member's number to the queue, with its calc applied.
  void SendValue(config::Check& member, float value);

  // Ends a measurement: a member that was sent nothing or "-" counts among
  // the checks without a value until it gives one. The kinds' loops call it
  // after each measurement.
  void StepEnds();
  // This measurement could not measure (a command that could not start,
  // was killed or ended by a signal; a log file missing or refused; a
  // statistics source that failed): its members count among the failing
  // checks until a measurement succeeds, whatever they sent.
  void MeasurementFailed() { failedStep_ = true; }
  // This measurement sends nothing by design (it only records where a file
  // starts): it leaves the count as it was.
  void SendsNothingThisStep() { quietStep_ = true; }
  // The kind gave up: its members count among the failing checks until
  // `stop` is requested, which this waits for.
  void FailUntilStopped(std::stop_token stop);
  std::chrono::seconds step() const { return std::chrono::seconds(multiCheck_.Step); }

  config::MultiCheck& multiCheck() { return multiCheck_; }
  common::MessageSink& logger() { return logger_; }
  common::ResultSink& queue() { return queue_; }
  common::Clock& clock() { return clock_; }
  const Services& services() const { return services_; }

 private:
  // Records that member `i` was sent something in this measurement, and
  // whether that was a value.
  void NoteSent(size_t i, bool isValue);
  void SetWithoutValue(size_t i, bool without);
  void SetFailing(bool failing);

  config::MultiCheck& multiCheck_;
  common::MessageSink& logger_;
  common::ResultSink& queue_;
  common::Clock& clock_;
  StepSchedule schedule_;
  Services services_;
  // " (members=5,6)": added to warnings and errors, so that a grep for a
  // check's parnum finds what went wrong with it.
  std::string membersNote_;
  std::vector<config::Tally> tallies_;  // per member, of this measurement
  std::vector<bool> withoutValue_;      // per member, as counted in the health
  std::vector<bool> sent_;              // per member, in this measurement
  bool failing_ = false;                // as counted in the health
  bool quietStep_ = false;
  bool failedStep_ = false;
};

// Where a step left off. A step with much to read does it a share at a
// time and gives its thread back in between (kMore), so that the other
// steps due meanwhile run on time; it goes on right after them.
enum class StepProgress { kDone, kMore };

// One measurement of a multi-check's kind, made at each step.
class Stepper {
 public:
  virtual ~Stepper() = default;
  // Measures, or goes on with the measurement that returned kMore.
  virtual StepProgress Step(std::stop_token stop) = 0;
  // Whether the first measurement comes at the start rather than one step
  // later.
  virtual bool MeasuresAtStart() const { return true; }
  // Whether a step may wait on something outside the agent (a process, a
  // remote file system): such a multi-check keeps a thread of its own.
  virtual bool MayBlock() const { return false; }
};

// Measures with `stepper` on the calling thread until `stop` is requested
// or the schedule ends.
void RunSteps(std::stop_token stop, MultiCheckWorker& worker, Stepper& stepper);

struct FollowedFile;

// The stepper of the multi-check's kind when its steps never wait on
// anything outside the agent; null for the kinds that need a thread. A
// log-file check reads on from `followed` when given.
std::unique_ptr<Stepper> NonBlockingStepper(MultiCheckWorker& worker, std::shared_ptr<FollowedFile> followed = nullptr);

// "INFO MultiCheck-N Start multi-check with members=...": the line that
// says a worker has begun.
void ReportStart(const config::MultiCheck& multiCheck, common::MessageSink& logger);

// Runs the multi-check until `stop` is requested or its kind gives up; the
// start line first unless the caller wrote it (`reportStart` false).
void Run(std::stop_token stop, config::MultiCheck& multiCheck, common::MessageSink& logger, common::ResultSink& queue,
         common::Clock& clock, Schedule schedule = {}, Services services = {}, bool reportStart = true);

}  // namespace vostrel::check
