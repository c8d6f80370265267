/*
 * Runs the logger against temporary directories and a clock set by hand, and checks the files and
 * the standard output byte for byte. In daemon mode Message and Data each append to a log of their
 * own; in console mode both print. The first write on a new day renames both logs to dated
 * archives, deletes archives past their time and begins the new message log with the header.
 * ArchiveEarlierDays does this work at the start, judging by modification times. A line that
 * cannot reach its file is printed instead, followed by the reason.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/stdout_capture.h"
#include "support/tempdir.h"
#include "support/utc_time.h"

namespace vostrel::logger {
namespace {

namespace fs = std::filesystem;
using testing::StdoutCapture;
using testing::TempDir;

// A clock that tests set by hand, in a fixed time zone (UTC) so that
// calendar days are the same wherever the tests run.
class LoggerTest : public ::testing::Test {
 protected:
  // The tests compare exact permission bits, and the umask is inherited from whoever starts them,
  // so it is fixed here.
  void SetUp() override { umask(022); }

  static common::SystemTime At(int y, int mo, int d, int h, int mi, int s) {
    return testing::UtcTime(y, mo, d, h, mi, s);
  }

  // Makes a logger that writes to files. Tests that expect New to fail call it themselves, as this
  // helper takes the result for granted.
  std::unique_ptr<Logger> NewDaemon(const std::string& dir, int64_t keepdays = 30) {
    auto made = Logger::New(dir, true, keepdays, clock_);
    EXPECT_TRUE(made.has_value()) << made.error().Message();
    return std::move(*made);
  }

  // Sorted, because the order of a directory listing is unspecified while the tests compare whole
  // lists.
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Files written by a test carry the real date, not the date of the fake clock. Archiving at the
  // start and retention go by the modification time, so tests set it here.
  static void SetModified(const std::string& path, common::SystemTime t) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(t);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  testing::FakeClock clock_{At(2024, 3, 17, 12, 0, 0)};

 private:
  testing::ScopedTimeZone zone_{"UTC0"};
};

TEST_F(LoggerTest, DaemonLinesEndWithCrLfAndAreInTheFileAtOnce) {
  TempDir tmp;
  auto log = NewDaemon(tmp.path());
  log->Message("INFO Main Start");
  // Read while the logger is still open: a line may not wait in a buffer.
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.17 12:00:00 INFO Main Start\r\n");
  log->Data("101 load 12.50 ms");
  log->Message("");
  EXPECT_EQ(tmp.Read("tovradata.log"), "2024.03.17 12:00:00 101 load 12.50 ms\r\n");
  // An empty message still gives a line: the time, one blank and the line end.
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.17 12:00:00 INFO Main Start\r\n2024.03.17 12:00:00 \r\n");
}

TEST_F(LoggerTest, AMessageLineIsCutAtItsLimitWithAMarker) {
  TempDir tmp;
  auto log = NewDaemon(tmp.path());
  const size_t length = kMessageLineLimit + 5000;
  // The prefix is 19 characters long, so the text has exactly the chosen length.
  log->Message("ERROR MultiCheck-1 " + std::string(length - 19, 'p'));
  const std::string written = tmp.Read("vostrel.log");
  const std::string kept = "ERROR MultiCheck-1 " + std::string(kMessageLineLimit - 19, 'p');
  // The limit applies to the text without its time stamp. The marker counts what was cut, here
  // 5000 bytes.
  EXPECT_EQ(written,
            "2024.03.17 12:00:00 " + kept + "...(" + std::to_string(length - kMessageLineLimit) + " more bytes)\r\n");
}

TEST_F(LoggerTest, FilesAreCloseOnExecWithTheirPermissions) {
  TempDir tmp;
  // Neither "a" nor "b" exists, so the modes checked below are those of directories the logger
  // made.
  auto log = NewDaemon(tmp.Join("a/b"));
  log->Message("x");
  struct stat st;
  ASSERT_EQ(stat(tmp.Join("a/b/vostrel.log").c_str(), &st), 0);
  // What the agent quotes from root-only files is not for every user.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  if (geteuid() == 0) {
    // Only root can give a file to any group it likes, and not every system has this one, so the
    // check depends on both.
    if (group* adm = getgrnam("adm")) {
      EXPECT_EQ(st.st_gid, adm->gr_gid);
    }
  }
  ASSERT_EQ(stat(tmp.Join("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(tmp.Join("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  int found = 0;
  // Each entry is a link from a descriptor number to its open file, which shows the flags of a
  // descriptor the logger keeps to itself.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec);
    // An entry can disappear while the list is read, so one that cannot be resolved is skipped.
    if (ec || target.filename() != "vostrel.log") continue;
    int fd = std::stoi(e.path().filename().string());
    // Without this flag each program the process starts would inherit the open log.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++found;
  }
  // Also makes sure that the loop met the log at all; without it, no match would pass unnoticed.
  EXPECT_EQ(found, 1);
}

TEST_F(LoggerTest, RotatesBothLogsAtTheFirstWriteOfANewDay) {
  TempDir tmp;
  auto log = NewDaemon(tmp.path());
  clock_.SetWall(At(2024, 3, 17, 23, 59, 59));
  log->Message("last of the day");
  log->Data("1 a 1.00");
  clock_.SetWall(At(2024, 3, 18, 0, 0, 1));
  // Only a message is written, yet the data log is archived with it.
  log->Message("first of the day");

  // There is no new tovradata.log yet: a current log is created by its first line, not by the
  // rotation.
  EXPECT_EQ(Names(tmp.path()),
            (std::vector<std::string>{"tovradata.2024-03-17.log", "vostrel.2024-03-17.log", "vostrel.log"}));
  EXPECT_EQ(tmp.Read("vostrel.2024-03-17.log"), "2024.03.17 23:59:59 last of the day\r\n");
  EXPECT_EQ(tmp.Read("tovradata.2024-03-17.log"), "2024.03.17 23:59:59 1 a 1.00\r\n");
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.18 00:00:01 first of the day\r\n");
  log->Data("2 b 2.00");
  EXPECT_EQ(tmp.Read("tovradata.log"), "2024.03.18 00:00:01 2 b 2.00\r\n");
}

TEST_F(LoggerTest, ALogNotWrittenThatDayIsNotRenamed) {
  TempDir tmp;
  auto log = NewDaemon(tmp.path());
  log->Message("only messages");
  clock_.SetWall(At(2024, 3, 18, 8, 0, 0));
  StdoutCapture out;
  log->Message("next day");
  EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"vostrel.2024-03-17.log", "vostrel.log"}));
  // The data log was never written, so there is nothing to rename, and its absence must not be
  // reported as a failure.
  EXPECT_EQ(out.Take(), "");
}

TEST_F(LoggerTest, RotatesOnChangesOfDayOrYear) {
  struct Case {
    common::SystemTime first, second;
    std::string archive;  // empty: no rotation
  };
  // The last case spans a whole day from its first second to its last and must stay in one file.
  const Case cases[] = {
      {At(2024, 12, 31, 23, 0, 0), At(2025, 1, 1, 1, 0, 0), "vostrel.2024-12-31.log"},
      // The 100th day of two years: same day number, other year.
      {At(2023, 4, 10, 12, 0, 0), At(2024, 4, 9, 12, 0, 0), "vostrel.2023-04-10.log"},
      {At(2024, 3, 17, 0, 0, 0), At(2024, 3, 17, 23, 59, 59), ""},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    clock_.SetWall(c.first);
    auto log = NewDaemon(tmp.path());
    log->Message("a");
    clock_.SetWall(c.second);
    log->Message("b");
    std::vector<std::string> want = {"vostrel.log"};
    // The archive goes in front because "2" sorts before "l", matching the sorted listing.
    if (!c.archive.empty()) want.insert(want.begin(), c.archive);
    EXPECT_EQ(Names(tmp.path()), want) << c.archive;
  }
}

TEST_F(LoggerTest, AnOldCurrentFileIsArchivedUnderTheDayBeforeTheChange) {
  TempDir tmp;
  tmp.Write("vostrel.log", "from an earlier run\r\n");
  auto log = NewDaemon(tmp.path());
  log->Message("appended");
  EXPECT_EQ(tmp.Read("vostrel.log"), "from an earlier run\r\n2024.03.17 12:00:00 appended\r\n");
  // Two midnights pass without a line. The archive is named after the 17th, the day of the last
  // write, and not after the 18th.
  clock_.SetWall(At(2024, 3, 19, 0, 0, 0));
  log->Message("later");
  EXPECT_EQ(tmp.Read("vostrel.2024-03-17.log"), "from an earlier run\r\n2024.03.17 12:00:00 appended\r\n");
}

// An agent restarted days later does not add the new day to an old log, and
// retention does not wait for the next change of day.
TEST_F(LoggerTest, AtStartACurrentLogOfAnEarlierDayIsArchivedUnderItsDay) {
  TempDir tmp;
  tmp.Write("vostrel.log", "written on the 12th\r\n");
  SetModified(tmp.Join("vostrel.log"), At(2024, 3, 12, 18, 0, 0));
  tmp.Write("tovradata.log", "written today\r\n");
  SetModified(tmp.Join("tovradata.log"), At(2024, 3, 17, 8, 0, 0));
  tmp.Write("vostrel.2024-01-10.log", "old");
  SetModified(tmp.Join("vostrel.2024-01-10.log"), At(2024, 1, 10, 12, 0, 0));
  // Five days plus one are kept, so the log of the 12th is archived and survives, while the
  // archive of January goes.
  auto log = NewDaemon(tmp.path(), 5);
  StdoutCapture out;
  // Has to run before the first line: a write would renew the modification time that shows which
  // day the log belongs to.
  log->ArchiveEarlierDays();
  EXPECT_EQ(out.Take(), "INFO Delete old logfile vostrel.2024-01-10.log\n");
  EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"tovradata.log", "vostrel.2024-03-12.log"}));
  EXPECT_EQ(tmp.Read("vostrel.2024-03-12.log"), "written on the 12th\r\n");
  log->Message("started");
  log->Data("1 a 1.00");
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.17 12:00:00 started\r\n");
  // Modified on the current day, so it stays in place and is appended to.
  EXPECT_EQ(tmp.Read("tovradata.log"), "written today\r\n2024.03.17 12:00:00 1 a 1.00\r\n");
}

TEST_F(LoggerTest, AtStartAnArchiveOfThatDayIsNeverOverwritten) {
  TempDir tmp;
  tmp.Write("vostrel.log", "current\r\n");
  SetModified(tmp.Join("vostrel.log"), At(2024, 3, 12, 18, 0, 0));
  tmp.Write("vostrel.2024-03-12.log", "archived\r\n");
  SetModified(tmp.Join("vostrel.2024-03-12.log"), At(2024, 3, 12, 10, 0, 0));
  auto log = NewDaemon(tmp.path());
  StdoutCapture out;
  log->ArchiveEarlierDays();
  // A plain rename would silently replace the archive. The lines stay in the current log instead,
  // and the warning says so.
  EXPECT_EQ(out.Take(), "WARN Archive " + tmp.Join("vostrel.2024-03-12.log") + " exists; " + tmp.Join("vostrel.log") +
                            " is appended to\n");
  EXPECT_EQ(tmp.Read("vostrel.2024-03-12.log"), "archived\r\n");
  EXPECT_EQ(tmp.Read("vostrel.log"), "current\r\n");
}

// Whichever log notices the new day, the new message log begins with the
// header, once; the old one does not get it again.
TEST_F(LoggerTest, EveryNewMessageLogBeginsWithTheHeader) {
  // Runs once with each log being the first to notice the new day.
  for (bool dataFirst : {false, true}) {
    TempDir tmp;
    clock_.SetWall(At(2024, 3, 17, 12, 0, 0));
    auto log = NewDaemon(tmp.path());
    // Setting the header writes nothing by itself: the log of the first day shows only its own
    // line.
    log->SetHeader({"INFO MultiCheck-1 Running with members=1,2.", "INFO MultiCheck-2 Running with members=3."});
    log->Message("day one");
    clock_.SetWall(At(2024, 3, 18, 0, 0, 1));
    if (dataFirst) log->Data("1 a 1.00");
    log->Message("day two");
    EXPECT_EQ(tmp.Read("vostrel.2024-03-17.log"), "2024.03.17 12:00:00 day one\r\n");
    // The header carries the time of the first write of the new day and stands before the line
    // that caused the rotation.
    EXPECT_EQ(tmp.Read("vostrel.log"),
              "2024.03.18 00:00:01 INFO MultiCheck-1 Running with members=1,2.\r\n"
              "2024.03.18 00:00:01 INFO MultiCheck-2 Running with members=3.\r\n"
              "2024.03.18 00:00:01 day two\r\n")
        << dataFirst;
  }
}

TEST_F(LoggerTest, RetentionIsKeepdaysLimitedPlusOne) {
  // The setting is limited to 1 to 730 and then one day is added: 0 becomes 1 + 1 = 2, and 1000
  // becomes 730 + 1 = 731.
  const std::pair<int64_t, int> cases[] = {{0, 2}, {-5, 2}, {1, 2}, {30, 31}, {730, 731}, {1000, 731}};
  for (auto [keepdays, days] : cases) {
    EXPECT_EQ(Logger::KeepTimeFor(keepdays), std::chrono::hours(24 * days)) << keepdays;
  }
}

TEST_F(LoggerTest, DeletesOnlyOldArchivesAndReportsThem) {
  TempDir tmp;
  for (const char* name : {"vostrel.2024-01-01.log", "tovradata.2024-01-01.log", "vostrel.2024-03-13.log",
                           "vostrel.backup.log", "notes.txt"}) {
    tmp.Write(name, "x");
    // All five are equally old at first, so only the form of the name can save "notes.txt" and
    // "vostrel.backup.log".
    SetModified(tmp.Join(name), At(2024, 1, 1, 12, 0, 0));
  }
  // On the 18th this one is about four and a half days old, within the six days.
  SetModified(tmp.Join("vostrel.2024-03-13.log"), At(2024, 3, 13, 12, 0, 0));
  auto log = NewDaemon(tmp.path(), 5);  // archives are kept 6 days
  log->Message("a");
  clock_.SetWall(At(2024, 3, 18, 0, 0, 1));
  StdoutCapture out;
  log->Message("b");
  // The deletions are reported in the order of the names, whatever order the directory lists them
  // in.
  EXPECT_EQ(out.Take(),
            "INFO Delete old logfile tovradata.2024-01-01.log\nINFO Delete old logfile vostrel.2024-01-01.log\n");
  EXPECT_EQ(Names(tmp.path()),
            (std::vector<std::string>{"notes.txt", "vostrel.2024-03-13.log", "vostrel.2024-03-17.log",
                                      "vostrel.backup.log", "vostrel.log"}));
}

TEST_F(LoggerTest, FailedDeletionIsReportedAndRotationGoesOn) {
  TempDir tmp;
  // A directory named like an archive cannot be removed as a file, not even by root, so the
  // failure is the same for every user.
  fs::create_directories(tmp.Join("vostrel.2020-01-01.log/inside"));
  SetModified(tmp.Join("vostrel.2020-01-01.log"), At(2020, 1, 1, 0, 0, 0));
  auto log = NewDaemon(tmp.path());
  log->Message("a");
  clock_.SetWall(At(2024, 3, 18, 1, 0, 0));
  StdoutCapture out;
  log->Message("b");
  std::string printed = out.Take();
  EXPECT_NE(printed.find("INFO Delete old logfile vostrel.2020-01-01.log\n"
                         "ERROR Failed delete archived log-file vostrel.2020-01-01.log Is a directory\n"),
            std::string::npos)
      << printed;
  // The new day still gets its own log: deletion is a side task that must not hold up the writing.
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.18 01:00:00 b\r\n");
}

TEST_F(LoggerTest, FailedRenameKeepsAppendingToTheCurrentFile) {
  TempDir tmp;
  // A directory in the archive's place makes the rename fail.
  fs::create_directories(tmp.Join("vostrel.2024-03-17.log/inside"));
  auto log = NewDaemon(tmp.path());
  log->Message("a");
  clock_.SetWall(At(2024, 3, 18, 1, 0, 0));
  StdoutCapture out;
  log->Message("b");
  EXPECT_EQ(out.Take(), "ERROR Failed move logfile " + tmp.Join("vostrel.log") + " Is a directory\n");
  // The lines of two days end up in one file, which is better than losing them.
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.17 12:00:00 a\r\n2024.03.18 01:00:00 b\r\n");
}

TEST_F(LoggerTest, FailedOpenPrintsTheLineAndTriesAgainNextTime) {
  TempDir tmp;
  fs::create_directory(tmp.Join("vostrel.log"));  // cannot be opened for writing, not even by root
  auto log = NewDaemon(tmp.path());
  {
    StdoutCapture out;
    log->Message("INFO lost to the file");
    // The line itself is printed first and the reason after it, both with a time stamp and a plain
    // line feed.
    EXPECT_EQ(out.Take(),
              "2024.03.17 12:00:00 INFO lost to the file\n"
              "2024.03.17 12:00:00 ERROR Failed open logfile vostrel.log Is a directory\n");
  }
  fs::remove(tmp.Join("vostrel.log"));
  // No restart is needed: each write tries to open a log that is not open.
  log->Message("INFO back");
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.17 12:00:00 INFO back\r\n");
}

TEST_F(LoggerTest, AHardLinkInPlaceOfALogIsReplacedAndItsFileLeftAlone) {
  TempDir tmp;
  tmp.Write("precious", "kept\n");
  // Both names lead to the same file, so appending to the log would change "precious" too.
  ASSERT_EQ(link(tmp.Join("precious").c_str(), tmp.Join("vostrel.log").c_str()), 0);
  auto log = NewDaemon(tmp.path());
  StdoutCapture out;
  log->Message("INFO one");
  EXPECT_NE(out.Take().find("WARN Replace logfile vostrel.log: 2 hard links"), std::string::npos);
  EXPECT_EQ(tmp.Read("precious"), "kept\n");
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.17 12:00:00 INFO one\r\n");
  struct stat st;
  ASSERT_EQ(stat(tmp.Join("vostrel.log").c_str(), &st), 0);
  // One link means a new file, no longer tied to the other name.
  EXPECT_EQ(st.st_nlink, 1u);
}

// A root agent's log directory must be root's and writable by nobody else:
// a user who may write it could plant the logs or the lock.
TEST_F(LoggerTest, ARootAgentRefusesALogDirectoryAnotherUserMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    const char* why;
  };
  // The first case is the control: a null reason means that the directory must be accepted. The
  // others each change one property of it.
  const Case cases[] = {
      {"sound", [](const std::string&) {}, nullptr},
      {"writable by its group", [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0775), 0); },
       "is writable by its group"},
      {"writable by all", [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0777), 0); },
       "is writable by every user"},
      {"another user's", [](const std::string& d) { ASSERT_EQ(chown(d.c_str(), 65534, 0), 0); },
       "is owned by user 65534, not root"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    std::string dir = tmp.Join("log");
    fs::create_directory(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    c.spoil(dir);
    // New and CheckDirectory must agree, down to the wording of the refusal.
    auto made = Logger::New(dir, true, 30, clock_);
    auto checked = CheckDirectory(dir);
    if (c.why == nullptr) {
      EXPECT_TRUE(made.has_value()) << c.name;
      EXPECT_TRUE(checked.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error().Message(), "log directory " + dir + " " + c.why) << c.name;
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().Message(), made.error().Message());
  }
}

// A log or lock file another user created ahead of the agent never gets
// root's lines and never keeps the agent out: it is replaced, untouched.
TEST_F(LoggerTest, ALogAnotherUserCreatedIsReplacedNotAppendedTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir tmp;
  tmp.Write("vostrel.log", "the user's\n");
  ASSERT_EQ(chown(tmp.Join("vostrel.log").c_str(), 65534, 0), 0);
  ASSERT_EQ(chmod(tmp.Join("vostrel.log").c_str(), 0644), 0);
  // Opened before the logger runs, so it stays on the user's file even after the name leads to
  // another one.
  int userFile = open(tmp.Join("vostrel.log").c_str(), O_RDONLY);
  ASSERT_GE(userFile, 0);
  auto log = NewDaemon(tmp.path());
  StdoutCapture out;
  log->Message("INFO root's line");
  std::string said = out.Take();
  EXPECT_NE(said.find("WARN Replace logfile vostrel.log: owned by user 65534"), std::string::npos) << said;
  struct stat st;
  ASSERT_EQ(stat(tmp.Join("vostrel.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.17 12:00:00 INFO root's line\r\n");
  // The user's file, still open by the user, got nothing.
  char buf[64];
  // The buffer is larger than the 11 bytes of content, so anything appended would show in the
  // count.
  EXPECT_EQ(pread(userFile, buf, sizeof buf, 0), static_cast<ssize_t>(std::string("the user's\n").size()));
  close(userFile);
}

// Logs and archives an earlier version left readable by all are narrowed at
// the start; other files of the directory are left as they are.
TEST_F(LoggerTest, AtStartEveryLogAndArchiveOfTheAgentIsNarrowed) {
  TempDir tmp;
  // Both current logs, an archive of each kind, and a file that only shares the ending.
  const char* names[] = {"vostrel.log", "tovradata.log", "vostrel.2024-03-16.log", "tovradata.2024-03-15.log",
                         "notes.log"};
  for (const char* name : names) {
    tmp.Write(name, "x\r\n");
    // Dated to the clock's current day, so the two current logs are not renamed before their modes
    // are checked.
    SetModified(tmp.Join(name), At(2024, 3, 17, 8, 0, 0));
    ASSERT_EQ(chmod(tmp.Join(name).c_str(), 0666), 0);
  }
  auto log = NewDaemon(tmp.path());
  log->ArchiveEarlierDays();
  for (const char* name : names) {
    struct stat st;
    ASSERT_EQ(stat(tmp.Join(name).c_str(), &st), 0);
    // Compares the set-id and sticky bits as well, not just the nine permission bits.
    EXPECT_EQ(st.st_mode & 07777, std::string(name) == "notes.log" ? 0666u : 0640u) << name;
  }
}

// What the logger says on the standard output (the journal under systemd)
// is escaped as the message log is: a file name cannot forge a line.
TEST_F(LoggerTest, AFileNameWithALineFeedForgesNoLineOnTheStandardOutput) {
  TempDir tmp;
  // Begins as a proper archive name does, so it is taken for an archive and deleted, which puts
  // the whole name into the report.
  std::string forged = "vostrel.2024-01-01.log\n2024.03.17 12:00:00 ERROR forged";
  tmp.Write(forged, "x");
  SetModified(tmp.Join(forged), At(2024, 1, 1, 12, 0, 0));
  auto log = NewDaemon(tmp.path(), 5);
  StdoutCapture out;
  log->ArchiveEarlierDays();
  std::string said = out.Take();
  // The line feed comes out as a backslash and an "n", so the report stays a single line.
  EXPECT_EQ(said, "INFO Delete old logfile vostrel.2024-01-01.log\\n2024.03.17 12:00:00 ERROR forged\n");
}

TEST_F(LoggerTest, NoTextBeginsALineOfItsOwn) {
  TempDir tmp;
  auto log = NewDaemon(tmp.path());
  // Besides the line feed, the text has a carriage return and a terminal escape sequence, which
  // could hide or overwrite output on a screen.
  log->Message("INFO Begin process included file /etc/x\n2024.03.17 12:00:00 ERROR forged\r\x1b[2J.xml");
  EXPECT_EQ(tmp.Read("vostrel.log"),
            "2024.03.17 12:00:00 INFO Begin process included file /etc/x\\n2024.03.17 12:00:00 ERROR "
            "forged\\r\\x1b[2J.xml\r\n");
}

TEST_F(LoggerTest, ALinkInPlaceOfALogIsRefusedAndTheLinePrinted) {
  TempDir tmp;
  tmp.Write("elsewhere", "");
  fs::create_symlink(tmp.Join("elsewhere"), tmp.Join("tovradata.log"));
  auto log = NewDaemon(tmp.path());
  StdoutCapture out;
  log->Data("7 x 1.00");
  // This is the system's text for ELOOP: the open does not follow a link in the last part of the
  // path.
  EXPECT_EQ(out.Take(),
            "2024.03.17 12:00:00 7 x 1.00\n"
            "2024.03.17 12:00:00 ERROR Failed open logfile tovradata.log Too many levels of symbolic links\n");
  EXPECT_EQ(tmp.Read("elsewhere"), "");
}

TEST_F(LoggerTest, AFailedWritePrintsTheLineAndLeavesNoFragment) {
  TempDir tmp;
  // Longer than what the capture of the standard output takes, which the
  // same limit applies to.
  const std::string before(1000, '#');
  tmp.Write("tovradata.log", before);
  auto log = NewDaemon(tmp.path());
  std::string printed;
  {
    StdoutCapture out;
    // A file-size limit just beyond the content stands in for a full disk;
    // it applies to this whole process, so it is lifted right after.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. A process without privileges may not raise its hard limit
    // again and could not undo this.
    rlimit tight{old};
    // The file holds 1000 bytes, so 10 of the 30 bytes of the next line still fit. That forces a
    // partial write and not a plain refusal.
    tight.rlim_cur = 1010;
    ::setrlimit(RLIMIT_FSIZE, &tight);
    log->Data("7 x 1.00");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, SIG_DFL);
    printed = out.Take();
  }
  EXPECT_EQ(printed,
            "2024.03.17 12:00:00 7 x 1.00\n2024.03.17 12:00:00 ERROR Failed write to tovradata.log File too large\n");
  // The 10 bytes that did get in have been cut off again, so the next line does not continue a
  // fragment.
  EXPECT_EQ(tmp.Read("tovradata.log"), before);
  log->Data("7 x 2.00");
  EXPECT_EQ(tmp.Read("tovradata.log"), before + "2024.03.17 12:00:00 7 x 2.00\r\n");
}

TEST_F(LoggerTest, WriteAfterCloseReopensAndAppends) {
  TempDir tmp;
  auto log = NewDaemon(tmp.path());
  log->Message("one");
  log->Close();
  log->Message("two");
  // Closing is not final and may be repeated: a later write opens the file again and appends.
  log->Close();
  log->Close();
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.17 12:00:00 one\r\n2024.03.17 12:00:00 two\r\n");
}

TEST_F(LoggerTest, NewCreatesAMissingDirectoryWithParents) {
  TempDir tmp;
  StdoutCapture out;
  // Nothing is written here, so the directory is made by New and not by the first line.
  NewDaemon(tmp.Join("x/y/z"));
  EXPECT_TRUE(fs::is_directory(tmp.Join("x/y/z")));
  EXPECT_EQ(out.Take(), "INFO Log directory " + tmp.Join("x/y/z") + " not found! Try create this one.\n");
}

TEST_F(LoggerTest, NewRefusesWhatIsNoDirectory) {
  TempDir tmp;
  tmp.Write("file", "");
  auto notDir = Logger::New(tmp.Join("file"), true, 30, clock_);
  ASSERT_FALSE(notDir.has_value());
  EXPECT_EQ(notDir.error().Message(), "log directory " + tmp.Join("file") + " isn't directory");

  // The lookup fails because a parent is a regular file. That is not the same as missing, so no
  // attempt at creation is announced.
  auto below = Logger::New(tmp.Join("file/sub"), true, 30, clock_);
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().Message(), "failed check log directory " + tmp.Join("file/sub") + ": stat " +
                                         tmp.Join("file/sub") + ": Not a directory");
}

TEST_F(LoggerTest, NewReportsADirectoryThatCannotBeCreated) {
  TempDir tmp;
  // A dangling link: the lookup says "missing", the creation fails.
  fs::create_symlink(tmp.Join("gone/target"), tmp.Join("dangling"));
  StdoutCapture out;
  auto made = Logger::New(tmp.Join("dangling"), true, 30, clock_);
  std::string printed = out.Take();
  ASSERT_FALSE(made.has_value());
  // The lookup follows the link and finds nothing, but mkdir does not follow it and sees the name
  // as taken.
  EXPECT_EQ(made.error().Message(), "failed create log directory " + tmp.Join("dangling") + ": mkdir " +
                                        tmp.Join("dangling") + ": File exists");
  // The announcement is printed before the attempt, so it appears even though the creation fails.
  EXPECT_EQ(printed, "INFO Log directory " + tmp.Join("dangling") + " not found! Try create this one.\n");
}

TEST_F(LoggerTest, EmptyDirectoryInDaemonModeMeansDotDotLog) {
  TempDir tmp;
  // The default path is relative and the working directory belongs to the whole process, so it is
  // saved here and put back below.
  std::string cwd = fs::current_path();
  fs::create_directory(tmp.Join("work"));
  // From "work", "../log" falls inside the temporary directory.
  fs::current_path(tmp.Join("work"));
  {
    StdoutCapture out;
    auto log = Logger::New("", true, 30, clock_);
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ((*log)->dir(), "../log");
    EXPECT_EQ(out.Take(),
              "INFO Path to log directory is not defined. Use default ../log\n"
              "INFO Log directory ../log not found! Try create this one.\n");
  }
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_directory(tmp.Join("log")));
}

TEST_F(LoggerTest, ConsoleModeWritesBothLogsToStandardOutputOnly) {
  TempDir tmp;
  // The second argument selects console mode, in which the directory is neither checked nor
  // created.
  auto made = Logger::New(tmp.Join("never"), false, 30, clock_);
  ASSERT_TRUE(made.has_value());
  StdoutCapture out;
  (*made)->Message("INFO Main Start");
  (*made)->Data("1 a 1.00");
  clock_.SetWall(At(2024, 3, 18, 0, 0, 0));
  (*made)->Message("");
  // Lines end with a bare line feed here, unlike those in the files, and a new day changes nothing
  // but the stamp.
  EXPECT_EQ(out.Take(), "2024.03.17 12:00:00 INFO Main Start\n2024.03.17 12:00:00 1 a 1.00\n2024.03.18 00:00:00 \n");
  EXPECT_FALSE(fs::exists(tmp.Join("never")));
}

TEST_F(LoggerTest, ConcurrentWritersNeverInterleave) {
  TempDir tmp;
  auto made = Logger::New(tmp.path(), true, 30, clock_);
  ASSERT_TRUE(made.has_value());
  Logger& log = **made;
  constexpr int kThreads = 8, kLines = 10000;
  {
    // The threads are joined when this block ends, so both files are complete before they are
    // read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, t] {
        // Each thread writes its own letter and length, so a line mixed from two threads cannot
        // look like a valid one.
        std::string text = "INFO writer " + std::to_string(t) + " " + std::string(40 + t, 'a' + t);
        for (int i = 0; i < kLines; ++i) {
          if (i % 2) {
            log.Data(text);
          } else {
            log.Message(text);
          }
        }
      });
    }
  }
  int whole = 0;
  for (const char* name : {"vostrel.log", "tovradata.log"}) {
    std::istringstream in(tmp.Read(name));
    for (std::string line; std::getline(in, line);) {
      ASSERT_FALSE(line.empty());
      ASSERT_EQ(line.back(), '\r');
      size_t writer = line.find("INFO writer ");
      // The time stamp and its blank take 20 characters; any other position means that something
      // got in front of the text.
      ASSERT_EQ(writer, 20u) << line;
      // The number stands right after the 12 characters of "INFO writer ". It is read as one
      // digit, so this works for at most ten threads.
      int t = line[writer + 12] - '0';
      ASSERT_EQ(line.substr(writer), "INFO writer " + std::to_string(t) + " " + std::string(40 + t, 'a' + t) + "\r");
      ++whole;
    }
  }
  // 8 * 10000 = 80000 lines over both files: none may be lost or written twice.
  EXPECT_EQ(whole, kThreads * kLines);
}

}  // namespace
}  // namespace vostrel::logger

namespace vostrel::logger {
namespace {

TEST_F(LoggerTest, ADeletedCurrentFileIsOpenedAgainWithinASecond) {
  TempDir tmp;
  auto log = NewDaemon(tmp.path());
  log->Message("one");
  // Removing the name does not close the file: the logger's descriptor still leads to the old
  // content, which now has no name.
  fs::remove(tmp.Join("vostrel.log"));
  log->Message("lost: the same second still writes to the old file");
  // The logger looks for its file again only once the clock has moved on, which saves a lookup for
  // every line but loses those written within the same second.
  clock_.AdvanceWall(std::chrono::seconds(1));
  log->Message("two");
  EXPECT_EQ(tmp.Read("vostrel.log"), "2024.03.17 12:00:01 two\r\n");

  // Without its directory the line goes to the standard output instead.
  fs::remove_all(tmp.path());
  clock_.AdvanceWall(std::chrono::seconds(1));
  StdoutCapture out;
  log->Message("three");
  std::string printed = out.Take();
  // The directory is gone as well. The logger does not create it again here but prints the line
  // and the reason.
  EXPECT_NE(printed.find("2024.03.17 12:00:02 three\n2024.03.17 12:00:02 ERROR Failed open logfile vostrel.log "
                         "No such file or directory\n"),
            std::string::npos)
      << printed;
  fs::create_directories(tmp.path());
}

}  // namespace
}  // namespace vostrel::logger
