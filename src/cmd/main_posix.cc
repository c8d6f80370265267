#include <malloc.h>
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

// glibc gives threads their own allocation arenas, up to eight per core,
// each keeping freed memory for itself. The check workers mostly wait and
// allocate little, at their steps: one arena serves them all, and 1024
// checks need about 3 MB less resident memory.
void OneAllocationArena() { ::mallopt(M_ARENA_MAX, 1); }

}  // namespace

int main(int argc, char** argv) {
  OneAllocationArena();
  RaiseOpenFileLimit();
  return vostrel::cmd::agentMain(std::vector<std::string>(argv + 1, argv + argc));
}
