/*
 * Runs each multi-check for a single step with the scheduler of a normal run and judges every
 * check by what came back. Settings and their warnings are logged first, then the jobs run side by
 * side, each writing to a Recorder of its own that passes lines on to the log and remembers values
 * and problems. EndedJobs holds the main thread until the started jobs are through or a stop is
 * requested. Only after the jobs are gone are the recorders read, the checks counted and the exit
 * code chosen.
 */
#include "cmd/test_mode.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "check/placeholder.h"
#include "check/scheduler.h"
#include "cmd/exit_codes.h"
#include "common/format.h"
#include "common/numbers.h"
#include "common/os/file.h"
#include "common/stop_wait.h"
#include "sender/result.h"

namespace vostrel::cmd {
namespace {

// What one multi-check did in its one step: its messages go on to the log,
// and any warning or error among them counts as a problem; its values are
// shown as data-log lines.
class Recorder final : public common::MessageSink, public common::ResultSink {
 public:
  Recorder(config::MultiCheck& m, logger::Logger& log) : log_(log) {
    // Every expected number is entered up front as "no value yet", so a result for a number
    // outside this multi-check is dropped and hasValue finds an entry for each of its checks.
    for (const config::Check* c : m.SubChecks) values_.emplace(c->Parnum, false);
  }

  void Message(std::string_view text) override { log_.Message(text); }
  void Report(common::Severity severity, std::string_view source, std::string_view text) override {
    if (severity != common::Severity::kInfo) {
      std::lock_guard lock(mu_);
      problem_ = true;
    }
    log_.Report(severity, source, text);
  }

  void PutString(std::string_view, int64_t parnum, std::string_view value, std::string_view parname,
                 std::string_view uom) override {
    {
      std::lock_guard lock(mu_);
      auto found = values_.find(parnum);
      // Only the first value of each check: a kind that measures at once
      // and again after the first step would show two.
      if (found == values_.end() || found->second) return;
      found->second = true;
    }
    // Written after the lock is released, so that a slow log does not hold up other callers; the
    // flag set above already keeps a second value out.
    log_.Data(sender::DataLine(parnum, parname, sender::NormaliseValue(value), uom));
  }
  void PutFloat(std::string_view objcode, int64_t parnum, float value, std::string_view parname,
                std::string_view uom) override {
    // Goes through PutString so that the first-value rule covers numbers and texts alike.
    PutString(objcode, parnum, common::FormatResult(value), parname, uom);
  }

  bool problem() const { return problem_; }
  // Reads without the lock, as problem() does: call both only once the jobs have ended. A number
  // that is not in the multi-check makes at() throw.
  bool hasValue(int64_t parnum) const { return values_.at(parnum); }

