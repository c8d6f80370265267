// A symbolic link that another process points back and forth between two
// targets as fast as it can, as an attacker racing the agent would.
#pragma once

#include <sys/types.h>

#include <string>

namespace vostrel::testing {

class LinkFlipper {
 public:
  // Starts flipping `link` between `a` and `b`; the helper ends itself
  // after a minute if the test never stops it.
  LinkFlipper(std::string link, std::string a, std::string b);
  ~LinkFlipper();
  LinkFlipper(const LinkFlipper&) = delete;
  LinkFlipper& operator=(const LinkFlipper&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace vostrel::testing
