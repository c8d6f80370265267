// The entry, run as the real binary.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "support/process.h"
#include "support/tempdir.h"

namespace vostrel {
namespace {

const std::string kBinary = VOSTREL_BINARY;

// Compared with the whole standard output, so the version, each line break and the column padding
// count. A changed option text in the binary needs the same change here.
const std::string kHelp =
    "Vostrel version 4.0.0\n\nOptions:\n"
    "-cfg, -c     Path to configuration-file. Default vostrel.xml, cfg/vostrel.xml,\n"
    "             ../cfg/vostrel.xml or /etc/tovra/vostrel.xml (Linux)\n"
    "-list, -l    List all checks defined in configuration-file.\n"
    "-daemon, -d  Write messages to logfile instead console. Use this option if run\n"
    "             in background. As Windows-Service always enabled.\n"
    "-version, -v Show version.\n"
    "-help, -h    Show this help.\n"
    "-test, -t    Run every active check once and show its value; send nothing.\n"
    "-signal, -s  reload or stop: signal the agent of the configuration while it\n"
    "             holds the lock of its log directory (Linux).\n"
    "-preset, -p  NAME=VALUE...: write OBJCODE, SERVERHOST, SERVERPORT, SENDER,\n"
    "             LOGDIR or STATEDIR into the configuration-file (for installers).\n";

TEST(Main, PrintsTheHelpForEveryForm) {
  // Together the forms fix how options are matched: one or two dashes, upper or lower case, and a
  // shortened name such as "--he". The last two show that help wins over the version whichever
  // comes first.
  const std::vector<std::vector<std::string>> forms = {
      {"-h"}, {"-HELP"}, {"--he"}, {"-?"}, {"--?"}, {"-help", "-version"}, {"-version", "-h"}};
  for (const auto& args : forms) {
    testing::Outcome o = testing::RunProgram(kBinary, args);
    EXPECT_EQ(o.exitCode, 0) << args[0];
    EXPECT_EQ(o.out, kHelp) << args[0];
    EXPECT_EQ(o.err, "");
  }
}

TEST(Main, PrintsTheVersionWithoutReadingTheConfiguration) {
  // The third form names a configuration that does not exist. Loading it would end with code 1, as
  // in the next test, so code 0 and the bare version show that the option is handled first.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-v"}, {"--VERSION"}, {"-version", "-cfg", "/no/such/file"}}) {
    testing::Outcome o = testing::RunProgram(kBinary, args);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, "4.0.0\n");
  }
}

TEST(Main, MissingConfigurationEndsWithCodeOne) {
  testing::TempDir dir;
  testing::Outcome o = testing::RunProgram(kBinary, {"-cfg", dir.Join("none.xml")});
  EXPECT_EQ(o.exitCode, 1);
  // Every console line starts with the local time stamp.
  EXPECT_TRUE(std::regex_search(o.out, std::regex(R"(^\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} INFO Starting in /)")))
      << o.out;
  // Searched for, not compared, because the time stamp before it changes from run to run.
  EXPECT_NE(o.out.find(" ERROR failed process configuration file " + dir.Join("none.xml")), std::string::npos) << o.out;
}

}  // namespace
}  // namespace vostrel