 private:
  logger::Logger& log_;
  std::mutex mu_;
  std::map<int64_t, bool> values_;
  bool problem_ = false;
};

// Counts the jobs whose one step is over.
class EndedJobs {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++ended_;
    cv_.notify_all();
  }
  // Until `count` jobs have ended, or the agent stops.
  void Await(std::stop_token stop, size_t count) {
    std::unique_lock lock(mu_);
    // Tests the count rather than waiting for a notification, so jobs that ended before this call
    // are not missed.
    common::WaitOrStop(cv_, lock, stop, [&] { return ended_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  size_t ended_ = 0;
};

void ShowFollowedFile(const config::MultiCheck& m, logger::Logger& log, common::Clock& clock) {
  // The placeholders are filled in for the current wall time, so the file named is the one that
  // applies now.
  std::string path = check::ReplacePlaceholders(m.Path, check::DetectPlaceholders(m.Path), clock.Wall());
  auto st = common::StatPath(path);
  if (st && st->exists && st->regular) {
    log.Message(common::Format("INFO Test %s follows %s, now %d bytes: lines added from here on are measured.", m.Ident,
                               path, st->size));
  }
}

}  // namespace

int RunTest(std::stop_token stop, config::Agent& agent, logger::Logger& log, common::Clock& clock,
            const TestSettings& settings) {
  std::set<const config::Check*> warned;
  for (const config::MultiCheck& m : agent.MultiChecks) {
    for (const config::Check* c : m.SubChecks) {
      log.Message(DescribeSettings(*c, m));
      for (const std::string& warning : PreflightWarnings(*c, settings.mountPoint)) {
        log.Message(warning);
        warned.insert(c);
      }
    }
  }

  // A trial delivers nothing: the agent's own values count from its start.
  common::AgentHealth health;
  health.lastSent = clock.Steady().time_since_epoch().count();
  // One per multi-check, in the same order, so index i finds both. They are declared outside the
  // block below because the jobs write to them until they end.
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (config::MultiCheck& m : agent.MultiChecks) recorders.push_back(std::make_unique<Recorder>(m, log));
  bool started = true;
  {
    // The scheduler of a run, with one step per multi-check, a second after
    // its start.
    EndedJobs ended;
    check::Scheduler scheduler(clock, 2, check::Services{&health, settings.positions});
    // Declared after `ended` and the scheduler, so destroyed before them: the jobs are joined
    // while the counter their callback uses still exists.
    std::vector<std::unique_ptr<check::Job>> jobs;
    for (size_t i = 0; i < agent.MultiChecks.size(); ++i) {
      config::MultiCheck& m = agent.MultiChecks[i];
      if (m.kind == config::CheckGroup::kLogFile) ShowFollowedFile(m, log, clock);
      try {
        // The same recorder takes both messages and results, which ties a reported problem to the
        // values of that worker.
        jobs.push_back(scheduler.Start(m, *recorders[i], *recorders[i], check::Schedule{std::chrono::seconds(1), 1},
                                       nullptr, [&ended] { ended.Add(); }));
      } catch (const std::system_error& e) {
        log.Message(common::Format("ERROR Main Failed start worker %d of %d: %s.", static_cast<int64_t>(i + 1),
                                   static_cast<int64_t>(agent.MultiChecks.size()), e.what()));
        // The jobs already started still finish their step; checks of the others are then listed
        // as having given no value.
        started = false;
        break;
      }
    }
    // Waits for the jobs that started, not for all multi-checks: if the third of five fails to
    // start, the count is 2, and waiting for 5 would last until a stop.
    ended.Await(stop, jobs.size());
    for (auto& job : jobs) job->RequestStop();
  }

  int64_t active = 0, good = 0;
  for (size_t i = 0; i < agent.MultiChecks.size(); ++i) {
    for (const config::Check* c : agent.MultiChecks[i].SubChecks) {
      ++active;
      // The first case that fits decides, the gravest first, so each check gets at most one line.
      // A problem belongs to the whole worker: if one of its three checks reports an error and all
      // three give values, none of them counts as good.
      if (!recorders[i]->hasValue(c->Parnum)) {
        log.Message(common::Format("ERROR Test Check %d %s gave no value (%s).", c->Parnum, c->Parname, c->origin));
      } else if (warned.contains(c)) {
        log.Message(common::Format("WARN Test Check %d %s gave a value, but its settings were warned about above.",
                                   c->Parnum, c->Parname));
      } else if (recorders[i]->problem()) {
        log.Message(common::Format("WARN Test Check %d %s gave a value, but its worker %s reported a problem.",
                                   c->Parnum, c->Parname, agent.MultiChecks[i].Ident));
      } else {
        ++good;
      }
    }
  }
  log.Message(common::Format("INFO Test %d of %d active checks gave a value without a problem.", good, active));
  const config::ValidationFindings& found = agent.findings;
  // Disabled checks have no worker and are missing from `active`, so they are judged here: with 10
  // configured and 2 disabled, 8 good of 8 active still ends in kExitValidate.
  if (found.disabled == 0 && settings.configurationWarnings == 0) {
    return started && good == active ? kExitOK : kExitValidate;
  }
  for (const config::Check& c : agent.Checks) {
    if (c.disabledByValidation) {
      log.Message(
          common::Format("WARN Test Check %d %s was disabled by validation (%s).", c.Parnum, c.Parname, c.origin));
    }
  }
  log.Message(common::Format(
      "WARN Test %d of %d configured checks active, %d disabled by validation, %d "
      "configuration warnings above.",
      found.configured - found.disabled, found.configured, found.disabled, settings.configurationWarnings));
  return kExitValidate;
}

}  // namespace vostrel::cmd
