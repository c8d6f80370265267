/*
 * Opens libraries by name and checks both the resolved functions and the error texts, using the C
 * library of a glibc Linux as the one that is present.
 */
#include "common/os/shared_library.h"

#include <gtest/gtest.h>

namespace vostrel::common {
namespace {

TEST(SharedLibrary, NamesWhatIsMissing) {
  auto none = SharedLibrary::Open("libvostrel-none.so.1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message().rfind("failed load libvostrel-none.so.1: ", 0), 0u) << none.error().Message();

  auto libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().Message();
  // This local pointer hides the C function, so the call below goes through the address that
  // Resolve stored.
  size_t (*strlen)(const char*) = nullptr;
  libc->Resolve("strlen", strlen);
  ASSERT_TRUE(libc->Resolved());
  EXPECT_EQ(strlen("four"), 4u);
  void (*missing)() = nullptr;
  void (*later)() = nullptr;
  // Resolve reports nothing itself; a miss is kept until Resolved is asked.
  libc->Resolve("vostrel_no_such_function", missing);
  libc->Resolve("vostrel_nor_this_one", later);
  EXPECT_EQ(missing, nullptr);
  auto resolved = libc->Resolved();
  ASSERT_FALSE(resolved);
  // The first one missing is named.
  EXPECT_EQ(resolved.error().Message(), "failed load libc.so.6: no function vostrel_no_such_function");
}

}  // namespace
}  // namespace vostrel::common
