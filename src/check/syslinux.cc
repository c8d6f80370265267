/*
 * Samples one group of machine statistics per step and sends each member the statistic its type
 * names. The stepper's constructor binds the family's source to a single callable and settles
 * whether it measures at the start and may block, so Step need not know the family. RunSysLinux
 * drives the stepper on the calling thread, while MakeSysLinuxStepper hands it to a caller that
 * drives it; both turn away a family that left the callable empty.
 */
#include "check/syslinux.h"

#include <memory>

#include "linuxstats/blockdevice.h"
#include "linuxstats/cpu.h"
#include "linuxstats/memory.h"
#include "linuxstats/network.h"

namespace vostrel::check {

namespace {

class SysLinuxStepper final : public Stepper {
 public:
  SysLinuxStepper(MultiCheckWorker& worker, const SysLinuxSources& sources)
      : worker_(worker), m_(worker.multiCheck()), sources_(sources) {
    // The sources that keep a previous sample take it now, so that the
    // first measurement one step later has a full step to compare with.
    switch (m_.family) {
      case config::StatFamily::kFs: {
        linuxstats::DfRunner df = sources_.df;
        if (!df) {
          // Holds the worker's clock by reference, so the clock must outlive the stepper.
          df = [&clock = worker.clock()](const std::vector<std::string>& args, std::stop_token stop) {
            return linuxstats::RunDf(args, stop, clock);
          };
        }
        take_ = [this, df](std::stop_token stop) { return linuxstats::FileSystem(m_.Path, stop, df); };
        atStart_ = true;
        blocks_ = true;  // df may hang on a remote file system
        break;
      }
      case config::StatFamily::kMem:
        take_ = [this](std::stop_token) { return linuxstats::Memory(sources_.paths); };
        atStart_ = true;
        break;
      case config::StatFamily::kCpu: {
        // std::function takes only copyable callables; the shared pointer also lets every copy go
        // on from the same previous sample.
        auto cpu = std::make_shared<linuxstats::CPU>(sources_.paths);
        take_ = [cpu](std::stop_token) { return cpu->Stat(); };
        break;
      }
      case config::StatFamily::kNet: {
        auto net = std::make_shared<linuxstats::Network>(m_.Ifname, worker.clock(), sources_.paths);
        take_ = [net](std::stop_token) { return net->Stat(); };
        break;
      }
      case config::StatFamily::kBdev: {
        auto dev = std::make_shared<linuxstats::BlockDevice>(m_.Path, worker.clock(), sources_.paths);
        take_ = [dev](std::stop_token) { return dev->Stat(); };
        break;
      }
      case config::StatFamily::kNone:
      case config::StatFamily::kUnknown: break;
    }
  }

  bool known() const { return static_cast<bool>(take_); }
  bool MeasuresAtStart() const override { return atStart_; }
  bool MayBlock() const override { return blocks_; }

  // Needs known() to be true: calling an empty take_ would throw std::bad_function_call.
  StepProgress Step(std::stop_token stop) override {
    auto stat = take_(stop);
    if (!stat) {
      worker_.Error("Failed generate statistics. Subgroup %s. %s", m_.Subgroup, stat.error());
      worker_.MeasurementFailed();
      return StepProgress::kDone;
    }
    for (config::Check* c : m_.SubChecks) {
      auto found = stat->find(c->TypeValue());
      // A member whose type is absent from this sample is sent nothing, and StepEnds then counts
      // it among the checks without a value.
      if (found == stat->end()) continue;
      worker_.SendValue(*c, found->second);
    }
    return StepProgress::kDone;
  }

 private:
  MultiCheckWorker& worker_;
  config::MultiCheck& m_;
  // Kept as a copy, because MakeSysLinuxStepper passes a temporary that is gone before the first
  // step.
  SysLinuxSources sources_;
  std::function<common::Result<linuxstats::Stat>(std::stop_token)> take_;
  bool atStart_ = false;
  bool blocks_ = false;
};

}  // namespace

void RunSysLinux(std::stop_token stop, MultiCheckWorker& worker) { RunSysLinux(stop, worker, SysLinuxSources{}); }

void RunSysLinux(std::stop_token stop, MultiCheckWorker& worker, const SysLinuxSources& sources) {
  SysLinuxStepper stepper(worker, sources);
  if (!stepper.known()) {
    worker.Error("Unknown subgroup=%s", worker.multiCheck().Subgroup);
    return;
  }
  RunSteps(stop, worker, stepper);
}

std::unique_ptr<Stepper> MakeSysLinuxStepper(MultiCheckWorker& worker) {
  auto stepper = std::make_unique<SysLinuxStepper>(worker, SysLinuxSources{});
  if (!stepper->known()) return nullptr;  // the thread's run reports it
  return stepper;
}

}  // namespace vostrel::check
