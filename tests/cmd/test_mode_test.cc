// The "-test" option with the real binary: every active check once, values
// shown, nothing sent, problems named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_receiver.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// The macro has to be a string literal supplied by the build. The tests start this program as a
// child process and judge it by its exit code and its output.
const std::string kBinary = VOSTREL_BINARY;

// Reads the file byte for byte, blanks and line ends included. A file that cannot be opened gives
// an empty string.
std::string Example(const std::string& name) {
  std::ifstream in(std::string(VOSTREL_SOURCE_DIR) + "/examples/" + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, since an empty text is
// found at every position and the loop would not end.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A block device of this machine with statistics: the example's loop0 when
// it has one.
std::string SomeBlockDevice() {
  // Where this file does not exist the loop body never runs and the result is empty, which makes
  // the calling test skip itself.
  std::ifstream stats("/proc/diskstats");
  std::string line;
  std::string first;
  while (std::getline(stats, line)) {
    std::istringstream fields(line);
    std::string major, minor, name;
    fields >> major >> minor >> name;
    // The statistics can list a device that has no node under /dev, in a container for instance.
    // The check needs a path that exists, so such a name is passed over.
    if (!std::filesystem::exists("/dev/" + name)) continue;
    if (name == "loop0") return "/dev/loop0";
    if (first.empty()) first = "/dev/" + name;
  }
  // The first listed device with a node, or empty if there was none. It is returned only after the
  // whole list was read, because loop0 wins even when it comes late.
  return first;
}

TEST(TestMode, TheExampleGivesAValueForEveryCheckAndSendsNothing) {
  std::string device = SomeBlockDevice();
  if (device.empty()) GTEST_SKIP() << "no block device with statistics on this machine";
  testing::TempDir tmp;
  // The example's port is replaced by the one this receiver listens on, so a value sent by mistake
  // would arrive here and be noticed at the end.
  testing::UdpReceiver receiver;
  std::string config = Example("vostrel.xml");
  Replace(config, "port=\"9888\"", "port=\"" + std::to_string(receiver.port()) + "\"");
  Replace(config, "logdir=\"/var/log/vostrel\"", "logdir=\"" + tmp.Join("log") + "\"");
  Replace(config, "statedir=\"/var/lib/vostrel\"", "statedir=\"" + tmp.Join("state") + "\"");
  tmp.Write("v.xml", config);
  std::string disk = Example("conf.d/disk.xml");
  // The example names loop0, which this machine may lack. The changed copy keeps its place in
  // conf.d beside the main file.
  Replace(disk, "/dev/loop0", device);
  tmp.Write("conf.d/disk.xml", disk);
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-T"}, tmp.path());
  EXPECT_EQ(o.exitCode, 0) << o.out;
  // These are 22 numbers, the same 22 the summary line below must report. A check added to the
  // examples has to be added in both places.
  for (const char* parnum : {"1",  "2",  "10", "11", "12", "13", "20", "21", "22", "30", "31",
                             "40", "41", "50", "51", "90", "91", "92", "93", "94", "95", "96"}) {
    // Matches a time, the number, a name and a numeric value, as in "12:00:05 1 name 3.50 ". The
    // blanks around the number keep check 1 from being satisfied by the line of check 10, and a
    // "-" in place of the value does not match.
    std::regex value(std::string(R"(\d{2}:\d{2}:\d{2} )") + parnum + R"( \S+ [0-9.]+ )");
    EXPECT_TRUE(std::regex_search(o.out, value)) << "no value for " << parnum << "\n" << o.out;
  }
  EXPECT_NE(o.out.find("INFO Test 22 of 22 active checks gave a value without a problem."), std::string::npos) << o.out;
  // The program has ended by now, so anything it sent to this local port would already be waiting.
  // The short wait is only a margin.
  EXPECT_EQ(receiver.Receive(200ms), std::nullopt);
  // A trial creates no log directory and no state directory.
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("log")));
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("state")));
}

