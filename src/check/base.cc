/*
 * Runs one multi-check from start to stop: Run builds the worker's record, starts its schedule and
 * hands over to the loop for the group, while NonBlockingStepper serves callers that do the
 * waiting themselves. In either case a measurement sends member values to the queue, and each send
 * marks its member for that step. stepEnds must follow every measurement, since it turns missing
 * marks into the shared count of checks without a value and clears them for the next one.
 */
#include "check/base.h"

#include "check/agent.h"
#include "check/command.h"
#include "check/logfile.h"
#include "check/eventlog.h"
#include "check/syslinux.h"
#include "check/syswindows.h"

namespace vostrel::check {

// Both vectors are indexed like SubChecks and sized once here, so the list of members must not
// change while this object lives.
base::base(config::MultiCheck& multiCheck, config::Logger& logger, sender::ResultSink& queue, common::Clock& clock,
           Schedule schedule, Services services)
    : multiCheck_(multiCheck),
      logger_(logger),
      queue_(queue),
      clock_(clock),
      schedule_(schedule),
      services_(services),
      withoutValue_(multiCheck.SubChecks.size(), false),
      sent_(multiCheck.SubChecks.size(), false) {}

base::~base() {
  // Takes back this worker's share of the shared counter, which would otherwise stay too high
  // after the worker ends.
  for (size_t i = 0; i < withoutValue_.size(); ++i) setWithoutValue(i, false);
}

void base::setWithoutValue(size_t i, bool without) {
  // Only a change moves the counter, so a member without a value for three steps in a row counts
  // once, not three times.
  if (withoutValue_[i] == without) return;
  withoutValue_[i] = without;
  if (services_.health) services_.health->checksWithoutValue += without ? 1 : -1;
}

void base::noteSent(size_t i, bool isValue) {
  sent_[i] = true;
  setWithoutValue(i, !isValue);
}

namespace {

// The queue delivers an empty value as "-", which means none.
bool IsValue(std::string_view text) { return !text.empty() && text != "-"; }

}  // namespace

void base::stepEnds() {
  for (size_t i = 0; i < sent_.size(); ++i) {
    // A quiet step skips only this line: members sent nothing keep their earlier state, while the
    // marks are still cleared.
    if (!sent_[i] && !quietStep_) setWithoutValue(i, true);
    sent_[i] = false;
  }
  quietStep_ = false;
}

void base::start() {
  std::chrono::seconds first = step();
  // The schedule can only bring the first step forward: with a step of 60 seconds, 10 gives 10 but
  // 90 gives 60.
  if (schedule_.firstStep && *schedule_.firstStep < first) first = *schedule_.firstStep;
  nextRun_ = clock_.Steady() + first;
}

bool base::waitForNextStep(std::stop_token stop) {
  if (!takeStep()) return false;
  // An overdue step skips the wait, so the stop request is checked again at the end. The step was
  // already taken from the schedule and stays used up when a stop interrupts the wait.
  if (nextRun_ > clock_.Steady() && !clock_.WaitUntil(stop, nextRun_)) return false;
  stepBegins();
  return !stop.stop_requested();
}

bool base::takeStep() {
  if (schedule_.steps == 0) return false;
  // A negative count is left untouched and so never reaches zero, which means no limit.
  if (schedule_.steps > 0) --schedule_.steps;
  return true;
}

// Counts from the actual beginning, not the due time, so delays do not pile up into a burst: due
// at 100 but begun at 130 with a step of 60, the next is due at 190.
void base::stepBegins() { nextRun_ = clock_.Steady() + step(); }

void base::write(std::string_view severity, const std::string& text) {
  std::string line;
  line.reserve(severity.size() + multiCheck_.Ident.size() + text.size() + 2);
  line.append(severity).append(" ").append(multiCheck_.Ident).append(" ").append(text);
  logger_.Message(line);
}

void base::resetResult() {
  for (config::Check* c : multiCheck_.SubChecks) c->ResetResult();
}

void base::processLine(std::string_view line) {
  for (config::Check* c : multiCheck_.SubChecks) c->ProcessLine(line, logger_);
}

void base::sendResult() {
  for (size_t i = 0; i < multiCheck_.SubChecks.size(); ++i) {
    config::Check* c = multiCheck_.SubChecks[i];
    c->ReportUnshown(logger_);
    std::string value = c->Result();
    noteSent(i, IsValue(value));
    queue_.PutString(c->Objcode ? *c->Objcode : "", c->Parnum, value, c->Parname, c->Uom ? *c->Uom : "");
  }
}

void base::sendDefault() {
  for (size_t i = 0; i < multiCheck_.SubChecks.size(); ++i) {
    config::Check* c = multiCheck_.SubChecks[i];
    c->ReportUnshown(logger_);
    c->ResetResult();
    // Without a default an empty value is queued, and the member then counts as having none, just
    // as with a default of "-".
    std::string_view value = c->DefaultValue ? std::string_view(*c->DefaultValue) : std::string_view();
    noteSent(i, IsValue(value));
    queue_.PutString(c->Objcode ? *c->Objcode : "", c->Parnum, value, c->Parname, c->Uom ? *c->Uom : "");
  }
}

void base::sendValue(config::Check& member, float value) {
  for (size_t i = 0; i < multiCheck_.SubChecks.size(); ++i) {
    // Members are matched by address, because the marks are kept by index.
    if (multiCheck_.SubChecks[i] == &member) noteSent(i, true);
  }
  queue_.PutFloat(member.Objcode ? *member.Objcode : "", member.Parnum, member.ApplyCalc(value), member.Parname,
                  member.Uom ? *member.Uom : "");
}

void RunSteps(std::stop_token stop, base& b, Stepper& stepper) {
  // This measurement is not taken from the schedule, so a limit of one step gives two measurements
  // here.
  if (stepper.measuresAtStart()) {
    stepper.step(stop);
    b.stepEnds();
  }
  while (b.waitForNextStep(stop)) {
    stepper.step(stop);
    b.stepEnds();
  }
}

std::unique_ptr<Stepper> NonBlockingStepper(base& b, std::shared_ptr<FollowedFile> followed) {
  const std::string& group = b.multiCheck().Group;
  std::unique_ptr<Stepper> stepper;
  if (group == "logfile") {
    stepper = logfileStepper(b, std::move(followed));
  } else if (group == "syslinux") {
    stepper = sysLinuxStepper(b);
  } else if (group == "agent") {
    stepper = agentStepper(b);
  }
  // The kind is known only once the stepper exists, so one that may block is discarded again and
  // the caller gets null, as for groups not listed above.
  if (stepper && stepper->mayBlock()) stepper.reset();
  return stepper;
}

void Run(std::stop_token stop, config::MultiCheck& multiCheck, config::Logger& logger, sender::ResultSink& queue,
         common::Clock& clock, Schedule schedule, Services services) {
  base b(multiCheck, logger, queue, clock, schedule, services);
  b.info("Start multi-check with members=%s.", multiCheck.Members());
  // Must come before any loop: until then the due time is the clock's zero point, and the first
  // wait would end at once.
  b.start();
  const std::string& group = multiCheck.Group;
  if (group == "command") {
    runCommand(stop, b);
  } else if (group == "logfile") {
    runLogfileWindows(stop, b);
  } else if (group == "syslinux") {
    runSysLinux(stop, b);
  } else if (group == "eventlog") {
    runEventlog(stop, b);
  } else if (group == "syswindows") {
    runSysWindows(stop, b);
  } else if (group == "agent") {
    runAgent(stop, b);
  } else {
    b.error("Unknown group=%s", group);
  }
}

}  // namespace vostrel::check
