#include "cmd/test_mode.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "check/worker.h"
#include "common/os/file.h"
#include "common/format.h"
#include "common/numbers.h"
#include "check/placeholder.h"
#include "cmd/run.h"

namespace vostrel::cmd {
namespace {

// What one multi-check did in its one step: its messages go on to the log,
// and any warning or error among them counts as a problem; its values are
// shown as data-log lines. Once every member has a value the step is over.
class Recorder final : public common::MessageSink, public common::ResultSink {
 public:
  Recorder(config::MultiCheck& m, logger::Logger& log) : log_(log) {
    for (const config::Check* c : m.SubChecks) values_.emplace(c->Parnum, false);
    missing_ = static_cast<int64_t>(values_.size());
  }

  void Message(std::string_view text) override {
    if (text.starts_with("WARN ") || text.starts_with("ERROR ")) {
      std::lock_guard lock(mu_);
      problem_ = true;
    }
    log_.Message(text);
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
      if (--missing_ == 0) done_.request_stop();
    }
    log_.Data(sender::DataLine(parnum, parname, sender::NormaliseValue(value), uom));
  }
  void PutFloat(std::string_view objcode, int64_t parnum, float value, std::string_view parname,
                std::string_view uom) override {
    PutString(objcode, parnum, common::FormatResult(value), parname, uom);
  }

  std::stop_token done() const { return done_.get_token(); }
  bool problem() const { return problem_; }
  bool hasValue(int64_t parnum) const { return values_.at(parnum); }

 private:
  logger::Logger& log_;
  std::mutex mu_;
  std::map<int64_t, bool> values_;
  int64_t missing_ = 0;
  bool problem_ = false;
  std::stop_source done_;
};

void ShowFollowedFile(const config::MultiCheck& m, logger::Logger& log, common::Clock& clock) {
  std::string path = check::ReplacePlaceholders(m.Path, check::DetectPlaceholders(m.Path), clock.Wall());
  auto st = common::StatPath(path);
  if (st && st->exists && st->regular) {
    log.Message(common::Sprintf("INFO Test %s follows %s, now %d bytes: lines added from here on are measured.",
                                m.Ident, path, st->size));
  }
}

}  // namespace

int RunTest(std::stop_token stop, config::Agent& agent, logger::Logger& log, common::Clock& clock,
            check::PositionStore* positions, const MountPointTest& mountPoint) {
  std::set<const config::Check*> warned;
  for (const config::MultiCheck& m : agent.MultiChecks) {
    for (const config::Check* c : m.SubChecks) {
      log.Message(DescribeSettings(*c, m));
      for (const std::string& warning : PreflightWarnings(*c, mountPoint)) {
        log.Message(warning);
        warned.insert(c);
      }
    }
  }

  // A trial delivers nothing: the agent's own values count from its start.
  common::AgentHealth health;
  health.lastSent = clock.Steady().time_since_epoch().count();
  check::Services services{&health, positions};
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (config::MultiCheck& m : agent.MultiChecks) recorders.push_back(std::make_unique<Recorder>(m, log));
  bool started = true;
  {
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < agent.MultiChecks.size(); ++i) {
      config::MultiCheck& m = agent.MultiChecks[i];
      Recorder& r = *recorders[i];
      if (m.kind == config::CheckGroup::kLogFile) ShowFollowedFile(m, log, clock);
      try {
        workers.emplace_back([&m, &r, &clock, services, stop] {
          // Ends at the agent's stop or once every member has its value.
          std::stop_source any;
          std::stop_callback a(stop, [&any] { any.request_stop(); });
          std::stop_callback b(r.done(), [&any] { any.request_stop(); });
          check::Run(any.get_token(), m, r, r, clock, check::Schedule{std::chrono::seconds(1), 1}, services);
        });
      } catch (const std::system_error& e) {
        log.Message(common::Sprintf("ERROR Main Failed start worker %d of %d: %s.",
                                    static_cast<int64_t>(i + 1), static_cast<int64_t>(agent.MultiChecks.size()),
                                    e.what()));
        started = false;
        break;
      }
    }
    // Each ends by itself after its one step.
    for (std::jthread& w : workers) w.join();
  }

  int64_t active = 0, good = 0;
  for (size_t i = 0; i < agent.MultiChecks.size(); ++i) {
    for (const config::Check* c : agent.MultiChecks[i].SubChecks) {
      ++active;
      if (!recorders[i]->hasValue(c->Parnum)) {
        log.Message(common::Sprintf("ERROR Test Check %d %s gave no value (%s).", c->Parnum, c->Parname, c->origin));
      } else if (warned.contains(c)) {
        log.Message(common::Sprintf("WARN Test Check %d %s gave a value, but its settings were warned about above.",
                                    c->Parnum, c->Parname));
      } else if (recorders[i]->problem()) {
        log.Message(common::Sprintf("WARN Test Check %d %s gave a value, but its worker %s reported a problem.",
                                    c->Parnum, c->Parname, agent.MultiChecks[i].Ident));
      } else {
        ++good;
      }
    }
  }
  log.Message(common::Sprintf("INFO Test %d of %d active checks gave a value without a problem.", good, active));
  return started && good == active ? kExitOK : kExitValidate;
}

}  // namespace vostrel::cmd