// Six checks, each with its own outcome. Check 1 gives a value and check 5 follows a file that is
// there; these are the two without a problem. Checks 2, 3 and 4 give no value at all, and check 6
// gives one although its command failed. One problem would be enough for code 2.
TEST(TestMode, NamesEveryProblemAndEndsWithCodeTwo) {
  testing::TempDir tmp;
  // Eight characters and a line end: the 9 bytes the output must report for app.log. Its rule
  // matches nothing, yet the 0 it shows counts as a value.
  tmp.Write("app.log", "old line\n");
  // A directory under a log file's name, so that "exists but is no regular file" is told apart
  // from "not found", which gone.log covers.
  std::filesystem::create_directories(tmp.Join("dir.log"));
  tmp.Write("v.xml", R"x(<vostrel>
<common logdir="log"/>
<server host="127.0.0.1" port="9" objcode="srv01-abcdefghi"/>
<check parnum="1" parname="echo" uom="" step="60" active="yes" group="command" type="finde_digit"
       execute="echo 7" timeout="5"><rule regexp="(\d+)"/></check>
<check parnum="2" parname="lo_rx" uom="" step="60" active="yes" group="syslinux" type="net_rxbyt" if="nosuch0"/>
<check parnum="3" parname="gone" uom="" step="60" active="yes" group="logfile" type="finde_string"
       path="gone.log"><rule regexp="(x)"/></check>
<check parnum="4" parname="dirlog" uom="" step="60" active="yes" group="logfile" type="finde_string"
       path="dir.log"><rule regexp="(x)"/></check>
<check parnum="5" parname="applog" uom="" step="60" active="yes" group="logfile" type="finde_string"
       path="app.log"><rule regexp="(x)"/></check>
<check parnum="6" parname="fails" uom="" step="60" active="yes" group="command" type="finde_digit"
       execute="sh -c 'exit 4'" timeout="5"><rule regexp="(\d+)"/></check>
</vostrel>)x");
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "--test"}, tmp.path());
  EXPECT_EQ(o.exitCode, 2) << o.out;
  const std::vector<std::string> wanted = {
      " 1 echo 7.00 ",
      "nosuch0",
      "ERROR Test Check 2 lo_rx gave no value",
      "Logfile gone.log not found.",
      "ERROR Test Check 3 gone gave no value",
      "Logfile dir.log isn't regular file.",
      "ERROR Test Check 4 dirlog gave no value",
      "follows app.log, now 9 bytes",
      " 5 applog 0 ",
      "Command return code 4",
      "WARN Test Check 6 fails gave a value, but its worker",
      "INFO Test 2 of 6 active checks gave a value without a problem.",
  };
  // Each text is looked for on its own, so the order of the lines is not checked here.
  for (const std::string& text : wanted) EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
}

