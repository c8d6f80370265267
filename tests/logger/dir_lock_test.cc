/*
 * Checks the lock that lets one agent at a time use a log directory. Take locks a file in the
 * directory and writes the process id into it, Holder reads that id back, and Release or the
 * destructor empties the file again. What counts is the lock and not the file: a leftover file
 * alone keeps nobody out. A file that cannot be trusted is either refused or replaced.
 */
#include "logger/dir_lock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

#include "common/os/process.h"
#include "support/tempdir.h"

namespace vostrel::logger {
namespace {

TEST(DirLock, OneHolderAtATimeNamedByItsProcessId) {
  testing::TempDir tmp;
  auto first = DirLock::Take(tmp.path());
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_TRUE(first->Held());
  const std::string pid = std::to_string(common::CurrentProcessId());
  EXPECT_EQ(DirLock::Holder(tmp.path()), pid);

  // Another descriptor is another holder, even in the same process.
  auto second = DirLock::Take(tmp.path());
  ASSERT_FALSE(second.has_value());
  // EBUSY tells a directory in use from other failures, so a caller can treat the two differently.
  EXPECT_EQ(second.error().Errno(), EBUSY);
  EXPECT_EQ(second.error().Message(),
            "log directory " + tmp.path() + " is in use by another agent (process " + pid + ")");

  first->Release();
  // Let go, the file names nobody: its old number may belong to anyone.
  EXPECT_EQ(tmp.Read(kLockFileName), "");
  EXPECT_EQ(DirLock::Holder(tmp.path()), "");
  {
    // The inner block ends this lock through its destructor, without a call to Release.
    auto third = DirLock::Take(tmp.path());
    ASSERT_TRUE(third.has_value()) << third.error().Message();
    EXPECT_EQ(DirLock::Holder(tmp.path()), pid);
  }
  EXPECT_EQ(tmp.Read(kLockFileName), "");  // and when its holder goes
}

TEST(DirLock, ALeftoverFileDoesNotKeepTheNextAgentOut) {
  testing::TempDir tmp;
  // Content without a lock on the file, as a crashed agent leaves it; the number is simply
  // overwritten.
  tmp.Write(kLockFileName, "99999999\n");
  auto lock = DirLock::Take(tmp.path());
  ASSERT_TRUE(lock.has_value()) << lock.error().Message();
  EXPECT_EQ(DirLock::Holder(tmp.path()), std::to_string(common::CurrentProcessId()));
}

#ifndef _WIN32
TEST(DirLock, AHardLinkInPlaceOfTheLockIsRefusedAndItsFileLeftAlone) {
  testing::TempDir tmp;
  tmp.Write("precious", "kept\n");
  // Both names now lead to the same file, so writing the process id into the lock file would
  // overwrite "precious".
  ASSERT_EQ(::link(tmp.Join("precious").c_str(), tmp.Join(kLockFileName).c_str()), 0);
  auto lock = DirLock::Take(tmp.path());
  ASSERT_FALSE(lock.has_value());
  EXPECT_NE(lock.error().Message().find("2 hard links"), std::string::npos) << lock.error().Message();
  EXPECT_EQ(tmp.Read("precious"), "kept\n");
}
#endif

#ifndef _WIN32
// A lock file another user made and holds must not keep a root agent out.
TEST(DirLock, ALockFileAnotherUserHoldsIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  testing::TempDir tmp;
  tmp.Write(kLockFileName, "1\n");
  ASSERT_EQ(::chown(tmp.Join(kLockFileName).c_str(), 65534, 0), 0);
  int held = ::open(tmp.Join(kLockFileName).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // Locks the old file through a read-only descriptor, which is enough for flock, and keeps it
  // locked while Take runs.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto lock = DirLock::Take(tmp.path());
  ::close(held);
  ASSERT_TRUE(lock.has_value()) << lock.error().Message();
  struct stat st;
  ASSERT_EQ(::stat(tmp.Join(kLockFileName).c_str(), &st), 0);
  // Owned by root now, so it is a new file under the same name; the lock still held on the old one
  // does not cover it.
  EXPECT_EQ(st.st_uid, 0u);
}
#endif

TEST(DirLock, AMissingDirectoryIsAnError) {
  testing::TempDir tmp;
  auto lock = DirLock::Take(tmp.Join("none"));
  ASSERT_FALSE(lock.has_value());
  // Not reported as in use, since no other agent is involved.
  EXPECT_NE(lock.error().Errno(), EBUSY);
  EXPECT_EQ(DirLock::Holder(tmp.Join("none")), "");
}

}  // namespace
}  // namespace vostrel::logger
