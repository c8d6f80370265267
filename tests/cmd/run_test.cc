// The run sequence of the real binary: loading, the logs, listing and
// validation failures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "logger/dir_lock.h"
#include "support/console_lines.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace vostrel {
namespace {

const std::string kBinary = VOSTREL_BINARY;

TEST(Run, ReportsLoadFailuresOnTheConsoleWithCodeOne) {
  testing::TempDir tmp;
  tmp.Write("bad.xml", "<vostrel>\n<check></vostrel>");
  // Well-formed, but the included file is never written. Its path is relative and the run starts
  // in the temporary directory, so the lookup fails there, and the messages repeat the path as
  // written, without a directory.
  tmp.Write("inc.xml", "<vostrel><include><cfgfile path=\"gone.xml\"/></include></vostrel>");
  struct Case {
    std::string file;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"bad.xml",
       {"INFO Using the configuration file " + tmp.Join("bad.xml"),
        "ERROR failed process configuration file " + tmp.Join("bad.xml") + ". line 2: mismatched tag"}},
      {"inc.xml",
       {"INFO Using the configuration file " + tmp.Join("inc.xml"), "INFO Begin process included file gone.xml",
        "ERROR failed process include file gone.xml. stat gone.xml: No such file or directory"}},
  };
  for (const Case& c : cases) {
    testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join(c.file)}, tmp.path());
    EXPECT_EQ(o.exitCode, 1);
    std::vector<std::string> lines = testing::ConsoleLines(o.out);
    // Has to end the test on failure, since erasing the first element of an empty vector is
    // undefined.
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // INFO Starting in ...
    // Equality on the whole list also shows that nothing is printed after the error.
    EXPECT_EQ(lines, c.want);
  }
}

TEST(Run, ReportsALogDirectoryThatIsAFile) {
  testing::TempDir tmp;
  // An empty regular file takes the name that logdir asks for, so the path exists but cannot serve
  // as a directory.
  tmp.Write("logs", "");
  tmp.Write("v.xml", "<vostrel><common logdir=\"" + tmp.Join("logs") + "\"/></vostrel>");
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-d"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(testing::ConsoleLines(o.out).back(), "ERROR log directory " + tmp.Join("logs") + " isn't directory");
}

