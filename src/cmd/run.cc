#include "cmd/run.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "check/base.h"
#include "cmd/console.h"
#include "cmd/version.h"
#include "common/buildinfo.h"
#include "common/file.h"
#include "common/format.h"
#include "config/load.h"
#include "config/multicheck.h"
#include "config/validate.h"
#include "cmd/platform_checks.h"
#include "logger/logger.h"
#include "sender/http.h"
#include "sender/queue.h"
#include "sender/udp.h"

namespace vostrel::cmd {
namespace {

// Blocks until a stop is requested, without polling.
void WaitForStop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

}  // namespace

std::shared_ptr<sender::Sender> newSender(const config::Agent& agent, config::Logger& log, const RunOptions& options) {
  const config::Server& server = *agent.Server;
  if (agent.Common.IsHTTP()) {
    sender::HTTPConfig cfg;
    cfg.Method = agent.Common.Sender == "HTTP-GET" ? sender::kHTTPGet : sender::kHTTPPost;
    cfg.Host = server.Host;
    cfg.Port = server.Port;
    if (server.HasAuth()) {
      cfg.User = server.AuthUser;
      cfg.Password = server.AuthPwd;
    }
    cfg.CAFile = options.httpsCAFile;
    log.Message(common::Sprintf("INFO Main Sender %s to https://%s:%d", sender::MethodString(cfg.Method), server.Host,
                                server.Port));
    return std::make_shared<sender::HTTP>(std::move(cfg), log);
  }
  log.Message(common::Sprintf("INFO Main Sender UDP to %s:%d", server.Host, server.Port));
  return std::make_shared<sender::UDP>(server.Host, server.Port, log);
}

int run(std::stop_token stop, const common::Args& args, bool daemon, const RunOptions& options) {
  console("INFO Starting in " + common::CurrentDirectory());

  auto loaded = config::Load(args.Value("cfg"), console);
  if (!loaded) {
    console("ERROR " + loaded.error().Message());
    return kExitLoad;
  }
  config::Agent& agent = loaded->agent;
  agent.Daemon = daemon;

  auto opened = logger::Logger::New(agent.Common.LogDir, daemon, agent.Common.KeepDays);
  if (!opened) {
    console("ERROR " + opened.error().Message());
    return kExitLoad;
  }
  logger::Logger& log = **opened;
  // Whatever way run ends from here, closing the logs is its last action.
  struct CloseLogs {
    logger::Logger& log;
    ~CloseLogs() { log.Close(); }
  } closeLogs{log};

  log.Message(common::Sprintf("INFO Main Start Vostrel version %s (%s/%s)", kVersion, common::BuildOS(), common::BuildArch()));
  for (const std::string& warning : loaded->warnings) log.Message("WARN ConfigProcessor " + warning);

  config::Validator validator(log);
  setPlatformChecks(validator);
  if (auto valid = validator.Validate(agent); !valid) {
    log.Message("ERROR ConfigProcessor " + valid.error().Message() + ". Abort operation!");
    return kExitValidate;
  }

  if (!args.Value("list").empty()) {
    console("List of checks:");
    for (const config::Check& c : agent.Checks) {
      console(common::Sprintf("%d %s %s Step=%d Active=%t Group=%s Type=%s", c.Parnum, c.Parname, c.UomValue(), c.Step,
                              c.IsActive(), c.GroupValue(), c.TypeValue()));
    }
    return kExitOK;
  }

  config::CreateMultiChecks(agent);
  if (agent.MultiChecks.empty()) {
    log.Message("ERROR Main No active check. Abort operation!");
    return kExitValidate;
  }

  // Threads can be refused (a task or process limit): that is reported and
  // ends the run in order instead of aborting the process.
  std::optional<sender::Queue> queue;
  try {
    queue.emplace(log, sender::kDefaultQueueSize, std::vector{newSender(agent, log, options)});
  } catch (const std::system_error& e) {
    log.Message(common::Sprintf("ERROR Main Failed start delivery: %s. Abort operation!", e.what()));
    return kExitLoad;
  }

  int code = kExitOK;
  {
    // The workers stop with the run, or when not all of them could start.
    std::stop_source workersStop;
    std::stop_callback forward(stop, [&workersStop] { workersStop.request_stop(); });
    // One worker per multi-check; leaving this block joins them all, so the
    // queue is never closed while a worker can still hand in a result.
    std::vector<std::jthread> workers;
    workers.reserve(agent.MultiChecks.size());
    try {
      for (config::MultiCheck& m : agent.MultiChecks) {
        workers.emplace_back([token = workersStop.get_token(), &m, &log, &queue] { check::Run(token, m, log, *queue); });
      }
      WaitForStop(stop);
    } catch (const std::system_error& e) {
      log.Message(common::Sprintf("ERROR Main Failed start worker %d of %d: %s. Abort operation!",
                                  static_cast<int64_t>(workers.size() + 1),
                                  static_cast<int64_t>(agent.MultiChecks.size()), e.what()));
      code = kExitLoad;
    }
    workersStop.request_stop();
    log.Message("INFO Main Stop Vostrel.");
  }
  queue->Close();
  return code;
}

}  // namespace vostrel::cmd