// A deploy gate on the exit code stops a configuration that validation has
// partly thrown away or warned about, though every check left gave a value.
TEST(TestMode, ChecksDisabledOrWarnedAboutByValidationEndWithCodeTwo) {
  // The one check that works, also used as the healthy part of the second case, where the faulty
  // checks are put behind it.
  const std::string good = R"x(<check parnum="1" parname="echo" uom="" step="60" active="yes" group="command"
       type="finde_digit" execute="echo 7" timeout="5"><rule regexp="(\d+)"/></check>)x";
  struct Case {
    std::string name;
    std::string checks;
    int exitCode;
    std::vector<std::string> wanted;
  };
  // In the second case three checks fall away for different reasons: a bracket that is not closed,
  // a type that does not exist, and a group written with a capital letter. The check left over
  // gives its value, so "1 of 1" is reported, but "1 of 4 configured" brings code 2. In the third
  // case the three warnings are the two misspelled attributes and the timeout that is missing
  // because of one of them.
  const Case cases[] = {
      {"clean", good, 0, {"INFO Test 1 of 1 active checks gave a value without a problem."}},
      {"three disabled",
       good + R"x(
<check parnum="2" parname="brackets" uom="" step="60" active="yes" group="command" type="finde_digit"
       execute="echo 1" timeout="5"><rule regexp="(\d+"/></check>
<check parnum="3" parname="rxbytes" uom="" step="60" active="yes" group="syslinux" type="net_rxbytes" if="lo"/>
<check parnum="4" parname="grouped" uom="" step="60" active="yes" group="Logfile" type="finde_string"
       path="x.log"><rule regexp="(x)"/></check>)x",
       2,
       {"INFO Test 1 of 1 active checks gave a value without a problem.",
        "WARN Test Check 2 brackets was disabled by validation (", "WARN Test Check 3 rxbytes was disabled",
        "WARN Test Check 4 grouped was disabled",
        "WARN Test 1 of 4 configured checks active, 3 disabled by validation, 0 configuration warnings above."}},
      {"typos",
       R"x(<check parnum="1" parname="echo" uom="" step="60" active="yes" group="command" type="finde_digit"
       execute="echo 7" timout="5" sendbak="max"><rule regexp="(\d+)"/></check>)x",  // and <timeout> missing
       2,
       {"WARN Test 1 of 1 configured checks active, 0 disabled by validation, 3 configuration warnings above."}},
      {"unreadable active",
       R"x(<check parnum="1" parname="echo" uom="" step="60" active="disabled" group="command" type="finde_digit"
       execute="echo 7" timeout="5"><rule regexp="(\d+)"/></check>)x",
       2,
       {"Attribute \"active\" not found. Enable the check. Its value \"disabled\" reads as neither yes nor no, so "
        "the check runs.",
        "WARN Test 1 of 1 configured checks active, 0 disabled by validation, 2 configuration warnings above."}},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that no file of one run is seen by the next.
    testing::TempDir tmp;
    tmp.Write("v.xml",
              "<vostrel>\n<common logdir=\"log\"/>\n<server host=\"127.0.0.1\" port=\"9\" "
              "objcode=\"srv01-abcdefghi\"/>\n" +
                  c.checks + "\n</vostrel>");
    testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-test"}, tmp.path());
    EXPECT_EQ(o.exitCode, c.exitCode) << c.name << "\n" << o.out;
    for (const std::string& text : c.wanted) {
      EXPECT_NE(o.out.find(text), std::string::npos) << c.name << ": " << text << "\n" << o.out;
    }
    // The line comparing configured with active checks belongs to runs where validation found
    // something; after a clean run it must be absent.
    if (c.exitCode == 0) {
      EXPECT_EQ(o.out.find("configured checks active"), std::string::npos) << o.out;
    }
  }
}

// Before its value, each check shows the settings it runs with, and the
// settings a run would take silently are warned about.
TEST(TestMode, ShowsEachChecksSettingsAndWarnsWhatARunTakesSilently) {
  // Check 1 may run longer than its step, check 2 misspells its source and check 3 names a path
  // that is no mount point. All three are warned about, which leaves only check 4 for "1 of 4".
  // That one writes "StdOut" and must pass without a warning, so case does not matter in a source.
  testing::TempDir tmp;
  tmp.Write("v.xml", R"x(<vostrel>
<common logdir="log"/>
<server host="127.0.0.1" port="9" objcode="srv01-abcdefghi"/>
<check parnum="1" parname="slow" uom="" step="10" active="yes" group="command" type="finde_digit"
       execute="echo 7" timeout="20" sendback="max" default="0"><rule regexp="(\d+)"/><calc operation="*2"/></check>
<check parnum="2" parname="typo" uom="" step="60" active="yes" group="command" type="finde_digit"
       execute="echo 8" timeout="5" source="stdot"><rule regexp="(\d+)"/></check>
<check parnum="3" parname="dir_space" uom="%" step="60" active="yes" group="syslinux" type="fs_spaceused"
       path="TMPDIR"/>
<check parnum="4" parname="fine" uom="" step="60" active="yes" group="command" type="finde_digit"
       execute="echo 9" timeout="5" source="StdOut"><rule regexp="(\d+)"/></check>
</vostrel>)x");
  // The directory's name is known only at run time and cannot stand in the raw string, so the file
  // is read back, TMPDIR is filled in and it is written again.
  std::string config = tmp.Read("v.xml");
  Replace(config, "TMPDIR", tmp.path());
  tmp.Write("v.xml", config);
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-test"}, tmp.path());
  EXPECT_EQ(o.exitCode, 2) << o.out;
  const std::vector<std::string> wanted = {
      "INFO Test Check 1 slow in MultiCheck-1: group=command type=finde_digit step=10 execute=\"echo 7\" timeout=20 "
      "source=stdout sendback=max default=\"0\" calc=\"*2\"",
      "WARN Test Check 1 slow: timeout 20 is longer than step 10: a command that runs that long delays the next "
      "steps of its multi-check",
      "WARN Test Check 2 typo: source \"stdot\" is neither stdout nor stderr: standard output is read",
      "INFO Test Check 3 dir_space in MultiCheck-3: group=syslinux type=fs_spaceused step=60 path=\"" + tmp.path() +
          "\" default=\"-\"",
      "WARN Test Check 3 dir_space: path \"" + tmp.path() + "\" is not a mount point",
      "WARN Test Check 1 slow gave a value, but its settings were warned about above.",
      "INFO Test 1 of 4 active checks gave a value without a problem.",
  };
  for (const std::string& text : wanted) EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
  // The wanted texts show only what must be there; this makes sure that the correct check draws no
  // warning.
  EXPECT_EQ(o.out.find("WARN Test Check 4"), std::string::npos) << o.out;
  // Settings first, then the values.
  EXPECT_LT(o.out.find("INFO Test Check 4 fine"), o.out.find(" 4 fine 9.00 ")) << o.out;
}

