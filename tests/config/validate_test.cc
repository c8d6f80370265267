/*
 * Feeds small XML configurations through loading and validation and checks three results together:
 * the status, the exact log messages, and the agent as the validator left it. A fatal finding
 * comes back as an error in the status; a fault inside one check usually disables just that check,
 * and a doubtful setting is replaced by a default with a warning. The fixtures start from one
 * valid recipient and one valid command check, so that a case differs from them by what it tests.
 * Message lists are compared whole, which makes a missing, extra or reordered line a failure.
 */
#include "config/validate.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>

#include "config/load.h"

namespace vostrel::config {
namespace {

// Keeps the messages in the order in which the validator sends them, which the tables rely on.
class RecordingLogger : public common::MessageSink {
 public:
  // The text arrives as a view, so a copy is stored; the viewed buffer need not outlive the call.
  void Message(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// Valid in all respects: the port is in range and the objcode has the required 15 bytes, 5 for
// "srv01", 1 for the dash and 9 for the letters. It therefore adds no message of its own to a
// case.
const std::string kServer = R"(<server host="h" port="9888" objcode="srv01-abcdefghi"/>)";
// Attributes alone, without the element around them, so that a case can append further ones. They
// describe a check that passes without a message once it has a rule.
const std::string kCommand =
    R"(parnum="5" parname="load" uom="ms" step="60" active="yes" group="command" type="finde_digit" )"
    R"(execute="uptime" timeout="5")";
// The raw string needs the delimiter x, because the pattern itself contains a round bracket
// followed by a quote, which would end a plain raw literal.
const std::string kRule = R"x(<rule regexp="(\d+)"/>)x";

struct Validated {
  Agent agent;
  common::Status status;
  std::vector<std::string> messages;
};

// Runs the whole path: the body is wrapped in the root element, parsed, turned into an Agent and
// validated. "t.xml" is only a name for the source, and it turns up again in the messages.
// Failures of the first two steps use EXPECT, since ASSERT returns without a value and does not
// compile in a function that returns one.
Validated ValidateBody(const std::string& body, std::function<void(Validator&)> setup = nullptr) {
  auto root = ParseXml("<vostrel>" + body + "</vostrel>");
  EXPECT_TRUE(root.has_value()) << root.error().Message();
  // Warnings of the loading step stay in this list and are not handed back, so the expected
  // messages are the validator's only.
  std::vector<std::string> warnings;
  auto agent = AgentFromElement(*root, "t.xml", warnings);
  EXPECT_TRUE(agent.has_value());
  RecordingLogger log;
  Validator v(log);
  v.os = "linux";  // the cases are a Linux agent's; Windows cases say so
  // Runs after os is set, so a case can replace it, and before Validate, so that its existence
  // tests are in place in time.
  if (setup) setup(v);
  // The agent moves into the result first; Validate then works on out.agent, and its corrections
  // are what the tests read.
  Validated out{std::move(*agent), {}, {}};
  out.status = v.Validate(out.agent);
  out.messages = std::move(log.lines);
  return out;
}

// The tables give the texts; every warning and error about the check also
// names where its element is (the one-line body puts it on line 1).
std::vector<std::string> WithOrigin(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (line.starts_with("WARN ") || line.starts_with("ERROR ")) line += " (t.xml line 1)";
  }
  return lines;
}

// The rule is the default content, because a check that reads lines is disabled without one. Kinds
// that read a single number pass an empty string instead.
std::string CheckXml(const std::string& attrs, const std::string& inner = kRule) {
  return "<check " + attrs + ">" + inner + "</check>";
}

// The sender is settled before the port, because the default port depends on it: 9888 for UDP and
// 443 for the HTTP senders. With sender "tcp" and port -1, the name is first turned to upper case,
// found unknown and replaced by UDP, and then the port becomes 9888. An absent port is reported as
// port 0 under UDP, but quietly becomes 443 under HTTP-POST.
TEST(ValidateServer, NormalisesTheRecipient) {
  struct Case {
    std::string body;
    std::vector<std::string> messages;
    std::string sender;
    int64_t port;
  };
  // This check has no objcode and takes over the recipient's. The objcode warnings are
  // nevertheless expected just once, for the server element, and not again for the check.
  const std::string check = CheckXml(kCommand);
  const Case cases[] = {
      {R"(<server host="h" objcode="srv01-abcdefghi"/>)",
       {"WARN ConfigProcessor Recipient port 0 out of range. Allowed 1-65535. Set default port=9888"},
       "UDP",
       9888},
      {R"(<common sender="HTTP-POST"/><server host="h" objcode="srv01-abcdefghi"/>)", {}, "HTTP-POST", 443},
      {R"(<common sender="HTTP-GET"/><server host="h" port="65536" objcode="srv01-abcdefghi"/>)",
       {"WARN ConfigProcessor Recipient port 65536 out of range. Allowed 1-65535. Set default port=443"},
       "HTTP-GET",
       443},
      {R"(<common sender="http-get"/><server host="h" port="8443" objcode="srv01-abcdefghi"/>)", {}, "HTTP-GET", 8443},
      {R"(<common sender="tcp"/><server host="h" port="-1" objcode="srv01-abcdefghi"/>)",
       {"WARN ConfigProcessor Unknown sender \"TCP\" in element <common>. Allowed UDP, HTTP-POST, HTTP-GET. Set "
        "default sender=UDP",
        "WARN ConfigProcessor Recipient port -1 out of range. Allowed 1-65535. Set default port=9888"},
       "UDP",
       9888},
      {R"(<server port="1" objcode="srv01-abcdefgh"/>)",
       {"WARN ConfigProcessor Hostname of Recipient not found. Set default host=127.0.0.1",
        "WARN ConfigProcessor In element <server> length of objcode mismatch. Objcode should contains 15 signs."},
       "UDP",
       1},
      // Fifteen bytes, but the datagram abcdefg:ijklmno:5:1.00 reads two ways.
      {R"(<server host="h" port="1" objcode="abcdefg:ijklmno"/>)",
       {"WARN ConfigProcessor In element <server> objcode \"abcdefg:ijklmno\" contains \":\", which also separates "
        "the fields of a datagram: a recipient cannot tell where it ends."},
       "UDP",
       1},
  };
  for (const Case& c : cases) {
    Validated v = ValidateBody(c.body + check);
    ASSERT_TRUE(v.status.has_value()) << v.status.error().Message();
    EXPECT_EQ(v.messages, c.messages) << c.body;
    EXPECT_EQ(v.agent.Common.Sender, c.sender) << c.body;
    EXPECT_EQ(v.agent.Server->Port, c.port) << c.body;
    EXPECT_FALSE(v.agent.Server->Host.empty());
  }
}

// The setting may come as an attribute or as a child element, and both "yes" and "true" switch it
// on. Under the default UDP sender it is switched off again with a warning. Leaving it out or
// writing "no" is silent.
TEST(ValidateServer, TheTimeFieldsOnlyForTheHTTPSenders) {
  struct Case {
    std::string common;
    std::vector<std::string> messages;
    bool sendTime;
  };
  const Case cases[] = {
      {R"(<common sender="HTTP-POST" sendtime="yes"/>)", {}, true},
      {R"(<common sender="HTTP-GET"><sendtime>true</sendtime></common>)", {}, true},
      {R"(<common sender="HTTP-GET"/>)", {}, false},
      {R"(<common sender="HTTP-POST" sendtime="no"/>)", {}, false},
      {R"(<common sendtime="yes"/>)",
       {"WARN ConfigProcessor Attribute sendtime in element <common> is used only by the HTTP senders. Ignored"},
       false},
  };
  for (const Case& c : cases) {
    Validated v =
        ValidateBody(c.common + R"(<server host="h" port="1" objcode="srv01-abcdefghi"/>)" + CheckXml(kCommand));
    ASSERT_TRUE(v.status.has_value());
    EXPECT_EQ(v.messages, c.messages) << c.common;
    EXPECT_EQ(v.agent.Common.SendTime, c.sendTime) << c.common;
  }
}

// A spool needs an HTTP sender, sendtime and a statedir, and a batch above 1 needs HTTP-POST with
// a spool still on. When a condition fails, the setting falls back, to false for the spool and to
// 1 for the batch, and validation goes on.
TEST(ValidateServer, TheSpoolOnlyWithWhatItNeeds) {
  struct Case {
    std::string common;
    std::vector<std::string> messages;
    bool spool;
    int64_t batch;
  };
  const std::string ok = R"(sender="HTTP-POST" sendtime="yes" statedir="/var/lib/vostrel" spool="yes")";
  const std::string W = "WARN ConfigProcessor ";
  // The order of the tests shows in the message lists. In the UDP case sendtime is cleared first,
  // yet the spool is refused for the sender alone and not a second time for the missing time. In
  // the last case the lack of a statedir disables the spool, and that in turn makes batch 10
  // useless, so a second warning follows and batch returns to 1.
  const Case cases[] = {
      {"<common " + ok + "/>", {}, true, 1},
      {"<common " + ok + R"( batch="50"/>)", {}, true, 50},
      {R"(<common sender="HTTP-GET" sendtime="yes" statedir="s" spool="yes" batch="5"/>)",
       {W + "Attribute batch in element <common> is used only by HTTP-POST with a spool. Ignored"},
       true,
       1},
      {R"(<common sendtime="yes" statedir="s" spool="yes"/>)",
       {W + "Attribute sendtime in element <common> is used only by the HTTP senders. Ignored",
        W + "Attribute spool in element <common> needs an HTTP sender. Spool disabled"},
       false,
       1},
      {R"(<common sender="HTTP-POST" statedir="s" spool="yes"/>)",
       {W + "Attribute spool in element <common> needs sendtime=\"yes\". Spool disabled"},
       false,
       1},
      {R"(<common sender="HTTP-POST" sendtime="yes" spool="yes" batch="10"/>)",
       {W + "Attribute spool in element <common> needs a statedir. Spool disabled",
        W + "Attribute batch in element <common> is used only by HTTP-POST with a spool. Ignored"},
       false,
       1},
  };
  for (const Case& c : cases) {
    Validated v =
        ValidateBody(c.common + R"(<server host="h" port="1" objcode="srv01-abcdefghi"/>)" + CheckXml(kCommand));
    ASSERT_TRUE(v.status.has_value());
    EXPECT_EQ(v.messages, c.messages) << c.common;
    EXPECT_EQ(v.agent.Common.Spool, c.spool) << c.common;
    EXPECT_EQ(v.agent.Common.Batch, c.batch) << c.common;
  }
}

// Presence counts, not content: an empty authuser and authpwd are defined and are kept, while a
// missing authpwd switches authentication off. The type is compared without regard to case and
// stored as "BASIC".
TEST(ValidateServer, AuthenticationOnlyWhenComplete) {
  struct Case {
    std::string sender;
    std::string auth;
    std::string message;  // empty: none
    bool kept;
  };
  const Case cases[] = {
      {"HTTP-POST", R"(authtype="basic" authuser="u" authpwd="p")", "", true},
      {"HTTP-GET", R"(authtype="Basic" authuser="" authpwd="")", "", true},
      {"UDP", R"(authtype="basic" authuser="u" authpwd="p")",
       "WARN ConfigProcessor Authentication in element <server> is used only by the HTTP senders. Ignored", false},
      {"HTTP-POST", R"(authtype="basic" authuser="u")",
       "WARN ConfigProcessor In element <server> properties authtype, authuser and authpwd must be defined together. "
       "Authentication disabled",
       false},
      {"HTTP-POST", R"(authtype="digest" authuser="u" authpwd="p")",
       "WARN ConfigProcessor Unsupported authtype \"DIGEST\" in element <server>. Allowed BASIC. Authentication "
       "disabled",
       false},
      {"HTTP-POST", "", "", false},
  };
  for (const Case& c : cases) {
    Validated v =
        ValidateBody("<common sender=\"" + c.sender + "\"/><server host=\"h\" port=\"1\" objcode=\"srv01-abcdefghi\" " +
                     c.auth + "/>" + CheckXml(kCommand));
    ASSERT_TRUE(v.status.has_value());
    std::vector<std::string> want;
    if (!c.message.empty()) want.push_back(c.message);
    EXPECT_EQ(v.messages, want) << c.auth;
    const Server& s = *v.agent.Server;
    EXPECT_EQ(s.HasAuth(), c.kept) << c.auth;
    if (c.kept) {
      EXPECT_EQ(s.AuthType, "BASIC");
    } else {
      // All three are cleared together, so code that looks at one of them alone does not find
      // leftovers of a refused set.
      EXPECT_TRUE(!s.AuthType && !s.AuthUser && !s.AuthPwd) << c.auth;
    }
  }
}

// These findings make Validate fail as a whole. The text is in the returned status, without the
// WARN or ERROR prefix of the logged messages, and it names the place of the check where one is at
// fault.
TEST(Validate, FatalFindings) {
  std::string many;
  // One check more than the limit of 1024. They are inactive, which shows that the count includes
  // inactive checks, and they have distinct numbers, so that no duplicate is involved.
  for (int i = 1; i <= 1025; ++i) many += CheckXml(R"(parnum=")" + std::to_string(i) + R"(" active="no")");
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {CheckXml(kCommand), "missing element <server>"},
      {R"(<server objcode=""/>)" + CheckXml(kCommand), "in element <server> missing property objcode"},
      {kServer, "in configuration no check found"},
      {kServer + many, "too much checks defined. Found 1025 checks. Allowed 1-1024"},
      {kServer + "\n<check parname=\"x\"/>", "check (t.xml line 2) without attribute \"parnum\""},
      {kServer + CheckXml(kCommand) + CheckXml(kCommand),
       "two checks with the same parnum=5 for the same object (t.xml line 1)"},
  };
  for (const Case& c : cases) {
    Validated v = ValidateBody(c.body);
    // error() is meaningful only when the status holds no value, so the test stops here otherwise.
    ASSERT_FALSE(v.status.has_value()) << c.error;
    EXPECT_EQ(v.status.error().Message(), c.error);
  }
}

// Duplicates are judged by the pair of parnum and effective objcode, among active checks. A check
// without an objcode counts under the recipient's, so writing that same code out by hand still
// collides.
TEST(Validate, AcceptsTheMostChecksAndDuplicatesOnlyWhenActiveForTheSameObject) {
  std::string many;
  for (int i = 1; i <= 1024; ++i) many += CheckXml(R"(parnum=")" + std::to_string(i) + R"(" active="no")");
  EXPECT_TRUE(ValidateBody(kServer + many).status.has_value());

  std::string other = kCommand + R"( objcode="other-abcdefghij")";
  EXPECT_TRUE(ValidateBody(kServer + CheckXml(kCommand) + CheckXml(other)).status.has_value());
  // Same parnum as kCommand, but switched off, so the number is still free for one active check.
  std::string inactive = R"(parnum="5" parname="load" active="no")";
  EXPECT_TRUE(ValidateBody(kServer + CheckXml(kCommand) + CheckXml(inactive)).status.has_value());
  std::string own = kCommand + R"( objcode="srv01-abcdefghi")";
  EXPECT_FALSE(ValidateBody(kServer + CheckXml(kCommand) + CheckXml(own)).status.has_value());

  // The recipient's object code is taken even when it is not 15 bytes long.
  Validated shortCode = ValidateBody(R"(<server host="h" port="1" objcode="short"/>)" + CheckXml(kCommand));
  ASSERT_TRUE(shortCode.status.has_value());
  // A wrong length is tolerated in an inherited code but not in a check's own: objcode="short"
  // written on the check disables it in the table below.
  EXPECT_TRUE(shortCode.agent.Checks[0].IsActive());
  EXPECT_EQ(shortCode.agent.Checks[0].Objcode, "short");
}

// One row of the table below. messages holds the texts without the place, which the test adds;
// active is the state after validation, and more looks at single fields when the state alone does
// not prove enough.
struct CheckCase {
  std::string name;
  std::string xml;
  std::vector<std::string> messages;
  bool active;
  std::function<void(const Check&)> more = nullptr;
};

// googletest finds this overload through the argument's namespace and prints the case name on
// failure. Without it the raw bytes of the struct would be printed.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ValidateCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ValidateCheck, ReportsAndDecides) {
  const CheckCase& c = GetParam();
  Validated v = ValidateBody(kServer + c.xml);
  ASSERT_TRUE(v.status.has_value()) << v.status.error().Message();
  EXPECT_EQ(v.messages, WithOrigin(c.messages));
  // A disabled check stays in the list with its active flag cleared; it is not removed. ASSERT
  // guards the access to Checks[0].
  ASSERT_EQ(v.agent.Checks.size(), 1u);
  const Check& check = v.agent.Checks[0];
  EXPECT_EQ(check.IsActive(), c.active);
  // Calling an empty std::function throws, hence the test.
  if (c.more) c.more(check);
}

// extra may only add attributes that kCommand lacks, since XML forbids the same attribute twice in
// an element. To change one that is there, the cases build the element from Cmd or in full.
std::string With(const std::string& extra) { return CheckXml(kCommand + " " + extra); }
std::string Cmd(const std::string& attrs) {
  // Leaves out type, execute and timeout for the case to supply. The fixed text comes first, so an
  // offset found in Cmd("") also holds in Cmd with attributes; the cases use this to replace the
  // parname or the step in place.
  return CheckXml(R"(parnum="5" parname="load" uom="ms" step="60" active="yes" group="command" )" + attrs);
}
std::string Calc(const std::string& op) { return CheckXml(kCommand, kRule + "<calc operation=\"" + op + "\"/>"); }
std::string Rules(const std::string& rules) { return CheckXml(kCommand, rules); }
std::string Linux(const std::string& attrs) {
  // No rule inside: a statistic is a number already, and there are no lines to search.
  return CheckXml(R"(parnum="5" parname="stat" uom="%" step="60" active="yes" group="syslinux" )" + attrs, "");
}

// Any system.
std::string Agent(const std::string& attrs) {
  // From here on plain Agent means this function, which hides the type of the same name from the
  // enclosing namespace. Code below that needs the type must use a qualified name.
  return CheckXml(R"(parnum="5" parname="own" uom="n" step="60" active="yes" group="agent" )" + attrs, "");
}

const std::string W = "WARN ConfigProcessor Check parnum=5 ";
const std::string E = "ERROR ConfigProcessor Check parnum=5 ";
const std::string I = "INFO ConfigProcessor Check parnum=5 ";

// Limits are tried on both sides, such as step 9 and 10 or timeout 1 and 2. Lengths count bytes,
// but a cut keeps characters whole: 49 letters and a two-byte character make 51 bytes, and 49 are
// left instead of 50. A parname that is missing or too short is reported before the test for
// inactive checks, so an INFO line follows; a fault found later, like step 9, stands alone.
INSTANTIATE_TEST_SUITE_P(
    Checks, ValidateCheck,
    ::testing::Values(
        CheckCase{"valid",
                  CheckXml(kCommand),
                  {},
                  true,
                  [](const Check& c) {
                    // Filled in by validation, as kCommand sets neither this nor the default
                    // value: the last number is sent back, and "-" is the default for finde_digit.
                    // A finde_string check gets "0" instead, as a later row shows.
                    EXPECT_EQ(c.Sendback, "last");
                    EXPECT_EQ(c.DefaultValue, "-");
                    EXPECT_EQ(c.Objcode, "srv01-abcdefghi");
                    // Validation compiles the expression and stores it in the rule, so the pattern
                    // must be set by now. isRegexp tells such a rule from one with a delimiter.
                    ASSERT_TRUE(c.Rules[0].pattern);
                    EXPECT_TRUE(c.Rules[0].isRegexp);
                  }},
        CheckCase{"objcode with a colon",
                  With(R"(objcode="abcdefg:ijklmno")"),
                  {W + "objcode \"abcdefg:ijklmno\" contains \":\", which also separates the fields of a datagram: a "
                       "recipient cannot tell where it ends."},
                  true},
        CheckCase{"active absent",
                  CheckXml(R"(parnum="5" parname="load" uom="ms" step="60" group="command" type="finde_digit" )"
                           R"(execute="x" timeout="5")"),
                  {W + "Attribute \"active\" not found. Enable the check."},
                  true},
        CheckCase{"configured inactive",
                  CheckXml(R"(parnum="5" parname="load" active="off")"),
                  {I + "parname=\"load\" is inactive."},
                  false},
        CheckCase{"parname missing",
                  CheckXml(R"(parnum="5" active="yes")"),
                  {E + "Attribute \"parname\" not found! Disable the check!", I + "parname=\"NoName\" is inactive."},
                  false},
        CheckCase{"parname too short",
                  Cmd(R"(type="finde_digit" execute="x" timeout="5")").replace(Cmd("").find("load"), 4, "ab"),
                  {W + "Attribute \"parname\" is to short. Allowed 3-50 characters. Disable the check!",
                   I + "parname=\"ab\" is inactive."},
                  false},
        CheckCase{"parname 3 bytes",
                  Cmd(R"(type="finde_digit" execute="x" timeout="5")").replace(Cmd("").find("load"), 4, "abc"),
                  {},
                  true},
        CheckCase{
            "parname 51 bytes",
            Cmd(R"(type="finde_digit" execute="x" timeout="5")").replace(Cmd("").find("load"), 4, std::string(51, 'p')),
            {W + "Attribute \"parname\" is to long. Allowed 3-50 characters. Shorten it to 50 characters."},
            true,
            [](const Check& c) { EXPECT_EQ(c.Parname, std::string(50, 'p')); }},
        CheckCase{"uom absent",
                  CheckXml(R"(parnum="5" parname="load" step="60" active="yes" group="command" type="finde_digit" )"
                           R"(execute="x" timeout="5")"),
                  {W + "Attribute \"uom\" not found! Set default \"-\"!"},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Uom, "-"); }},
        CheckCase{"uom empty",
                  CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" group="command" )"
                           R"(type="finde_digit" execute="x" timeout="5")"),
                  {},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Uom, ""); }},
        CheckCase{"uom too long",
                  CheckXml(R"(parnum="5" parname="load" uom="0123456789abcdef" step="60" active="yes" )"
                           R"(group="command" type="finde_digit" execute="x" timeout="5")"),
                  {W + "Attribute \"uom\" is to long. Allowed 1-15 characters. Shorten it."},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Uom, "0123456789abcde"); }},
        CheckCase{"step 9",
                  Cmd(R"(type="finde_digit" execute="x" timeout="5")").replace(Cmd("").find("60"), 2, "9"),
                  {W + "step less as 10 seconds! Disable the check."},
                  false},
        CheckCase{"step 10",
                  Cmd(R"(type="finde_digit" execute="x" timeout="5")").replace(Cmd("").find("60"), 2, "10"),
                  {},
                  true},
        CheckCase{"step a day",
                  Cmd(R"(type="finde_digit" execute="x" timeout="5")").replace(Cmd("").find("60"), 2, "86400"),
                  {},
                  true},
        CheckCase{"step beyond a day",
                  Cmd(R"(type="finde_digit" execute="x" timeout="5")").replace(Cmd("").find("60"), 2, "10000000000"),
                  {W + "step more as 86400 seconds! Disable the check."},
                  false},
        CheckCase{
            "parname with a line feed",
            Cmd(R"(type="finde_digit" execute="x" timeout="5")")
                .replace(Cmd("").find("load"), 4, "ab&#10;2026.12.15 00:00:00 99 forged 1.00"),
            {E + "Attribute \"parname\" contains a control character \"ab\\n2026.12.15 00:00:00 99 forged 1.00\". "
                 "Disable the check!"},
            false},
        CheckCase{"uom with a tab",
                  CheckXml(R"(parnum="5" parname="load" uom="m&#9;s" step="60" active="yes" group="command" )"
                           R"(type="finde_digit" execute="x" timeout="5")"),
                  {E + "Attribute \"uom\" contains a control character \"m\\ts\". Disable the check!"},
                  false},
        CheckCase{"negative parnum",
                  CheckXml(R"(parnum="-5" parname="load" active="yes")"),
                  {"ERROR ConfigProcessor Check parnum=-5 Attribute \"parnum\" must be positive. Disable the check!"},
                  false},
        CheckCase{"parname cut between characters",
                  Cmd(R"(type="finde_digit" execute="x" timeout="5")")
                      .replace(Cmd("").find("load"), 4, std::string(49, 'p') + "\xC5\xBE"),
                  {W + "Attribute \"parname\" is to long. Allowed 3-50 characters. Shorten it to 50 characters."},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Parname, std::string(49, 'p')); }},
        CheckCase{"uom cut between characters",
                  CheckXml(R"(parnum="5" parname="load" uom="0123456789abcd€" step="60" active="yes" )"
                           R"(group="command" type="finde_digit" execute="x" timeout="5")"),
                  {W + "Attribute \"uom\" is to long. Allowed 1-15 characters. Shorten it."},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Uom, "0123456789abcd"); }},
        CheckCase{"description too long",
                  With("desc=\"" + std::string(201, 'd') + "\""),
                  {W + "The description is to long. Shorten it to 200 characters."},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Desc.size(), 200u); }},
        CheckCase{"group missing",
                  CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes")"),
                  {W + "Element <group> not found! Disable the check."},
                  false,
                  [](const Check& c) { EXPECT_EQ(c.Group, "NoGroup"); }},
        CheckCase{"type missing",
                  Cmd(R"(execute="x")"),
                  {W + "Element <type> not found! Disable the check."},
                  false,
                  [](const Check& c) { EXPECT_EQ(c.Type, "NoType"); }},
        CheckCase{"check objcode length",
                  With(R"(objcode="short")"),
                  {W + "Length of objcode mismatch. Objcode should contains 15 signs. Disable the check."},
                  false},
        CheckCase{"unknown group",
                  CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" group="Command" type="x")"),
                  {E + "Unknow group=Command. Disable the check."},
                  false},
        CheckCase{"eventlog on linux",
                  CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" group="eventlog" )"
                           R"(type="finde_string" path="System")"),
                  {E + "is not suitable for current OS group=eventlog. Disable the check."},
                  false},
        CheckCase{"syswindows on linux",
                  CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" group="syswindows" )"
                           R"x(type="\Processor(_Total)\% Processor Time")x"),
                  {E + "is not suitable for current OS group=syswindows. Disable the check."},
                  false},
        CheckCase{"unknown line type",
                  Cmd(R"(type="finde_number" execute="x" timeout="5")"),
                  {E + "Unknow type=finde_number Disable the check!"},
                  false},
        CheckCase{"sendback in upper case",
                  With(R"(sendback="AVG")"),
                  {E + "Invalid element <sendback>. Disable the check!"},
                  false},
        CheckCase{
            "sendback max", With(R"(sendback="max")"), {}, true, [](const Check& c) { EXPECT_EQ(c.Sendback, "max"); }},
        CheckCase{"logfile sendback",
                  CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" )"
                           R"(group="logfile" type="finde_digit" path="/var/log/x")"),
                  {},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Sendback, "last"); }},
        CheckCase{"logfile without path",
                  CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" )"
                           R"(group="logfile" type="finde_digit" path=" ")"),
                  {E + "Element <path> not found. Disable the check!"},
                  false},
        CheckCase{"finde_string default",
                  Cmd(R"(type="finde_string" execute="x" timeout="5")"),
                  {},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.DefaultValue, "0"); }},
        CheckCase{"valid default",
                  With(R"(default="-12.5")"),
                  {},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.DefaultValue, "-12.5"); }},
        CheckCase{"dash default", With(R"(default="-")"), {}, true},
        CheckCase{
            "invalid default", With(R"(default="1,5")"), {E + "Invalid element <default>. Disable the check!"}, false},
        CheckCase{"calc with blanks",
                  Calc(" * 1 000"),
                  {},
                  true,
                  [](const Check& c) {
                    // Blanks are removed before parsing, so " * 1 000" becomes "*1000": the first
                    // character is the operand and the rest the number. A comma is turned into a
                    // point, which is why "*1,2,3" is reported as "1.2.3".
                    EXPECT_EQ(c.Calc->Operation, "*1000");
                    EXPECT_EQ(c.Calc->Operand, '*');
                    EXPECT_EQ(c.Calc->Value, 1000.0f);
                  }},
        CheckCase{"calc decimal comma", Calc("+1,5"), {}, true, [](const Check& c) { EXPECT_EQ(c.Calc->Value, 1.5f); }},
        CheckCase{"calc by zero",
                  Calc("/0"),
                  {E + "in element <calc> operation with 0 make no sense. Disable the check."},
                  false},
        CheckCase{"calc bad operand",
                  Calc("x2"),
                  {E + "in element <calc> attribute \"operation\" is invalid. Bad operand \"x\" Disable the check!"},
                  false},
        CheckCase{"calc lone plus",
                  Calc("+"),
                  {E + "in element <calc> attribute \"operation\" is invalid. Disable the check!"},
                  false},
        CheckCase{"calc empty",
                  Calc("  "),
                  {E + "in element <calc> not found attribute \"operation\". Disable the check!"},
                  false},
        CheckCase{"calc not numeric",
                  Calc("*1,2,3"),
                  {E + "in element <calc> attribute \"operation\" is invalid. The value \"1.2.3\" is not numeric. "
                       "Disable the check!"},
                  false},
        CheckCase{"rule without group",
                  Rules(R"(<rule regexp="\d+"/>)"),
                  {E + "Invalid element <regexp>. Round brackets not found in \"\\d+\" Disable the check!"},
                  false},
        CheckCase{"rule empty regexp",
                  Rules(R"(<rule regexp=""/>)"),
                  {E + "Invalid element <regexp>. Round brackets not found in \"\" Disable the check!"},
                  false},
        CheckCase{"rule bad regexp",
                  Rules(R"(<rule regexp="(\d+"/>)"),
                  {E + "Invalid element <regexp>. Failed create search pattern. missing ): (\\d+"},
                  false},
        CheckCase{"rule negative column",
                  Rules(R"(<rule delimiter=";" column="-1"/>)"),
                  {E + "Invalid rule. The element <column> should be >= 0! Disable the check!"},
                  false},
        CheckCase{"rule both",
                  Rules(R"x(<rule regexp="(x)" delimiter=";"/>)x"),
                  {E + "Invalid element <rule>. Disable the check!"},
                  false},
        CheckCase{
            "rule neither", Rules(R"(<rule column="1"/>)"), {E + "Invalid element <rule>. Disable the check!"}, false},
        CheckCase{"rule two-character delimiter",
                  Rules(R"(<rule delimiter=";;"/>)"),
                  {E + "Invalid rule. The element <delimiter> should contains only one sign. Disable the check!"},
                  false},
        CheckCase{"rule empty delimiter",
                  Rules(R"(<rule delimiter=""/>)"),
                  {E + "Invalid rule. The element <delimiter> should contains only one sign. Disable the check!"},
                  false},
        CheckCase{"rule blank and umlaut delimiters",
                  Rules(R"(<rule delimiter=" "/><rule delimiter="ä" column="2"/>)"),
                  {},
                  true,
                  [](const Check& c) { EXPECT_FALSE(c.Rules[1].isRegexp); }},
        CheckCase{"no rules", Rules(""), {E + "The element <rule> not found. Disable the check!"}, false},
        CheckCase{"second rule bad",
                  Rules(kRule + R"(<rule regexp="x"/>)"),
                  {E + "Invalid element <regexp>. Round brackets not found in \"x\" Disable the check!"},
                  false},
        CheckCase{"execute missing",
                  Cmd(R"(type="finde_digit" timeout="5")"),
                  {E + "Element <execute> not found. Disable the check!"},
                  false},
        CheckCase{"execute blank",
                  Cmd(R"(type="finde_digit" execute="  " timeout="5")"),
                  {E + "Element <execute> not found. Disable the check!"},
                  false},
        CheckCase{"timeout absent",
                  Cmd(R"(type="finde_digit" execute="x")"),
                  {W + "Element <timeout> should be in range 2-86400. Set default 10 sec."},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Timeout, 10); }},
        CheckCase{"timeout 1",
                  Cmd(R"(type="finde_digit" execute="x" timeout="1")"),
                  {W + "Element <timeout> should be in range 2-86400. Set default 10 sec."},
                  true},
        CheckCase{"timeout 2",
                  Cmd(R"(type="finde_digit" execute="x" timeout="2")"),
                  {},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Timeout, 2); }},
        CheckCase{"timeout 86400", Cmd(R"(type="finde_digit" execute="x" timeout="86400")"), {}, true},
        CheckCase{"timeout 86401",
                  Cmd(R"(type="finde_digit" execute="x" timeout="86401")"),
                  {W + "Element <timeout> should be in range 2-86400. Set default 10 sec."},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Timeout, 10); }},
        CheckCase{"syslinux cpu",
                  Linux(R"(type="cpu_user" default="5")"),
                  {},
                  true,
                  [](const Check& c) {
                    // The configured default 5 is replaced by "-" without a message.
                    EXPECT_EQ(c.DefaultValue, "-");
                    // No reduction is filled in for this kind, unlike the "last" of a command.
                    EXPECT_FALSE(c.Sendback.has_value());
                  }},
        CheckCase{"syslinux fs rename",
                  Linux(R"(type="fs_space_used" path="/")"),
                  {},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Type, "fs_spaceused"); }},
        CheckCase{"syslinux inodes rename",
                  Linux(R"(type="fs_inodes_used" path="/")"),
                  {},
                  true,
                  [](const Check& c) { EXPECT_EQ(c.Type, "fs_inodesused"); }},
        CheckCase{"syslinux fs without path",
                  Linux(R"(type="fs_spaceused")"),
                  {E + "Element <path> not found. Disable the check!"},
                  false},
        CheckCase{"syslinux bdev without path",
                  Linux(R"(type="bdev_readop" path="")"),
                  {E + "Element <path> not found. Disable the check!"},
                  false},
        CheckCase{"syslinux net without interface",
                  Linux(R"(type="net_rxbyt")"),
                  {E + "Element <if> not found. Disable the check."},
                  false},
        CheckCase{"syslinux net", Linux(R"(type="net_rxbyt" if="lo")"), {}, true},
        CheckCase{"syslinux unknown statistic",
                  Linux(R"(type="cpu_nice")"),
                  {E + "has invalid type=cpu_nice Disable the check."},
                  false},
        CheckCase{"agent health", Agent(R"(type="agent_dropped")"), {}, true},
        CheckCase{"agent health with a path and rules", Agent(R"(type="agent_rss" path="/x")"), {}, true},
        CheckCase{"agent unknown type",
                  Agent(R"(type="agent_uptime")"),
                  {E + "has invalid type=agent_uptime Disable the check."},
                  false}));

