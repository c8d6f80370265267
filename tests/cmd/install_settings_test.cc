/*
 * Checks how settings given as NAME=VALUE words end up in an XML configuration. Parsing turns the
 * words into settings or an error, writing edits the configuration text in place, and presetting
 * does both on a file and returns an exit code. The first tests work on a fixture in memory, the
 * last on files in a temporary directory. Results are compared as whole texts, so a change to any
 * byte outside the edited attributes fails.
 */
#include "cmd/install_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/tempdir.h"

namespace vostrel::cmd {
namespace {

// A configuration as an operator may have written it: comments that name
// the elements, single quotes, an attribute missing, a self-closed tag.
constexpr std::string_view kFixture = R"(<?xml version="1.0"?>
<!-- <server host="commented.example" port="1"/> -->
<vostrel>
  <common logdir='C:\logs' keepdays="30"/>
  <server
     host="127.0.0.1" port="9888" objcode="example-host-01"/>
  <check parnum="1" parname="x" uom="" step="60" active="yes" group="agent" type="agent_rss"/>
</vostrel>
)";

// For arguments expected to be valid. The function returns a value, so it cannot use ASSERT; after
// a failure it reports the message and goes on with empty settings.
InstallSettings Parse(std::vector<std::string> arguments) {
  auto parsed = ParseInstallSettings(arguments);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().Message();
  return parsed.value_or(InstallSettings{});
}

TEST(InstallSettings, WritesWhatIsGivenAndLeavesTheRestByteForByte) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string computer;
    std::string want;  // the fixture with these replacements, "old" -> "new"
    // Applied to the fixture one after another, each at the first place its old text occurs.
    std::vector<std::pair<std::string, std::string>> changes;
  };
  // The computer's name is used only if no object code is given and the file still has the
  // example's; an empty OBJCODE= counts as not given. Of the 19 letters A to S the first 15, A to
  // O, remain. A replaced attribute keeps its quotes, and new ones follow the existing ones,
  // sender before statedir even though STATEDIR is given first.
  const std::vector<Case> cases = {
      {"nothing given: the computer's name for the example's object code",
       {},
       "WEB01",
       "",
       {{R"(objcode="example-host-01")", R"(objcode="WEB01")"}}},
      {"a long computer name is cut to fifteen",
       {"OBJCODE="},
       "ABCDEFGHIJKLMNOPQRS",
       "",
       {{R"(objcode="example-host-01")", R"(objcode="ABCDEFGHIJKLMNO")"}}},
      {"no computer name: the example's stays", {}, "", "", {}},
      {"the recipient and the object code",
       {"OBJCODE=web01-prod-0001", "SERVERHOST=monitor.example", "SERVERPORT=9999"},
       "WEB01",
       "",
       {{R"(host="127.0.0.1")", R"(host="monitor.example")"},
        {R"(port="9888")", R"(port="9999")"},
        {R"(objcode="example-host-01")", R"(objcode="web01-prod-0001")"}}},
      {"a quoted value in single quotes, an attribute added, escaped",
       {"LOGDIR=D:\\Logs & more", "STATEDIR=D:\\State \"x\"", "SENDER=HTTP-POST", "OBJCODE=a<b"},
       "WEB01",
       "",
       {{R"(<common logdir='C:\logs' keepdays="30"/>)",
         R"(<common logdir='D:\Logs &amp; more' keepdays="30" sender="HTTP-POST" statedir="D:\State &quot;x&quot;"/>)"},
        {R"(objcode="example-host-01")", R"(objcode="a&lt;b")"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string want(kFixture);
    for (const auto& [from, to] : c.changes) {
      // The old texts include the attribute's value, so the search passes over the server element
      // inside the fixture's comment.
      size_t at = want.find(from);
      // Without this stop, replace would throw for a position of npos.
      ASSERT_NE(at, std::string::npos) << from;
      want.replace(at, from.size(), to);
    }
    auto written = WriteInstallSettings(kFixture, Parse(c.arguments), c.computer);
    ASSERT_TRUE(written.has_value()) << written.error().Message();
    EXPECT_EQ(*written, want);
  }
  // An edited object code is the operator's: only a given one replaces it.
  std::string edited(kFixture);
  edited.replace(edited.find("example-host-01"), 15, "edited-host-001");
  // A computer name is passed and must have no effect. A failed write gives the empty text and so
  // fails the comparison too.
  EXPECT_EQ(WriteInstallSettings(edited, Parse({}), "WEB01").value_or(""), edited);
}

TEST(InstallSettings, RefusesWhatWouldMakeTheConfigurationWrong) {
  // 0 and 65536 lie just outside the port range, and 80x shows that digits followed by something
  // else are refused rather than cut.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SERVERPORT=0", "SERVERPORT \"0\" is not a port from 1 to 65535"},
      {"SERVERPORT=65536", "SERVERPORT \"65536\" is not a port from 1 to 65535"},
      {"SERVERPORT=80x", "SERVERPORT \"80x\" is not a port from 1 to 65535"},
      {"SENDER=TCP", "SENDER \"TCP\" is none of UDP, HTTP-GET, HTTP-POST"},
      {"OBJCODE=a:b", "OBJCODE \"a:b\" contains \":\", which separates the fields of a datagram"},
      {"SERVERHOST=a b", "SERVERHOST \"a b\" is no host"},
      {"COLOR=red",
       "unknown setting \"COLOR\": OBJCODE, SERVERHOST, SERVERPORT, SENDER, LOGDIR and STATEDIR can be given"},
      {"OBJCODE", "setting \"OBJCODE\" is not NAME=VALUE"},
      {"LOGDIR=a\nb", "setting LOGDIR holds a control character"},
  };
  for (const auto& [argument, message] : cases) {
    auto parsed = ParseInstallSettings(std::vector<std::string>{argument});
    // Has to be fatal, since error() may be called only when there is no value.
    ASSERT_FALSE(parsed.has_value()) << argument;
    EXPECT_EQ(parsed.error().Message(), message);
  }
  // Names in any case; an empty value is a setting not given.
  auto parsed = ParseInstallSettings(std::vector<std::string>{"serverport=77", "SERVERHOST="});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->serverPort, "77");
  EXPECT_FALSE(parsed->serverHost.has_value());
  // The text has no server element to take the port: the write fails rather than dropping the
  // setting.
  EXPECT_FALSE(WriteInstallSettings("<vostrel/>", Parse({"SERVERPORT=1"}), "").has_value());
}

