// What only POSIX systems can put in a file's place: FIFOs, symbolic links,
// and a file-size limit that cuts a write short.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/os/file.h"
#include "support/tempdir.h"

namespace vostrel::common {
namespace {

TEST(FilePosixTest, AFifoInAFilesPlaceIsRefusedWithoutBlocking) {
  testing::TempDir tmp;
  std::string fifo = tmp.Join("app.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to or reads from it: a blocking open would never return.
  auto read = File::OpenRead(fifo);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Message(), "open " + fifo + ": not a regular file");
  EXPECT_FALSE(File::OpenAppend(fifo).has_value());
  EXPECT_FALSE(ReadWholeFile(fifo).has_value());
}

TEST(FilePosixTest, TheAgentsOwnLogsNeverFollowALink) {
  testing::TempDir tmp;
  tmp.Write("target", "precious\n");
  ASSERT_EQ(::symlink(tmp.Join("target").c_str(), tmp.Join("vostrel.log").c_str()), 0);
  auto opened = File::OpenAppend(tmp.Join("vostrel.log"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(tmp.Read("target"), "precious\n");
  // Reading follows links: log files are often reached through one.
  EXPECT_TRUE(File::OpenRead(tmp.Join("vostrel.log")).has_value());
}

// A rotated file found by listing its directory is opened without following
// a link another user may have put in its place since the listing.
TEST(FilePosixTest, AFileFoundByListingIsNeverOpenedThroughALink) {
  testing::TempDir tmp;
  tmp.Write("app.log.1", "rotated\n");
  tmp.Write("secret", "root only\n");
  ASSERT_EQ(::symlink(tmp.Join("secret").c_str(), tmp.Join("app.log.2").c_str()), 0);
  auto regular = File::OpenReadNoLink(tmp.Join("app.log.1"));
  ASSERT_TRUE(regular.has_value()) << regular.error().Message();
  EXPECT_EQ(*regular->ReadAll(), "rotated\n");
  auto link = File::OpenReadNoLink(tmp.Join("app.log.2"));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().Errno(), ELOOP);
}

TEST(FilePosixTest, AShortWriteLeavesNoFragment) {
  testing::TempDir tmp;
  std::string path = tmp.Join("tovradata.log");
  tmp.Write("tovradata.log", "2026.12.15 00:00:00 1 first 1.00\r\n");
  // In a child: a file-size limit 10 bytes beyond the content cuts the next
  // record short, as a full disk does.
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct stat st;
    ::stat(path.c_str(), &st);
    rlimit limit{static_cast<rlim_t>(st.st_size + 10), static_cast<rlim_t>(st.st_size + 10)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto file = File::OpenAppend(path);
    bool failed = file && !file->Append("2026.12.15 00:00:10 2 second 2.00\r\n");
    ::_exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write was not reported";
  EXPECT_EQ(tmp.Read("tovradata.log"), "2026.12.15 00:00:00 1 first 1.00\r\n");
}

}  // namespace
}  // namespace vostrel::common
