// Open file descriptors and live child processes of this test process,
// for tests that prove nothing leaks.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vostrel::testing {

inline int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Children of this process, zombies included, from /proc.
inline int ChildProcesses() {
  int n = 0;
  std::string self = std::to_string(getpid());
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat("/proc/" + name + "/stat");
      std::string line;
      std::getline(stat, line);
      size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      // Fields after the command: state, then the parent pid.
      std::string rest = line.substr(close + 2);
      size_t sp = rest.find(' ');
      std::string ppid = rest.substr(sp + 1, rest.find(' ', sp + 1) - sp - 1);
      if (ppid == self) ++n;
    }
    closedir(d);
  }
  return n;
}

}  // namespace vostrel::testing
