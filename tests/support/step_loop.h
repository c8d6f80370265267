// Running a check kind's loop for a number of steps on a fake clock: each
// wait of the loop is one step.
#pragma once

#include <functional>
#include <stop_token>

#include "support/fake_clock.h"

namespace vostrel::testing {

// Runs `loop` with a stop that comes at wait `steps` + 1 of `clock`;
// `atWait(n)` runs before wait n (from 1), for example to change the files
// the loop reads.
inline void RunForSteps(FakeClock& clock, int steps, const std::function<void(int)>& atWait,
                        const std::function<void(std::stop_token)>& loop) {
  std::stop_source stop;
  const int before = clock.waits();
  clock.BeforeWait([&, before](int total) {
    int n = total - before;
    if (atWait) atWait(n);
    if (n > steps) stop.request_stop();
  });
  loop(stop.get_token());
  clock.BeforeWait(nullptr);
}

}  // namespace vostrel::testing
