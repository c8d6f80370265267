// The agent as its entry runs it, but trusting a test's own authority and
// draining a backlog after at most a second: for tests that kill the agent
// and start it again while it talks to a test's HTTPS recipient.
//
//   vostrel_trusting_agent <CA file> <agent arguments...>
//
// SIGTERM stops it in order.
#include <pthread.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "cmd/run.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  sigset_t terms;
  sigemptyset(&terms);
  sigaddset(&terms, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &terms, nullptr);
  std::stop_source stop;
  std::thread([&terms, &stop] {
    int sig = 0;
    sigwait(&terms, &sig);
    stop.request_stop();
  }).detach();
  vostrel::cmd::RunOptions options;
  options.httpsCAFile = argv[1];
  options.replayDelay = std::chrono::seconds(1);
  std::vector<std::string> args(argv + 2, argv + argc);
  return vostrel::cmd::Run(stop.get_token(), vostrel::cmd::Args(args), true, vostrel::common::SystemClock(), options);
}
