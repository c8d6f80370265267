#include "cmd/workers.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "check/logfile.h"
#include "common/format.h"
#include "config/fingerprint.h"
#include "config/multicheck.h"

namespace vostrel::cmd {

Workers::Workers(common::MessageSink& log, common::ResultSink& sink, common::Clock& clock, check::Services services)
    : log_(log), sink_(sink), scheduler_(clock, 2, services) {}

Workers::~Workers() { StopAll(); }

void Workers::StopAll() {
  // All are asked first, so that they stop side by side.
  for (auto& w : running_) w->job->RequestStop();
  running_.clear();
}

namespace {

// Two log-file multi-checks with the same key read the same file the same
// way: one may go on where the other stood.
std::string ReadingKey(const config::MultiCheck& m) {
  return m.kind == config::CheckGroup::kLogFile ? m.Path : std::string();
}

// Counts the checks of `agent` against those running, by parameter number
// and settings.
Workers::Change CountChecks(const std::map<int64_t, std::string>& before, const config::Agent& agent) {
  Workers::Change change;
  std::set<int64_t> now;
  for (const config::MultiCheck& m : agent.MultiChecks) {
    for (const config::Check* c : m.SubChecks) {
      now.insert(c->Parnum);
      auto found = before.find(c->Parnum);
      if (found == before.end()) {
        ++change.added;
      } else if (found->second == config::Fingerprint(*c)) {
        ++change.kept;
      } else {
        ++change.changed;
      }
    }
  }
  for (const auto& [parnum, fingerprint] : before) {
    if (!now.contains(parnum)) ++change.removed;
  }
  return change;
}

}  // namespace

std::expected<Workers::Change, std::string> Workers::Apply(std::shared_ptr<config::Agent> agent, std::stop_token stop) {
  std::map<int64_t, std::string> before;
  for (const auto& w : running_) {
    for (const config::Check* c : w->multiCheck->SubChecks) before.emplace(c->Parnum, config::Fingerprint(*c));
  }
  Change change = CountChecks(before, *agent);

  // Match every new multi-check with one running worker of the same
  // fingerprint; what is left on either side stops or starts.
  std::multimap<std::string, size_t> byFingerprint;
  // Computed again rather than kept: a reload is rare, and a thousand kept
  // texts would cost the agent a quarter of a megabyte all the time.
  for (size_t i = 0; i < running_.size(); ++i) byFingerprint.emplace(config::Fingerprint(*running_[i]->multiCheck), i);
  std::vector<bool> keep(running_.size(), false);
  std::vector<config::MultiCheck*> toStart;
  for (config::MultiCheck& m : agent->MultiChecks) {
    auto found = byFingerprint.find(config::Fingerprint(m));
    if (found == byFingerprint.end()) {
      toStart.push_back(&m);
      continue;
    }
    keep[found->second] = true;
    byFingerprint.erase(found);
  }

  std::vector<std::unique_ptr<Worker>> stopping, staying;
  for (size_t i = 0; i < running_.size(); ++i) {
    if (keep[i]) {
      staying.push_back(std::move(running_[i]));
      continue;
    }
    running_[i]->job->RequestStop();
    stopping.push_back(std::move(running_[i]));
  }
  // Where the stopped log-file checks stood, once they have stopped.
  std::multimap<std::string, std::shared_ptr<check::FollowedFile>> carried;
  for (auto& w : stopping) {
    w->job.reset();  // joins it
    if (w->followed && w->followed->initialized) carried.emplace(ReadingKey(*w->multiCheck), std::move(w->followed));
  }
  stopping.clear();
  running_ = std::move(staying);

  for (size_t i = 0; i < toStart.size(); ++i) {
    if (stop.stop_requested()) break;
    config::MultiCheck& m = *toStart[i];
    // Messages must tell the workers apart: the numbers of a later set
    // continue after those already given.
    if (started_) config::NumberMultiCheck(m, lastIdent_);
    auto w = std::make_unique<Worker>();
    w->agent = agent;
    w->multiCheck = &m;
    if (m.kind == config::CheckGroup::kLogFile) {
      if (auto found = carried.find(ReadingKey(m)); found != carried.end()) {
        w->followed = std::move(found->second);
        carried.erase(found);
      } else {
        w->followed = std::make_shared<check::FollowedFile>();
      }
    }
    try {
      w->job = scheduler_.Start(m, log_, sink_, {}, w->followed);
    } catch (const std::system_error& e) {
      return std::unexpected(common::Format("Failed start worker %d of %d: %s", static_cast<int64_t>(i + 1),
                                            static_cast<int64_t>(toStart.size()), e.what()));
    }
    running_.push_back(std::move(w));
  }
  if (!started_) lastIdent_ = static_cast<int64_t>(agent->MultiChecks.size());
  started_ = true;
  return change;
}

std::vector<std::string> Workers::RunningLines() const {
  std::vector<const config::MultiCheck*> multiChecks;
  for (const auto& w : running_) multiChecks.push_back(w->multiCheck);
  // In the order of their numbers (each is given once), kept and new ones mixed.
  std::sort(multiChecks.begin(), multiChecks.end(),
            [](const config::MultiCheck* a, const config::MultiCheck* b) { return a->number < b->number; });
  std::vector<std::string> lines;
  for (const config::MultiCheck* m : multiChecks) {
    lines.push_back(common::Format("INFO %s Running with members=%s.", m->Ident, m->Members()));
  }
  return lines;
}

}  // namespace vostrel::cmd
