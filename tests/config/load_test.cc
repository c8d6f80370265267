/*
 * Writes configuration files into a temporary directory, loads them and compares the agent, the
 * warnings and the progress reports with exact texts. Most tests go through LoadFrom, which
 * gathers reports by callback while settings and warnings come back in the result; a failed load
 * carries a message instead. Warnings are compared as ordered lists, so the order of reading is
 * fixed too. Tests that switch the working directory, which the whole process shares, put it back
 * before they look at the result. The TrustedFiles tests change owners and modes and therefore
 * need root.
 */
#include "config/load.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>

#include "common/os/directory.h"
#include "support/tempdir.h"
#ifndef _WIN32
#include "support/link_flipper.h"
#endif

namespace vostrel::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs Load and keeps what it reported.
struct LoadRun {
  common::Result<Loaded> result;
  std::vector<std::string> reports;
};

LoadRun LoadFrom(const std::string& path) {
  // The result needs some content before Load has run; "not run" would show that the assignment
  // below was never reached.
  LoadRun r{common::Fail("not run"), {}};
  // A report arrives as a view, so it is copied into a string that stays valid after the callback
  // returns.
  r.result = Load(path, [&r](std::string_view line) { r.reports.emplace_back(line); });
  return r;
}

TEST(Load, ReadsEverySetting) {
  TempDir tmp;
  // The raw string needs its own delimiter: the regexp attribute contains a parenthesis followed
  // by a quote, which would end a plain raw string there.
  tmp.Write("v.xml", R"xml(<?xml version="1.0"?>
<vostrel>
  <common logdir=" /var/log/v " keepdays="7" sender="http-post" user="u" group="g"/>
  <server host="mon.example" port="9999" objcode="srv01" authtype="BASIC" authuser="agent">
    <authpwd> p w </authpwd>
  </server>
  <check parnum="101" parname="load" uom="ms" step="60" objcode="" active="yes" desc="d"
         group="command" type="finde_digit" sendback="avg" default="0" execute="uptime" timeout="5"
         source="stderr" if="eth0" path="/p">
    <rule regexp="(\d+)" column="2"/>
    <rule delimiter=" " column="3"/>
    <calc operation="* 1000"/>
  </check>
  <check/>
</vostrel>
)xml");
  LoadRun r = LoadFrom(tmp.Join("v.xml"));
  ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
  EXPECT_EQ(r.reports, std::vector<std::string>{"INFO Using the configuration file " + tmp.Join("v.xml")});
  EXPECT_TRUE(r.result->warnings.empty()) << r.result->warnings.at(0);
  const Agent& a = r.result->agent;
  EXPECT_EQ(a.Common.LogDir, "/var/log/v");
  EXPECT_EQ(a.Common.KeepDays, 7);
  EXPECT_EQ(a.Common.Sender, "http-post");
  ASSERT_TRUE(a.Server.has_value());
  EXPECT_EQ(a.Server->Host, "mon.example");
  EXPECT_EQ(a.Server->Port, 9999);
  EXPECT_EQ(a.Server->Objcode, "srv01");
  EXPECT_EQ(a.Server->AuthType, "BASIC");
  EXPECT_EQ(a.Server->AuthUser, "agent");
  // The blanks of the password are kept, since they can be part of it, while those around logdir
  // were trimmed.
  EXPECT_EQ(a.Server->AuthPwd, " p w ");

  ASSERT_EQ(a.Checks.size(), 2u);
  const Check& c = a.Checks[0];
  EXPECT_EQ(c.origin, tmp.Join("v.xml") + " line 9");
  EXPECT_EQ(c.Parnum, 101);
  EXPECT_EQ(c.Parname, "load");
  EXPECT_EQ(c.Uom, "ms");
  EXPECT_EQ(c.Step, 60);
  EXPECT_EQ(c.Objcode, "");
  EXPECT_EQ(c.Active, true);
  EXPECT_EQ(c.Desc, "d");
  EXPECT_EQ(c.Group, "command");
  EXPECT_EQ(c.Type, "finde_digit");
  EXPECT_EQ(c.Sendback, "avg");
  EXPECT_EQ(c.DefaultValue, "0");
  EXPECT_EQ(c.Execute, "uptime");
  EXPECT_EQ(c.Timeout, 5);
  EXPECT_EQ(c.Source, "stderr");
  EXPECT_EQ(c.Ifname, "eth0");
  EXPECT_EQ(c.Path, "/p");
  ASSERT_EQ(c.Rules.size(), 2u);
  EXPECT_FALSE(c.Rules[0].Delimiter.has_value());
  EXPECT_EQ(c.Rules[0].Regexp, "(\\d+)");
  EXPECT_EQ(c.Rules[0].Column, 2);
  EXPECT_FALSE(c.Rules[1].Regexp.has_value());
  EXPECT_EQ(c.Rules[1].Delimiter, " ");
  ASSERT_TRUE(c.Calc.has_value());
  EXPECT_EQ(c.Calc->Operation, "* 1000");

  // A setting that was not written stays without a value, unlike the objcode="" above, which holds
  // an empty text. The conditions below ask whether a value is there, not what it is.
  const Check& empty = a.Checks[1];
  EXPECT_FALSE(empty.Uom || empty.Objcode || empty.Active || empty.Group || empty.Type || empty.Path ||
               empty.Sendback || empty.DefaultValue || empty.Ifname || empty.Execute || empty.Source || empty.Calc);
  EXPECT_EQ(empty.Parnum, 0);
}

