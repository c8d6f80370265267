#include "check/file_info.h"

#include <gtest/gtest.h>

namespace vostrel::check {
namespace {

using namespace std::chrono_literals;

Creation Known(uint64_t inode, bool hasBirth = false, common::SystemTime time = {}) {
  return Creation{time, hasBirth, 7, inode};
}
// As a look at a file whose identity could not be read (on Windows): the
// creation time stands in.
Creation Unknown(common::SystemTime time) { return Creation{time, true, 0, 0}; }

TEST(Creation, AnIdentityThatCouldNotBeReadNeverTakesTheFileForAnotherOne) {
  const common::SystemTime t{};
  struct Case {
    std::string name;
    Creation a, b;
    bool same;
  };
  const Case cases[] = {
      {"one identity", Known(5), Known(5), true},
      {"another identity", Known(5), Known(6), false},
      {"another volume", Known(5), Creation{t, false, 8, 5}, false},
      {"one identity, another birth", Known(5, true, t), Known(5, true, t + 1s), false},
      {"one identity, birth known on one side only", Known(5, true, t), Known(5, false, t + 1s), true},
      // A look that failed once: the file stays the one followed, whatever
      // its creation time says (wine moves it as the file grows).
      {"identity not read now", Known(5), Unknown(t + 1h), true},
      {"identity not read before", Unknown(t + 1h), Known(5), true},
      // Where no identity can ever be read, the creation time is the hint.
      {"never read, same creation", Unknown(t), Unknown(t), true},
      {"never read, new creation", Unknown(t), Unknown(t + 1s), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Same(c.b), c.same) << c.name;
    EXPECT_EQ(c.b.Same(c.a), c.same) << c.name;
  }
}

}  // namespace
}  // namespace vostrel::check