// Replaces the validator's questions to the system by functions that deny everything, so the
// outcome does not depend on the machine that runs the test.
TEST(Validate, ExistenceTestsDisableWhatIsMissing) {
  // The failure text becomes part of the log line, which is how an expected message below shows
  // both that the lookup ran and which name it was given.
  auto missing = [](std::string_view name) -> common::Status {
    return common::Fail("no such thing " + std::string(name) + ".");
  };
  Validated net = ValidateBody(kServer + Linux(R"(type="net_rxbyt" if="eth9")"),
                               [&](Validator& v) { v.interfaceExists = missing; });
  EXPECT_EQ(net.messages, WithOrigin({E + "no such thing eth9. Disable the check."}));
  EXPECT_FALSE(net.agent.Checks[0].IsActive());

  // Captures by reference, which holds because ValidateBody calls it before returning. Both tests
  // are replaced, and a check reaches the one that belongs to its group: syswindows the counter,
  // eventlog the channel.
  auto windows = [&](Validator& v) {
    v.os = "windows";
    v.counterExists = missing;
    v.channelExists = missing;
  };
  Validated counter = ValidateBody(kServer + CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" )"
                                                      R"(group="syswindows" type="\Memory\Bytes")",
                                                      ""),
                                   windows);
  EXPECT_EQ(counter.messages,
            WithOrigin({E + "Element <type> contains unknown performance counter \"\\Memory\\Bytes\". no "
                            "such thing \\Memory\\Bytes. Disable the check!"}));
  // The wildcard is refused before the counter is looked up: counterExists would fail here as
  // well, yet its text is absent.
  Validated star = ValidateBody(kServer + CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" )"
                                                   R"x(group="syswindows" type="\Processor(*)\% Time")x",
                                                   ""),
                                windows);
  EXPECT_EQ(star.messages, WithOrigin({E + "Element <type> contains \"(*)\". Disable the check!"}));
  // The log is looked up by path; type says how its lines are read.
  Validated channel = ValidateBody(kServer + CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" )"
                                                      R"(group="eventlog" type="finde_string" path="Gone")"),
                                   windows);
  EXPECT_EQ(channel.messages,
            WithOrigin({E + "Event log \"Gone\" not available. no such thing Gone. Disable the check!"}));
  Validated linuxOnWindows = ValidateBody(kServer + Linux(R"(type="fs_space_used" path="/")"), windows);
  EXPECT_EQ(linuxOnWindows.messages,
            WithOrigin({E + "is not suitable for current OS group=syslinux. Disable the check."}));
  // fs_space_used is rewritten before the group is refused for the system, so a disabled check
  // also carries the changed name.
  EXPECT_EQ(linuxOnWindows.agent.Checks[0].Type, "fs_spaceused");
  Validated sysWin = ValidateBody(kServer + CheckXml(R"(parnum="5" parname="load" uom="" step="60" active="yes" )"
                                                     R"(group="syswindows" type="\Memory\Bytes" default="5")",
                                                     ""),
                                  [](Validator& v) { v.os = "windows"; });
  EXPECT_TRUE(sysWin.messages.empty());
  // As for syslinux, the configured default of 5 gives way to "-".
  EXPECT_EQ(sysWin.agent.Checks[0].DefaultValue, "-");
  // Unlike syslinux, this group gets a reduction although none was configured.
  EXPECT_EQ(sysWin.agent.Checks[0].Sendback, "avg");
}

}  // namespace
}  // namespace vostrel::config