TEST(Load, KeepsDefaultsOfCommonAndWarnsAboutBadValues) {
  TempDir tmp;
  // In <common> an empty value counts as not written: the default stays and no warning is given.
  // An empty <server/> still creates a Server, only without a password.
  tmp.Write("a.xml", "<vostrel><common logdir=\"\" keepdays=\"\" sender=\"\"/><server/></vostrel>");
  LoadRun r = LoadFrom(tmp.Join("a.xml"));
  ASSERT_TRUE(r.result.has_value());
  EXPECT_EQ(r.result->agent.Common.LogDir, "../log");
  EXPECT_EQ(r.result->agent.Common.KeepDays, 30);
  EXPECT_EQ(r.result->agent.Common.Sender, "UDP");
  EXPECT_TRUE(r.result->warnings.empty());
  EXPECT_FALSE(r.result->agent.Server->AuthPwd.has_value());
}

// A typo never shortens how long logs are kept, and a clamped value is named.
TEST(Load, KeepdaysUnreadableKeepsTheDefaultAndOutOfRangeIsNamed) {
  struct Case {
    std::string written;
    int64_t used;
    std::vector<std::string> warnings;
  };
  // An unreadable value raises two warnings, one for the failed conversion and one naming the
  // default of 30. A readable one outside 1 to 730 moves to the nearer limit with a single
  // warning. The twenty nines do not fit into 64 bits, so they count as unreadable and give 30,
  // not 730.
  const Case cases[] = {
      {"30d",
       30,
       {"<keepdays> is not an integer: \"30d\"", "<keepdays> \"30d\" cannot be read: the default 30 is used"}},
      {"1.5",
       30,
       {"<keepdays> is not an integer: \"1.5\"", "<keepdays> \"1.5\" cannot be read: the default 30 is used"}},
      {"0", 1, {"<keepdays> 0 is outside 1 to 730: 1 is used"}},
      {"-5", 1, {"<keepdays> -5 is outside 1 to 730: 1 is used"}},
      {"1000", 730, {"<keepdays> 1000 is outside 1 to 730: 730 is used"}},
      {"99999999999999999999",
       30,
       {"<keepdays> is not an integer: \"99999999999999999999\"",
        "<keepdays> \"99999999999999999999\" cannot be read: the default 30 is used"}},
      {" 730 ", 730, {}},
      {"1", 1, {}},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    tmp.Write("b.xml", "<vostrel>\n<common keepdays=\"" + c.written + "\"/></vostrel>");
    LoadRun r = LoadFrom(tmp.Join("b.xml"));
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.result->agent.Common.KeepDays, c.used) << c.written;
    std::vector<std::string> want;
    for (const std::string& w : c.warnings) want.push_back(tmp.Join("b.xml") + " <common> (line 2): " + w);
    EXPECT_EQ(r.result->warnings, want) << c.written;
    EXPECT_FALSE(r.result->agent.Server.has_value());
  }
}

