#include <sys/resource.h>

#include <string>
#include <vector>

#include "cmd/entry.h"

namespace {

// Every running command check holds a few descriptors; the soft limit
// (often 1024) is the only thing between many checks and "Too many open
// files", so it is raised to what the hard limit allows.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RaiseOpenFileLimit();
  return vostrel::cmd::agentMain(std::vector<std::string>(argv + 1, argv + argc));
}