TEST(Run, WritesTheStartLineAndTheWarningsToTheMessageLog) {
  testing::TempDir tmp;
  tmp.Write("v.xml", "<vostrel>\n<common logdir=\"" + tmp.Join("log") + "\"/>\n<check step=\"10s\"/>\n</vostrel>");
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-daemon"});
  std::vector<std::string> console = testing::ConsoleLines(o.out);
  ASSERT_GE(console.size(), 3u);
  EXPECT_EQ(console[1], "INFO Using the configuration file " + tmp.Join("v.xml"));
  EXPECT_EQ(console[2], "INFO Log directory " + tmp.Join("log") + " not found! Try create this one.");
  std::vector<std::string> log = testing::ConsoleLines(tmp.Read("log/vostrel.log"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "INFO Main Start Vostrel version 4.0.0 (linux/amd64)");
  EXPECT_EQ(log[1],
            "WARN ConfigProcessor " + tmp.Join("v.xml") + " <check> (line 3): <step> is not an integer: \"10s\"");
}

// An agent restarted days later archives the old day's log before its first
// line and applies retention at once.
TEST(Run, AStartArchivesALogOfAnEarlierDayFirst) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.Join("log"));
  const auto now = std::filesystem::file_time_type::clock::now();
  tmp.Write("log/vostrel.log", "from three days ago\r\n");
  // A file just written would count as today's log. Setting its time back 72 hours puts it on an
  // earlier day at whatever hour the test runs, yet within keepdays="5", so its archive has to
  // survive the retention.
  std::filesystem::last_write_time(tmp.Join("log/vostrel.log"), now - std::chrono::hours(72));
  tmp.Write("log/vostrel.2020-01-01.log", "old\r\n");
  // 24 * 60 hours are 60 days, far beyond the 5 days kept, and the date in the name is old as
  // well, so this archive must go.
  std::filesystem::last_write_time(tmp.Join("log/vostrel.2020-01-01.log"), now - std::chrono::hours(24 * 60));
  tmp.Write("v.xml", "<vostrel>\n<common logdir=\"" + tmp.Join("log") + "\" keepdays=\"5\"/>\n</vostrel>");
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-daemon"});
  // The configuration has no <server>, so the run ends by itself with code 2. The checks below
  // show that the logs were archived and thinned out before that.
  EXPECT_EQ(o.exitCode, 2) << o.out;
  EXPECT_NE(o.out.find("INFO Delete old logfile vostrel.2020-01-01.log"), std::string::npos) << o.out;
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("log/vostrel.2020-01-01.log")));
  std::vector<std::string> archives;
  for (const auto& e : std::filesystem::directory_iterator(tmp.Join("log"))) {
    std::string name = e.path().filename().string();
    // The archive's dated name depends on the day of the run, so it is found by prefix:
    // "vostrel.2" fits a year such as 2020 but not the current "vostrel.log".
    if (name.starts_with("vostrel.2")) archives.push_back(name);
  }
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(tmp.Read("log/" + archives[0]), "from three days ago\r\n");
  std::vector<std::string> log = testing::ConsoleLines(tmp.Read("log/vostrel.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "INFO Main Start Vostrel version 4.0.0 (linux/amd64)");
}

TEST(Run, ListsEveryCheckAfterTheValidationMessages) {
  testing::TempDir tmp;
  tmp.Write("v.xml", R"x(<vostrel>
<server host="127.0.0.1" objcode="srv01-abcdefghi"/>
<check parnum="1" parname="load" uom="ms" step="60" active="yes" group="command" type="finde_digit"
       execute="uptime" timeout="5"><rule regexp="(\d+)"/></check>
<check parnum="2" parname="off" active="no"/>
<check parnum="3" parname="free" step="10" active="yes" group="syslinux" type="mem_memfree"/>
<check parnum="4" parname="events" uom="" step="60" active="yes" group="eventlog" type="finde_string" path="System"/>
<include><cfgfile path="more.xml"/></include>
</vostrel>)x");
  tmp.Write("more.xml", R"x(<vostrel>
<check parnum="5" parname="root" step="300" active="yes" group="syslinux" type="fs_space_used" path="/"/></vostrel>)x");
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-l"});
  EXPECT_EQ(o.exitCode, 0) << o.out;
  std::vector<std::string> lines = testing::ConsoleLines(o.out);
  lines.erase(lines.begin(), lines.begin() + 5);  // starting, using, include x2, start message
  // A missing uom becomes "-" with a warning (checks 3 and 5), while an empty one stays empty
  // without a warning (check 4). Check 2 is inactive by configuration, so its gaps bring no
  // warnings and it is left out of the last line's total: five checks less that one give 4, of
  // which validation disabled check 4. The type fs_space_used is listed as fs_spaceused.
  std::vector<std::string> want = {
      "WARN ConfigProcessor Recipient port 0 out of range. Allowed 1-65535. Set default port=9888",
      "INFO ConfigProcessor Check parnum=2 parname=\"off\" is inactive.",
      // Each finding about a check leads to its element, in whichever file.
      "WARN ConfigProcessor Check parnum=3 Attribute \"uom\" not found! Set default \"-\"! (" + tmp.Join("v.xml") +
          " line 6)",
      "ERROR ConfigProcessor Check parnum=4 is not suitable for current OS group=eventlog. Disable the check. (" +
          tmp.Join("v.xml") + " line 7)",
      "WARN ConfigProcessor Check parnum=5 Attribute \"uom\" not found! Set default \"-\"! (" + tmp.Join("more.xml") +
          " line 2)",
      "List of checks:",
      "1 load ms Step=60 Active=true Group=command Type=finde_digit",
      "2 off  Step=0 Active=false Group= Type=",
      "3 free - Step=10 Active=true Group=syslinux Type=mem_memfree",
      "4 events  Step=60 Active=false Group=eventlog Type=finde_string",
      "5 root - Step=300 Active=true Group=syslinux Type=fs_spaceused",
      "1 of 4 configured checks disabled by validation (Active=false above).",
  };
  EXPECT_EQ(lines, want);
}

// Beside a running agent: -list and -test read no log directory and take no
// lock; a second run is refused.
TEST(Run, ListAndTestWorkBesideTheAgentThatHoldsTheLogDirectory) {
  testing::TempDir tmp;
  tmp.Write("v.xml", "<vostrel><common logdir=\"" + tmp.Join("log") +
                         "\"/><server host=\"127.0.0.1\" port=\"9\" objcode=\"srv01-abcdefghi\"/>"
                         "<check parnum=\"1\" parname=\"free\" uom=\"kB\" step=\"60\" active=\"yes\" "
                         "group=\"agent\" type=\"agent_rss\"/></vostrel>");
  std::filesystem::create_directories(tmp.Join("log"));
  // The test process takes the lock itself in place of a running agent. The variable has to live
  // until the end of the test, so that each case below meets a held directory.
  auto held = logger::DirLock::Take(tmp.Join("log"));
  ASSERT_TRUE(held.has_value());
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  // The second case shows that -list still only lists when -daemon is given too. The last one is
  // the control: the same configuration without -list or -test is refused, so the lock really is
  // in force during the others.
  const Case cases[] = {
      {{"-cfg", tmp.Join("v.xml"), "-l"}, 0, "1 free kB Step=60 Active=true Group=agent Type=agent_rss"},
      {{"-cfg", tmp.Join("v.xml"), "-list", "-daemon"}, 0, "List of checks:"},
      {{"-cfg", tmp.Join("v.xml"), "-t"}, 0, "INFO Test "},
      {{"-cfg", tmp.Join("v.xml"), "-daemon"}, 1, "in use by another agent"},
  };
  for (const Case& c : cases) {
    testing::Running run(kBinary, c.args, tmp.path());
    testing::Outcome o = run.Wait(std::chrono::seconds(60));  // a run that was not refused would go on
    EXPECT_EQ(o.exitCode, c.exitCode) << c.args.back() << "\n" << o.out;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << c.args.back() << "\n" << o.out;
  }
}

TEST(Run, FatalValidationAndNoActiveCheckEndWithCodeTwo) {
  testing::TempDir tmp;
  // No <server> at all, which is fatal in validation. The inactive check would also stop a run,
  // but the expected last line shows that the missing server is reported instead.
  tmp.Write("fatal.xml", R"x(<vostrel><check parnum="1" parname="x" active="no"/></vostrel>)x");
  // Has a <server>, so validation passes and the run gets as far as finding that its one check is
  // inactive.
  tmp.Write(
      "idle.xml",
      R"x(<vostrel><server objcode="srv01-abcdefghi" port="1"/><check parnum="1" parname="x" active="no"/></vostrel>)x");
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string last;
  };
  // The fatal file is run with and without -list, because a listing must fail on it in the same
  // way.
  const Case cases[] = {
      {"fatal.xml", {"-list"}, "ERROR ConfigProcessor missing element <server>. Abort operation!"},
      {"fatal.xml", {}, "ERROR ConfigProcessor missing element <server>. Abort operation!"},
      {"idle.xml", {}, "ERROR Main No active check. Abort operation!"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-cfg", tmp.Join(c.file)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::Outcome o = testing::RunProgram(kBinary, args);
    EXPECT_EQ(o.exitCode, 2) << c.file;
    EXPECT_EQ(testing::ConsoleLines(o.out).back(), c.last);
    // Holds for the -list case above all: a fatal finding ends the run before the heading of the
    // list is printed.
    EXPECT_EQ(o.out.find("List of checks:"), std::string::npos);
  }
}

}  // namespace
}  // namespace vostrel
