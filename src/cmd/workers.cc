#include "cmd/workers.h"

#include <map>
#include <set>
#include <system_error>

#include "common/format.h"
#include "config/fingerprint.h"

namespace vostrel::cmd {

Workers::Workers(config::Logger& log, sender::ResultSink& sink, common::Clock& clock)
    : log_(log), sink_(sink), scheduler_(clock) {}

Workers::~Workers() { StopAll(); }

void Workers::StopAll() {
  // All are asked first, so that they stop side by side.
  for (auto& w : running_) w->job->requestStop();
  running_.clear();
}

std::expected<Workers::Change, std::string> Workers::Apply(std::shared_ptr<config::Agent> agent) {
  Change change;
  std::multiset<int64_t> oldParnums;
  for (const auto& w : running_) {
    for (const config::Check* c : w->multiCheck->SubChecks) oldParnums.insert(c->Parnum);
  }
  std::set<int64_t> newParnums;
  for (const config::MultiCheck& m : agent->MultiChecks) {
    for (const config::Check* c : m.SubChecks) newParnums.insert(c->Parnum);
  }

  // Match every new multi-check with one running worker of the same
  // fingerprint; what is left on either side stops or starts.
  std::multimap<std::string, size_t> byFingerprint;
  for (size_t i = 0; i < running_.size(); ++i) byFingerprint.emplace(running_[i]->fingerprint, i);
  std::vector<bool> keep(running_.size(), false);
  std::vector<config::MultiCheck*> toStart;
  for (config::MultiCheck& m : agent->MultiChecks) {
    auto found = byFingerprint.find(config::Fingerprint(m));
    if (found == byFingerprint.end()) {
      toStart.push_back(&m);
      continue;
    }
    keep[found->second] = true;
    change.kept += static_cast<int64_t>(m.SubChecks.size());
    byFingerprint.erase(found);
  }

  std::vector<std::unique_ptr<Worker>> stopping, staying;
  for (size_t i = 0; i < running_.size(); ++i) {
    if (keep[i]) {
      staying.push_back(std::move(running_[i]));
      continue;
    }
    for (const config::Check* c : running_[i]->multiCheck->SubChecks) {
      if (!newParnums.contains(c->Parnum)) ++change.removed;
    }
    running_[i]->job->requestStop();
    stopping.push_back(std::move(running_[i]));
  }
  stopping.clear();  // joins them all
  running_ = std::move(staying);

  for (config::MultiCheck* m : toStart) {
    for (const config::Check* c : m->SubChecks) {
      if (oldParnums.contains(c->Parnum)) {
        ++change.changed;
      } else {
        ++change.added;
      }
    }
  }

  for (size_t i = 0; i < toStart.size(); ++i) {
    config::MultiCheck& m = *toStart[i];
    // Messages must tell the workers apart: the numbers of a later set
    // continue after those already given.
    if (started_) m.Ident = "MultiCheck-" + std::to_string(++lastIdent_);
    auto w = std::make_unique<Worker>();
    w->fingerprint = config::Fingerprint(m);
    w->agent = agent;
    w->multiCheck = &m;
    try {
      w->job = scheduler_.Start(m, log_, sink_);
    } catch (const std::system_error& e) {
      return std::unexpected(common::Sprintf("Failed start worker %d of %d: %s", static_cast<int64_t>(i + 1),
                                             static_cast<int64_t>(toStart.size()), e.what()));
    }
    running_.push_back(std::move(w));
  }
  if (!started_) lastIdent_ = static_cast<int64_t>(agent->MultiChecks.size());
  started_ = true;
  return change;
}

}  // namespace vostrel::cmd
