#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "cmd/entry.h"

namespace {

constexpr size_t kThreadStack = 512 * 1024;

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

// Threads otherwise reserve the main thread's stack limit (often 8 MiB)
// each, which a thousand check workers turn into gigabytes of address
// space. A check worker touches 8 to 16 KiB; delivery with libcurl and TLS
// somewhat more. Half a megabyte leaves ample room for all of them. A
// runtime whose thread-local block does not fit (a thread sanitizer's) keeps
// the default: a trial thread tells.
void SmallThreadStacks() {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return;
  pthread_t trial;
  if (::pthread_attr_setstacksize(&attr, kThreadStack) == 0 &&
      ::pthread_create(&trial, &attr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
    ::pthread_join(trial, nullptr);
    ::pthread_setattr_default_np(&attr);
  }
  ::pthread_attr_destroy(&attr);
}

// A stop or reload signal that came before its capture would end the agent
// by its default action (a service manager may send SIGHUP right after the
// start): they wait, blocked, until the capture takes them. This runs from
// the pre-initialisation array, before the libraries' and the program's own
// initialisers, the first code of the agent after the loader. Threads
// inherit the mask.
void HoldStopAndReloadSignals(int, char**, char**) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kHoldSignals)(int, char**,
                                                                         char**) = &HoldStopAndReloadSignals;

}  // namespace

int main(int argc, char** argv) {
  OneAllocationArena();
  SmallThreadStacks();
  RaiseOpenFileLimit();
  return vostrel::cmd::AgentMain(std::vector<std::string>(argv + 1, argv + argc));
}