// Binary mode keeps line ends as they are, which a comparison byte for byte needs. A file that
// cannot be opened gives an empty text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shipped Windows example takes the settings and still loads; a
// setting that would not load leaves the file as it was.
TEST(InstallSettings, PresetRewritesTheShippedExampleAndKeepsAFileThatWouldNotLoad) {
  testing::TempDir tmp;
  const std::string shipped = ReadText(std::string(VOSTREL_SOURCE_DIR) + "/packaging/windows/vostrel.xml");
  // Also catches a shipped file that could not be read, before the replacements below rely on its
  // text.
  ASSERT_NE(shipped.find("objcode=\"example-host-01\""), std::string::npos);
  tmp.Write("vostrel.xml", shipped);
  const std::string path = tmp.Join("vostrel.xml");
  // The three empty settings count as not given, so the file keeps its own values for them.
  EXPECT_EQ(PresetConfiguration(Args({"-cfg", path, "-preset", "OBJCODE=web01-prod-0001", "SERVERHOST=10.0.0.5",
                                      "SERVERPORT=9999", "SENDER=", "LOGDIR=", "STATEDIR="})),
            0);
  std::string want = shipped;
  want.replace(want.find("host=\"127.0.0.1\""), 16, "host=\"10.0.0.5\"");
  want.replace(want.find("port=\"9888\""), 11, "port=\"9999\"");
  want.replace(want.find("objcode=\"example-host-01\""), 25, "objcode=\"web01-prod-0001\"");
  EXPECT_EQ(tmp.Read("vostrel.xml"), want);

  // The server element is complete and could take the port; only the unclosed oops element keeps
  // the result from loading.
  tmp.Write("broken.xml",
            "<vostrel><common logdir=\"x\"/><server host=\"h\" port=\"1\" objcode=\"o\"/><oops></vostrel>");
  const std::string broken = tmp.Read("broken.xml");
  EXPECT_EQ(PresetConfiguration(Args({"-cfg", tmp.Join("broken.xml"), "-p", "SERVERPORT=2"})), 1);
  EXPECT_EQ(tmp.Read("broken.xml"), broken);
  EXPECT_EQ(PresetConfiguration(Args({"-preset", "SERVERPORT=2"})), 1);  // no file named
  EXPECT_EQ(PresetConfiguration(Args({"-cfg", path, "-preset", "SERVERPORT=99999"})), 1);
  // Still the result of the first, successful call: the refused port has not touched the file.
  EXPECT_EQ(tmp.Read("vostrel.xml"), want);
}

}  // namespace
}  // namespace vostrel::cmd