TEST(TestMode, RefusesWhatTheRunWouldRefuse) {
  testing::TempDir tmp;
  // An ordinary file that the first case names as its log directory.
  tmp.Write("file", "");
  const std::string check = R"x(<check parnum="1" parname="echo" uom="" step="60" active="yes" group="command"
       type="finde_digit" execute="echo 7" timeout="5"><rule regexp="(\d+)"/></check>)x";
  const std::string server = R"x(<server host="127.0.0.1" port="9" objcode="srv01-abcdefghi"/>)x";
  tmp.Write("logfile.xml", "<vostrel><common logdir=\"file\"/>" + server + check + "</vostrel>");
  tmp.Write("idle.xml", "<vostrel>" + server + "<check parnum=\"1\" parname=\"x\" active=\"no\"/></vostrel>");
  struct Case {
    std::string file;
    int code;
    std::string text;
  };
  // Code 1 stands for a log directory or configuration file that cannot be used, code 2 for a
  // configuration that was read but has no active check. The file none.xml is never written, which
  // is what its case needs.
  const Case cases[] = {
      {"logfile.xml", 1, "ERROR log directory file isn't directory"},
      {"idle.xml", 2, "ERROR Main No active check. Abort operation!"},
      {"none.xml", 1, "ERROR failed process configuration file"},
  };
  for (const Case& c : cases) {
    testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", tmp.Join(c.file), "-test"}, tmp.path());
    EXPECT_EQ(o.exitCode, c.code) << c.file << "\n" << o.out;
    EXPECT_NE(o.out.find(c.text), std::string::npos) << c.file << "\n" << o.out;
  }
}

// "-cfg=/etc/v.xml" counts as unknown because the file has to follow "-cfg" as a word of its own.
// Unknown options are only warned about, so "-l" still ends with code 0, even though the only
// check here is inactive.
TEST(Options, UnknownOnesAreNamedAfterTheStartLine) {
  testing::TempDir tmp;
  tmp.Write("v.xml", R"x(<vostrel><server host="127.0.0.1" port="9" objcode="srv01-abcdefghi"/>
<check parnum="1" parname="x" active="no"/></vostrel>)x");
  testing::Outcome o =
      testing::RunProgram(kBinary, {"-cfg", tmp.Join("v.xml"), "-lsit", "-cfg=/etc/v.xml", "-l"}, tmp.path());
  EXPECT_EQ(o.exitCode, 0) << o.out;
  size_t start = o.out.find("INFO Main Start Vostrel version");
  size_t first = o.out.find("WARN Main unknown option \"-lsit\" ignored");
  size_t second = o.out.find("WARN Main unknown option \"-cfg=/etc/v.xml\" ignored");
  // A text that is not found gives npos, the largest value, and would pass as "later" in the order
  // checks below. So each one must first be shown to exist.
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(first, std::string::npos) << o.out;
  EXPECT_NE(second, std::string::npos) << o.out;
  EXPECT_LT(start, first);
  EXPECT_LT(first, second);
}

}  // namespace
}  // namespace vostrel
