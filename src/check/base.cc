#include "check/base.h"

#include "check/command.h"
#include "check/logfile.h"
#include "check/eventlog.h"
#include "check/syslinux.h"
#include "check/syswindows.h"

namespace vostrel::check {

base::base(config::MultiCheck& multiCheck, config::Logger& logger, sender::ResultSink& queue, common::Clock& clock,
           Schedule schedule)
    : multiCheck_(multiCheck), logger_(logger), queue_(queue), clock_(clock), schedule_(schedule) {}

void base::start() {
  std::chrono::seconds first = step();
  if (schedule_.firstStep && *schedule_.firstStep < first) first = *schedule_.firstStep;
  nextRun_ = clock_.Steady() + first;
}

bool base::waitForNextStep(std::stop_token stop) {
  if (!takeStep()) return false;
  if (nextRun_ > clock_.Steady() && !clock_.WaitUntil(stop, nextRun_)) return false;
  stepBegins();
  return !stop.stop_requested();
}

bool base::takeStep() {
  if (schedule_.steps == 0) return false;
  if (schedule_.steps > 0) --schedule_.steps;
  return true;
}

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
  for (config::Check* c : multiCheck_.SubChecks) {
    c->ReportUnshown(logger_);
    queue_.PutString(c->Objcode ? *c->Objcode : "", c->Parnum, c->Result(), c->Parname, c->Uom ? *c->Uom : "");
  }
}

void base::sendDefault() {
  for (config::Check* c : multiCheck_.SubChecks) {
    c->ReportUnshown(logger_);
    c->ResetResult();
    queue_.PutString(c->Objcode ? *c->Objcode : "", c->Parnum, c->DefaultValue ? *c->DefaultValue : "", c->Parname,
                     c->Uom ? *c->Uom : "");
  }
}

void RunSteps(std::stop_token stop, base& b, Stepper& stepper) {
  if (stepper.measuresAtStart()) stepper.step(stop);
  while (b.waitForNextStep(stop)) stepper.step(stop);
}

std::unique_ptr<Stepper> NonBlockingStepper(base& b, std::shared_ptr<FollowedFile> followed) {
  const std::string& group = b.multiCheck().Group;
  std::unique_ptr<Stepper> stepper;
  if (group == "logfile") {
    stepper = logfileStepper(b, std::move(followed));
  } else if (group == "syslinux") {
    stepper = sysLinuxStepper(b);
  }
  if (stepper && stepper->mayBlock()) stepper.reset();
  return stepper;
}

void Run(std::stop_token stop, config::MultiCheck& multiCheck, config::Logger& logger, sender::ResultSink& queue,
         common::Clock& clock, Schedule schedule) {
  base b(multiCheck, logger, queue, clock, schedule);
  b.info("Start multi-check with members=%s.", multiCheck.Members());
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
  } else {
    b.error("Unknown group=%s", group);
  }
}

}  // namespace vostrel::check
