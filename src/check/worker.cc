/*
 * Turns what a multi-check's kind measures into values in the queue and keeps the agent's health
 * counts in line with them. Run builds the worker, starts its schedule and gives control to the
 * kind's loop. Within a step the Send methods queue the values and note which members were served,
 * and StepEnds settles the counts from those notes. The worker remembers what it has added to the
 * shared counts, so that a lasting state is counted once and the destructor can take it back.
 */
#include "check/worker.h"

#include <condition_variable>
#include <mutex>

#include "check/kind_runners.h"

namespace vostrel::check {

// The per-member vectors get their size here once and are indexed alongside SubChecks, which must
// therefore not grow or shrink while the worker lives.
MultiCheckWorker::MultiCheckWorker(config::MultiCheck& multiCheck, common::MessageSink& logger,
                                   common::ResultSink& queue, common::Clock& clock, Schedule schedule,
                                   Services services)
    : multiCheck_(multiCheck),
      logger_(logger),
      queue_(queue),
      clock_(clock),
      schedule_(clock, std::chrono::seconds(multiCheck.Step), schedule),
      services_(services),
      membersNote_(" (members=" + multiCheck.Members() + ")"),
      tallies_(multiCheck.SubChecks.size()),
      withoutValue_(multiCheck.SubChecks.size(), false),
      sent_(multiCheck.SubChecks.size(), false) {}

// Both calls may lower the health counts, so the health object must still exist here.
MultiCheckWorker::~MultiCheckWorker() {
  for (size_t i = 0; i < withoutValue_.size(); ++i) SetWithoutValue(i, false);
  SetFailing(false);
}

void MultiCheckWorker::SetFailing(bool failing) {
  // Only a change is counted: three members that fail in two steps running add 3, not 6.
  if (failing_ == failing) return;
  failing_ = failing;
  const auto members = static_cast<int64_t>(multiCheck_.SubChecks.size());
  if (services_.health) services_.health->checksFailing += failing ? members : -members;
}

void MultiCheckWorker::SetWithoutValue(size_t i, bool without) {
  if (withoutValue_[i] == without) return;
  withoutValue_[i] = without;
  if (services_.health) services_.health->checksWithoutValue += without ? 1 : -1;
}

void MultiCheckWorker::NoteSent(size_t i, bool isValue) {
  sent_[i] = true;
  SetWithoutValue(i, !isValue);
}

namespace {

// The queue delivers an empty value as "-", which means none.
bool IsValue(std::string_view text) { return !text.empty() && text != "-"; }

}  // namespace

void MultiCheckWorker::StepEnds() {
  for (size_t i = 0; i < sent_.size(); ++i) {
    if (!sent_[i] && !quietStep_) SetWithoutValue(i, true);
    sent_[i] = false;
  }
  // A quiet step without a failure proves nothing about the source, so the failing state stays; a
  // quiet step that failed still counts.
  if (!quietStep_ || failedStep_) SetFailing(failedStep_);
  quietStep_ = false;
  failedStep_ = false;
}

void MultiCheckWorker::ResetResult() {
  for (config::Tally& t : tallies_) t.Reset();
}

void MultiCheckWorker::ProcessLine(std::string_view line) {
  for (size_t i = 0; i < tallies_.size(); ++i) multiCheck_.SubChecks[i]->ProcessLine(line, tallies_[i], logger_);
}

void MultiCheckWorker::ProcessLine(size_t member, std::string_view line) {
  multiCheck_.SubChecks[member]->ProcessLine(line, tallies_[member], logger_);
}

void MultiCheckWorker::SendResult() {
  for (size_t i = 0; i < multiCheck_.SubChecks.size(); ++i) {
    config::Check* c = multiCheck_.SubChecks[i];
    c->ReportUnshown(tallies_[i], logger_);
    std::string value = c->Result(tallies_[i]);
    NoteSent(i, IsValue(value));
    queue_.PutString(c->Objcode ? *c->Objcode : "", c->Parnum, value, c->Parname, c->Uom ? *c->Uom : "");
  }
}

void MultiCheckWorker::SendDefault() {
  for (size_t i = 0; i < multiCheck_.SubChecks.size(); ++i) {
    config::Check* c = multiCheck_.SubChecks[i];
    // Has to come before Reset, which forgets what the tally recorded.
    c->ReportUnshown(tallies_[i], logger_);
    tallies_[i].Reset();
    std::string_view value = c->DefaultValue ? std::string_view(*c->DefaultValue) : std::string_view();
    // A member without a default is sent an empty text, which counts as no value.
    NoteSent(i, IsValue(value));
    queue_.PutString(c->Objcode ? *c->Objcode : "", c->Parnum, value, c->Parname, c->Uom ? *c->Uom : "");
  }
}

void MultiCheckWorker::SendValue(config::Check& member, float value) {
  // The notes are kept by index, so the member is looked up by address; a check from another
  // multi-check would be queued but not noted.
  for (size_t i = 0; i < multiCheck_.SubChecks.size(); ++i) {
    if (multiCheck_.SubChecks[i] == &member) NoteSent(i, true);
  }
  queue_.PutFloat(member.Objcode ? *member.Objcode : "", member.Parnum, member.ApplyCalc(value), member.Parname,
                  member.Uom ? *member.Uom : "");
}

namespace {

// With no other step to make room for, the shares follow each other.
void StepToTheEnd(std::stop_token stop, MultiCheckWorker& worker, Stepper& stepper) {
  // A stop between two shares leaves without StepEnds, so members that the unfinished measurement
  // had not served yet are not counted as without a value.
  while (stepper.Step(stop) == StepProgress::kMore) {
    if (stop.stop_requested()) return;
  }
  worker.StepEnds();
}

}  // namespace

void RunSteps(std::stop_token stop, MultiCheckWorker& worker, Stepper& stepper) {
  // This measurement is not taken off the schedule's limit: with steps = 2 a stepper that measures
  // at the start measures three times.
  if (stepper.MeasuresAtStart()) StepToTheEnd(stop, worker, stepper);
  while (worker.schedule().WaitForNext(stop)) StepToTheEnd(stop, worker, stepper);
}

std::unique_ptr<Stepper> NonBlockingStepper(MultiCheckWorker& worker, std::shared_ptr<FollowedFile> followed) {
  const KindRunner* runner = RunnerOf(worker.multiCheck().kind);
  if (runner == nullptr || runner->stepper == nullptr) return nullptr;
  std::unique_ptr<Stepper> stepper = runner->stepper(worker, std::move(followed));
  // Whether steps may block can depend on the multi-check's settings, so it is asked of the
  // finished stepper, which is dropped again if they may.
  if (stepper && stepper->MayBlock()) stepper.reset();
  return stepper;
}

void ReportStart(const config::MultiCheck& multiCheck, common::MessageSink& logger) {
  logger.Report(common::Severity::kInfo, multiCheck.Ident,
                "Start multi-check with members=" + multiCheck.Members() + ".");
}

void Run(std::stop_token stop, config::MultiCheck& multiCheck, common::MessageSink& logger, common::ResultSink& queue,
         common::Clock& clock, Schedule schedule, Services services, bool reportStart) {
  MultiCheckWorker worker(multiCheck, logger, queue, clock, schedule, services);
  if (reportStart) ReportStart(multiCheck, logger);
  // Without this the due time would still be zero and the first wait would return at once.
  worker.schedule().Start();
  if (const KindRunner* runner = RunnerOf(multiCheck.kind)) {
    runner->loop(stop, worker);
  } else {
    worker.Error("Unknown group=%s", multiCheck.Group);
  }
  // A kind that gave up (no event log on this system, a source that cannot
  // be opened) will not measure again until a reload: its members count
  // among the failing checks while the agent runs.
  if (!stop.stop_requested() && schedule.steps < 0) worker.FailUntilStopped(stop);
}

void MultiCheckWorker::FailUntilStopped(std::stop_token stop) {
  SetFailing(true);
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  // The condition is never true, so only the stop request ends the wait; the destructor then takes
  // the members off the failing count.
  stopped.wait(lock, stop, [] { return false; });
}

}  // namespace vostrel::check