// The spool's numbers read as keepdays does: defaults, limits named.
TEST(Load, TheSpoolSettingsAreReadWithTheirDefaultsAndLimits) {
  TempDir tmp;
  tmp.Write("d.xml", "<vostrel><common spool=\"yes\"/></vostrel>");
  LoadRun defaults = LoadFrom(tmp.Join("d.xml"));
  ASSERT_TRUE(defaults.result.has_value());
  const Common& d = defaults.result->agent.Common;
  EXPECT_TRUE(d.Spool);
  EXPECT_EQ(d.SpoolSizeMiB, 256);
  EXPECT_EQ(d.SpoolAgeHours, 168);
  EXPECT_EQ(d.ReplayRate, 20);
  EXPECT_EQ(d.Batch, 1);
  EXPECT_TRUE(defaults.result->warnings.empty());

  tmp.Write("l.xml",
            "<vostrel>\n<common spoolsize=\"0\" spoolage=\"1w\" replayrate=\"5000\" batch=\"100\"/></vostrel>");
  LoadRun limited = LoadFrom(tmp.Join("l.xml"));
  ASSERT_TRUE(limited.result.has_value());
  // Each number goes its own way: 0 is raised to 1, "1w" is unreadable and leaves 168, 5000 is
  // lowered to 1000, and 100 is within the limits of batch and raises no warning.
  const Common& l = limited.result->agent.Common;
  EXPECT_EQ(l.SpoolSizeMiB, 1);
  EXPECT_EQ(l.SpoolAgeHours, 168);
  EXPECT_EQ(l.ReplayRate, 1000);
  EXPECT_EQ(l.Batch, 100);
  const std::string at = tmp.Join("l.xml") + " <common> (line 2): ";
  EXPECT_EQ(limited.result->warnings,
            (std::vector<std::string>{at + "<spoolsize> 0 is outside 1 to 1048576: 1 is used",
                                      at + "<spoolage> is not an integer: \"1w\"",
                                      at + "<spoolage> \"1w\" cannot be read: the default 168 is used",
                                      at + "<replayrate> 5000 is outside 1 to 1000: 1000 is used"}));
}

TEST(Load, WarnsAboutDuplicatesAndUnknownsInEveryContext) {
  TempDir tmp;
  tmp.Write("v.xml", R"xml(<vostrel version="4">
<common colour="red"><check parnum="1"/></common>
<common/>
<server host="h" hots="x"/>
<server/>
<check parnum="1" paranum="2">
  <rule regexp="(x)" regex="y"/>
  <calc operation="+1" op="2"><x/></calc>
  <calc operation="+2"/>
  <extra/>
</check>
<include><cfgfile/><cfgfile path=""/><cfgfile path=" " depth="1"/></include>
<include path="other.xml"/>
<unknown/>
</vostrel>)xml");
  LoadRun r = LoadFrom(tmp.Join("v.xml"));
  ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
  std::string p = tmp.Join("v.xml");
  // The order is that of reading, not of lines: <common> and <server> come first, then the check
  // with its rule and calc ahead of its own unknown names, then the unknown names of the root, and
  // the includes last. A missing, an empty and a blank path are treated alike.
  std::vector<std::string> want = {
      p + " (line 1): element <common> defined 2 times, use the first",
      p + " <common> (line 2): unknown attribute \"colour\" ignored",
      p + " <common> (line 2): unknown element <check> ignored",
      p + " (line 1): element <server> defined 2 times, use the first",
      p + " <server> (line 4): unknown attribute \"hots\" ignored",
      p + " <rule> (line 7): unknown attribute \"regex\" ignored",
      p + " <check> (line 6): element <calc> defined 2 times, use the first",
      p + " <calc> (line 8): unknown attribute \"op\" ignored",
      p + " <calc> (line 8): unknown element <x> ignored",
      p + " <check> (line 6): unknown attribute \"paranum\" ignored",
      p + " <check> (line 6): unknown element <extra> ignored",
      p + " (line 1): unknown attribute \"version\" ignored",
      p + " (line 1): unknown element <unknown> ignored",
      p + " <cfgfile> (line 12): <cfgfile> without path ignored",
      p + " <cfgfile> (line 12): <cfgfile> without path ignored",
      p + " <cfgfile> (line 12): <cfgfile> without path ignored",
      p + " <cfgfile> (line 12): unknown attribute \"depth\" ignored",
      p + " <include> (line 13): unknown attribute \"path\" ignored",
  };
  EXPECT_EQ(r.result->warnings, want);
  EXPECT_EQ(r.result->agent.Checks.size(), 1u);
  EXPECT_EQ(r.result->agent.Checks[0].Calc->Operation, "+1");
  // The one report is that of the main file: no include here has a usable path, and the path
  // written on <include> itself is ignored, so no other file is opened.
  EXPECT_EQ(r.reports.size(), 1u);
}

