/*
 * Forks a child that keeps swapping a symbolic link between two targets until the destructor kills
 * and reaps it.
 */
#include "support/link_flipper.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace vostrel::testing {

LinkFlipper::LinkFlipper(std::string link, std::string a, std::string b) {
  std::string next = link + ".flip";
  ::unlink(link.c_str());
  if (::symlink(a.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ > 0) return;
  // The child makes system calls only: it was forked from a threaded test.
  timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  // The link starts at a, so turn 0 switches it to b and turn 1 back to a.
  for (unsigned long i = 0;; ++i) {
    const std::string& target = i % 2 == 0 ? b : a;
    ::unlink(next.c_str());
    // rename replaces the link in one step, so a reader finds one target or the other and no gap
    // between them.
    if (::symlink(target.c_str(), next.c_str()) == 0) ::rename(next.c_str(), link.c_str());
    if (i % 1024 == 0) {
      timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec > 60) ::_exit(0);
    }
  }
}

LinkFlipper::~LinkFlipper() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
}

}  // namespace vostrel::testing
