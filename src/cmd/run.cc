#include "cmd/run.h"

#include <unistd.h>

#include <string>

#include "cmd/console.h"
#include "config/load.h"

namespace vostrel::cmd {
namespace {

std::string WorkingDirectory() {
  std::string dir(4096, '\0');
  if (::getcwd(dir.data(), dir.size()) == nullptr) return {};
  dir.resize(dir.find('\0'));
  return dir;
}

}  // namespace

int run(std::stop_token, const common::Args& args, bool daemon) {
  console("INFO Starting in " + WorkingDirectory());

  auto loaded = config::Load(args.Value("cfg"), console);
  if (!loaded) {
    console("ERROR " + loaded.error().Message());
    return kExitLoad;
  }
  config::Agent& agent = loaded->agent;
  agent.Daemon = daemon;

  console("ERROR Main Opening the logs is not available in this build.");
  return kExitLoad;
}

}  // namespace vostrel::cmd