TEST(Load, IncludesBesideTheMainFileTwiceAndIgnoresTheirSettings) {
  TempDir tmp;
  fs::create_directory(tmp.Join("cfg"));
  tmp.Write("cfg/main.xml", R"xml(<vostrel>
<check parnum="1"/>
<include><cfgfile path="more.xml"/></include>
<include><cfgfile path="more.xml"/></include>
</vostrel>)xml");
  tmp.Write("cfg/more.xml", R"xml(<vostrel>
<common logdir="/elsewhere"/>
<check parnum="2"/>
<check parnum="3"/>
<include><cfgfile path="main.xml"/></include>
</vostrel>)xml");
  LoadRun r = LoadFrom(tmp.Join("cfg/main.xml"));
  ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
  std::string more = tmp.Join("cfg/more.xml");
  // Naming a file twice loads it twice, with its reports, checks and warnings repeated. The
  // <include> inside more.xml is ignored, so includes go one level deep and main.xml and more.xml
  // cannot call each other in a loop.
  std::vector<std::string> reports = {
      "INFO Using the configuration file " + tmp.Join("cfg/main.xml"),
      "INFO Begin process included file " + more,
      "INFO Include 2 checks from file " + more,
      "INFO Begin process included file " + more,
      "INFO Include 2 checks from file " + more,
  };
  EXPECT_EQ(r.reports, reports);
  const Agent& a = r.result->agent;
  ASSERT_EQ(a.Checks.size(), 5u);
  std::vector<int64_t> parnums;
  for (const Check& c : a.Checks) parnums.push_back(c.Parnum);
  EXPECT_EQ(parnums, (std::vector<int64_t>{1, 2, 3, 2, 3}));
  // An included check names the included file and the line there, not the place of the include.
  EXPECT_EQ(a.Checks[1].origin, more + " line 3");
  EXPECT_EQ(a.Common.LogDir, "../log");
  std::vector<std::string> want = {
      more + " (line 1): unknown element <common> ignored",
      more + " (line 1): unknown element <include> ignored",
      more + " (line 1): unknown element <common> ignored",
      more + " (line 1): unknown element <include> ignored",
  };
  EXPECT_EQ(r.result->warnings, want);
}

TEST(Load, ResolvesIncludes) {
  TempDir tmp;
  fs::create_directory(tmp.Join("cfg"));
  tmp.Write("cfg/main.xml", "<vostrel/>");
  tmp.Write("cfg/beside.xml", "<vostrel/>");
  // An absolute path is returned as it is, even though x.xml does not exist. A relative one that
  // is not in the working directory is looked for beside the main file. If it is not there either,
  // it comes back as written.
  EXPECT_EQ(ResolveInclude(tmp.Join("x.xml"), tmp.Join("cfg/main.xml")), tmp.Join("x.xml"));
  EXPECT_EQ(ResolveInclude("beside.xml", tmp.Join("cfg/main.xml")), tmp.Join("cfg/beside.xml"));
  EXPECT_EQ(ResolveInclude("nowhere.xml", tmp.Join("cfg/main.xml")), "nowhere.xml");
}

TEST(Load, IncludesFromADirectoryWithNonAsciiLetters) {
  TempDir tmp;
  // Letters of more than one byte stand both in the directory's name and in the path read from the
  // XML, so both have to survive being joined into one file name.
  tmp.Write("konfigurace ž ł/main.xml", R"(<vostrel><include><cfgfile path="více.xml"/></include></vostrel>)");
  tmp.Write("konfigurace ž ł/více.xml", R"(<vostrel><check parnum="7"/></vostrel>)");
  LoadRun r = LoadFrom(tmp.Join("konfigurace ž ł/main.xml"));
  ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
  ASSERT_EQ(r.result->agent.Checks.size(), 1u);
  EXPECT_EQ(r.result->agent.Checks[0].Parnum, 7);
}

TEST(Load, IncludesEveryFileAPatternMatchesInNameOrder) {
  TempDir tmp;
  tmp.Write("etc/main.xml", R"xml(<vostrel>
<check parnum="1"/>
<include><cfgfile path="conf.d/*.xml"/><cfgfile path="empty.d/*.xml"/><cfgfile path="none.d/*.xml"/></include>
</vostrel>)xml");
  // Written in the reverse of name order, so that the order of creation cannot pass for sorting.
  // The files after 10-a.xml must not be loaded: one name starts with a dot, the other does not
  // end in .xml. 40-dir.xml matches but is a directory.
  tmp.Write("etc/conf.d/20-b.xml", R"(<vostrel><check parnum="20"/></vostrel>)");
  tmp.Write("etc/conf.d/10-a.xml", R"(<vostrel><check parnum="10"/><check parnum="11"/></vostrel>)");
  tmp.Write("etc/conf.d/.10-a.xml.xml", R"(<vostrel><check parnum="99"/></vostrel>)");
  tmp.Write("etc/conf.d/30-c.xml.dpkg-old", R"(<vostrel><check parnum="98"/></vostrel>)");
  fs::create_directories(tmp.Join("etc/conf.d/40-dir.xml"));
  fs::create_directories(tmp.Join("etc/empty.d"));
  LoadRun r = LoadFrom(tmp.Join("etc/main.xml"));
  ASSERT_TRUE(r.result.has_value()) << r.result.error().Message();
  std::vector<int64_t> parnums;
  for (const Check& c : r.result->agent.Checks) parnums.push_back(c.Parnum);
  EXPECT_EQ(parnums, (std::vector<int64_t>{1, 10, 11, 20}));
  EXPECT_EQ(r.result->agent.Checks[1].origin, tmp.Join("etc/conf.d/10-a.xml") + " line 1");
  // A pattern that matches nothing is only a warning, whether its directory is empty or does not
  // exist; the load still succeeds.
  std::vector<std::string> want = {"include pattern empty.d/*.xml matches no file",
                                   "include pattern none.d/*.xml matches no file"};
  EXPECT_EQ(r.result->warnings, want);
}

TEST(Load, APatternWithoutDirectoryListsTheMainFilesDirectoryAndNeverTheMainFile) {
  TempDir tmp;
  tmp.Write("etc/main.xml", R"(<vostrel><check parnum="1"/><include><cfgfile path="*.xml"/></include></vostrel>)");
  tmp.Write("etc/more.xml", R"(<vostrel><check parnum="2"/></vostrel>)");
  // Run from elsewhere and from the main file's own directory alike.
  for (const std::string& cwd : {tmp.path(), tmp.Join("etc")}) {
    fs::path before = fs::current_path();
    fs::current_path(cwd);
    LoadRun r = LoadFrom(tmp.Join("etc/main.xml"));
    // Put back before the ASSERT, which could otherwise leave the test in the wrong directory.
    fs::current_path(before);
    ASSERT_TRUE(r.result.has_value()) << cwd << ": " << r.result.error().Message();
    std::vector<int64_t> parnums;
    for (const Check& c : r.result->agent.Checks) parnums.push_back(c.Parnum);
    EXPECT_EQ(parnums, (std::vector<int64_t>{1, 2})) << cwd;
  }
}

#ifndef _WIN32
// Only a privileged agent asks who may change what it reads.
class TrustedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can count on chown to work.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  }
  // Any owner other than root would do, but the expected messages spell out this number.
  static constexpr uid_t kNobody = 65534;
};

TEST_F(TrustedFiles, ARootAgentRefusesWhatAnotherUserCouldChange) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> spoil;  // of etc/main.xml and etc/conf.d/a.xml
    std::string path;                           // named in the message
    std::string why;
  };
  // "sound" is the control: the same files load when nothing is changed, so each refusal after it
  // comes from that case's single change.
  const std::vector<Case> cases = {
      {"sound", [](const TempDir&) {}, "", ""},
      {"main file of another user",
       [](const TempDir& t) { ASSERT_EQ(chown(t.Join("etc/main.xml").c_str(), kNobody, 0), 0); }, "etc/main.xml",
       "configuration file"},
      {"group-writable include",
       [](const TempDir& t) { ASSERT_EQ(chmod(t.Join("etc/conf.d/a.xml").c_str(), 0664), 0); }, "etc/conf.d/a.xml",
       "is writable by its group"},
      {"listed directory of another user",
       [](const TempDir& t) { ASSERT_EQ(chown(t.Join("etc/conf.d").c_str(), kNobody, 0), 0); }, "etc/conf.d",
       "is owned by user 65534, not root"},
      {"world-writable directory above", [](const TempDir& t) { ASSERT_EQ(chmod(t.Join("etc").c_str(), 0777), 0); },
       "etc", "which is writable by every user"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    tmp.Write("etc/main.xml",
              R"(<vostrel><check parnum="1"/><include><cfgfile path="conf.d/*.xml"/></include></vostrel>)");
    tmp.Write("etc/conf.d/a.xml", R"(<vostrel><check parnum="2"/></vostrel>)");
    c.spoil(tmp);
    LoadRun r = LoadFrom(tmp.Join("etc/main.xml"));
    if (c.path.empty()) {
      EXPECT_TRUE(r.result.has_value()) << c.name << ": " << r.result.error().Message();
      continue;
    }
    ASSERT_FALSE(r.result.has_value()) << c.name;
    const std::string& message = r.result.error().Message();
    // The quotes are part of the search. Without them the path of etc would also be found inside
    // that of etc/main.xml, and a message about the wrong path would pass.
    EXPECT_NE(message.find("\"" + tmp.Join(c.path) + "\""), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << c.name << ": " << message;
  }
}

TEST_F(TrustedFiles, TheWorkingDirectoryComesFirstOnlyWhenRootAloneCanChangeIt) {
  TempDir tmp;
  tmp.Write("etc/main.xml", R"(<vostrel><include><cfgfile path="conf.d/*.xml"/></include></vostrel>)");
  tmp.Write("etc/conf.d/a.xml", R"(<vostrel><check parnum="2"/></vostrel>)");
  tmp.Write("cwd/conf.d/a.xml", R"(<vostrel><check parnum="3"/></vostrel>)");
  fs::path before = fs::current_path();
  fs::current_path(tmp.Join("cwd"));
  // Both directories have a conf.d/a.xml: check 3 in the working directory, check 2 beside the
  // main file. The number loaded therefore tells which one was used, and here the working
  // directory wins.
  LoadRun trusted = LoadFrom(tmp.Join("etc/main.xml"));
  ASSERT_EQ(chmod(tmp.Join("cwd").c_str(), 0777), 0);
  ASSERT_EQ(chown(tmp.Join("cwd/conf.d").c_str(), kNobody, 0), 0);
  LoadRun planted = LoadFrom(tmp.Join("etc/main.xml"));
  fs::current_path(before);
  ASSERT_TRUE(trusted.result.has_value()) << trusted.result.error().Message();
  ASSERT_EQ(trusted.result->agent.Checks.size(), 1u);
  EXPECT_EQ(trusted.result->agent.Checks[0].Parnum, 3);
  // The load fails instead of turning quietly to etc/conf.d, which would have given check 2.
  ASSERT_FALSE(planted.result.has_value());
  EXPECT_NE(planted.result.error().Message().find("lies in directory \"" + tmp.Join("cwd") +
                                                  "\", which is writable by every user"),
            std::string::npos)
      << planted.result.error().Message();
}

// A link in a directory another user may write is that user's choice of
// file, wherever it points: refused, even when it points at root's file.
TEST_F(TrustedFiles, ALinkInAnotherUsersDirectoryIsRefusedWhereverItPoints) {
  TempDir tmp;
  tmp.Write("root/good.xml", R"(<vostrel><check parnum="1"/></vostrel>)");
  tmp.Write("root/conf.d/a.xml", R"(<vostrel><check parnum="2"/></vostrel>)");
  fs::create_directory(tmp.Join("user"));
  ASSERT_EQ(chown(tmp.Join("user").c_str(), kNobody, 0), 0);
  // Root creates the links and owns what they point at, so the owner of the directory that holds
  // them is the only thing left to refuse.
  fs::create_symlink(tmp.Join("root/good.xml"), tmp.Join("user/main.xml"));
  fs::create_symlink(tmp.Join("root/conf.d"), tmp.Join("user/conf.d"));
  // The main file itself is in order here. The refusal has to come from the pattern's directory,
  // which is reached through the user's link.
  tmp.Write("root/main.xml",
            "<vostrel><include><cfgfile path=\"" + tmp.Join("user/conf.d") + "/*.xml\"/></include></vostrel>");
  // A link root made in root's directory is followed.
  fs::create_symlink(tmp.Join("root/good.xml"), tmp.Join("root/link.xml"));

  LoadRun direct = LoadFrom(tmp.Join("user/main.xml"));
  ASSERT_FALSE(direct.result.has_value());
  EXPECT_NE(direct.result.error().Message().find("lies in directory \"" + tmp.Join("user") +
                                                 "\", which is owned by user 65534"),
            std::string::npos)
      << direct.result.error().Message();
  LoadRun pattern = LoadFrom(tmp.Join("root/main.xml"));
  ASSERT_FALSE(pattern.result.has_value());
  EXPECT_NE(pattern.result.error().Message().find("owned by user 65534"), std::string::npos)
      << pattern.result.error().Message();
  LoadRun followed = LoadFrom(tmp.Join("root/link.xml"));
  ASSERT_TRUE(followed.result.has_value()) << followed.result.error().Message();
  EXPECT_EQ(followed.result->agent.Checks.size(), 1u);
}

// Another process swaps a link between root's file and the user's as fast as
// it can while the agent reads: what is read is never the user's.
TEST_F(TrustedFiles, ALinkSwappedWhileReadingNeverLetsTheUsersFileIn) {
  TempDir tmp;
  tmp.Write("root/good.xml", R"(<vostrel><check parnum="1"/></vostrel>)");
  tmp.Write("user/evil.xml", R"(<vostrel><check parnum="666" execute="id"/></vostrel>)");
  ASSERT_EQ(chown(tmp.Join("user").c_str(), kNobody, 0), 0);
  ASSERT_EQ(chown(tmp.Join("user/evil.xml").c_str(), kNobody, 0), 0);
  // The link sits in root's directory: the race is between the check of
  // where it points and the read.
  testing::LinkFlipper flipper(tmp.Join("root/cfg.xml"), tmp.Join("root/good.xml"), tmp.Join("user/evil.xml"));
  // Until both targets were seen, and at least 3000 reads: the helper may
  // be slow to get going on a busy machine.
  int good = 0, refused = 0;
  // The time limit ends the loop even if one of the two targets never shows up; the counts after
  // the loop then fail the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int i = 0; (i < 3000 || good == 0 || refused == 0) && std::chrono::steady_clock::now() < until; ++i) {
    auto root = ReadConfigFile(tmp.Join("root/cfg.xml"));
    if (!root) {
      // A refusal is a correct outcome: the link led to the user's file at that moment.
      ++refused;
      continue;
    }
    std::vector<std::string> warnings;
    auto agent = AgentFromElement(*root, "cfg.xml", warnings);
    ASSERT_TRUE(agent.has_value());
    ASSERT_EQ(agent->Checks.size(), 1u);
    // The two files differ in parnum, 1 against 666, so the number shows whose content was read.
    ASSERT_EQ(agent->Checks[0].Parnum, 1) << "read the user's file at read " << i;
    ++good;
  }
  // Both outcomes must have occurred. If one count were 0, the link would never have been seen
  // pointing at the other target and the race would not have been tried.
  EXPECT_GT(refused, 0);
  EXPECT_GT(good, 0);
}

// The state directory reached through a link the user flips between root's
// directory and the user's: positions are never taken from the user's.
TEST_F(TrustedFiles, AStateDirectorySwappedWhileOpeningNeverLetsTheUsersPositionsIn) {
  TempDir tmp;
  fs::create_directories(tmp.Join("root/state"));
  fs::create_directories(tmp.Join("user/state"));
  // Only the user's directory gets a positions file; root's stays empty. Finding one after opening
  // is therefore proof that the wrong directory was opened.
  tmp.Write("user/state/positions", "forged");
  ASSERT_EQ(chown(tmp.Join("user").c_str(), kNobody, 0), 0);
  ASSERT_EQ(chown(tmp.Join("user/state").c_str(), kNobody, 0), 0);
  ASSERT_EQ(chown(tmp.Join("user/state/positions").c_str(), kNobody, 0), 0);
  testing::LinkFlipper flipper(tmp.Join("root/link"), tmp.Join("root/state"), tmp.Join("user/state"));
  int opened = 0, refused = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int i = 0; (i < 3000 || opened == 0 || refused == 0) && std::chrono::steady_clock::now() < until; ++i) {
    auto dir = common::Directory::Open(tmp.Join("root/link"), "state directory");
    if (!dir) {
      // As with the file above, being refused is fine; what must not happen is opening the user's
      // directory.
      ++refused;
      continue;
    }
    ++opened;
    ASSERT_FALSE(dir->Has("positions")) << "opened the user's directory at open " << i;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(opened, 0);
}

#endif

TEST(Load, MatchesNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // The pattern has to cover the whole name, so "a.xml~" fails. A star may stand for nothing and a
  // question mark for exactly one character. "*b*b*" needs two letters b and "abxx" has one. A
  // leading dot is nothing special here: ".xml" matches.
  const Case cases[] = {
      {"*.xml", "a.xml", true},     {"*.xml", "a.xml~", false},   {"*.xml", ".xml", true},
      {"a?c.xml", "abc.xml", true}, {"a?c.xml", "ac.xml", false}, {"*", "", true},
      {"*b*b*", "abxxbyy", true},   {"*b*b*", "abxx", false},     {"x*.xml", "a.xml", false},
      {"**.xml", "a.b.xml", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchName(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Load, FailsOnUnusableFiles) {
  TempDir tmp;
  fs::create_directory(tmp.Join("dir.xml"));
  tmp.Write("bad.xml", "<vostrel>\n<check></vostrel>");
  // The name of the root element is compared with its case, unlike the names of settings.
  tmp.Write("root.xml", "<Vostrel/>");
  // A plain path to a missing file fails the whole load, where a pattern without matches only
  // warns.
  tmp.Write("inc-missing.xml", "<vostrel><include><cfgfile path=\"/no/such.xml\"/></include></vostrel>");
  tmp.Write("inc-root.xml", "<vostrel><include><cfgfile path=\"root.xml\"/></include></vostrel>");
  tmp.Write("inc-bad.xml", "<vostrel><include><cfgfile path=\"bad.xml\"/></include></vostrel>");
  struct Case {
    std::string file;
    std::string want;
  };
  // The wording tells a main file from an include, and an include is named by its resolved path:
  // root.xml is reported with the directory of the main file in front.
  const Case cases[] = {
      {"none.xml", "failed process configuration file " + tmp.Join("none.xml") + ". stat " + tmp.Join("none.xml") +
                       ": No such file or directory"},
      {"dir.xml", "failed process configuration file " + tmp.Join("dir.xml") + ". isn't regular file"},
      {"bad.xml", "failed process configuration file " + tmp.Join("bad.xml") + ". line 2: mismatched tag"},
      {"root.xml",
       "failed process configuration file " + tmp.Join("root.xml") + ". root element is <Vostrel>, expected <vostrel>"},
      {"inc-missing.xml", "failed process include file /no/such.xml. stat /no/such.xml: No such file or directory"},
      {"inc-root.xml",
       "failed process include file " + tmp.Join("root.xml") + ". Root element is <Vostrel>, expected <vostrel>"},
      {"inc-bad.xml", "failed process include file " + tmp.Join("bad.xml") + ". line 2: mismatched tag"},
  };
  for (const Case& c : cases) {
    LoadRun r = LoadFrom(tmp.Join(c.file));
    ASSERT_FALSE(r.result.has_value()) << c.file;
    EXPECT_EQ(r.result.error().Message(), c.want);
  }
}

TEST(Load, SearchesTheDefaultPlaces) {
  TempDir tmp;
  fs::path cwd = fs::current_path();
  fs::create_directories(tmp.Join("work/vostrel.xml"));  // a directory does not count
  fs::create_directories(tmp.Join("work/cfg"));
  fs::current_path(tmp.Join("work"));
  // An empty path makes Load search the default places. The usable file is written only after this
  // run, so the first search finds nothing and the second one does.
  LoadRun none = LoadFrom("");
  tmp.Write("work/cfg/vostrel.xml", "<vostrel/>");
  LoadRun found = LoadFrom("");
  fs::current_path(cwd);

  ASSERT_FALSE(none.result.has_value());
  EXPECT_EQ(none.result.error().Message(), "default configuration file not found");
  // Where it looked, in the order it looked.
  const std::vector<std::string> places = DefaultPaths();
  // Builds the list as the report words it, with commas between the places and "and" before the
  // last: three places read "a, b and c". The loop stops one short for that reason.
  std::string listed = places[0];
  for (size_t i = 1; i + 1 < places.size(); ++i) listed += ", " + places[i];
  listed += " and " + places.back();
  EXPECT_EQ(none.reports,
            std::vector<std::string>{"INFO Looked for the configuration file at " + listed + "; -cfg names another"});
  ASSERT_TRUE(found.result.has_value()) << found.result.error().Message();
  // The second place is the one used, since the directory named vostrel.xml is passed over.
  EXPECT_EQ(found.reports, std::vector<std::string>{"INFO Using the configuration file " + DefaultPaths()[1]});
}

}  // namespace
}  // namespace vostrel::config
