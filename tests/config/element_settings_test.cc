/*
 * Parses small documents and checks how ElementSettings reads one element: which spelling of a
 * setting wins, how text, integers and booleans are converted, and which warnings result. The
 * reader appends to a vector that the test passes in, so values and warnings come from the same
 * calls. The getters also mark names as known, so ReportUnknown comes after them and names what
 * nobody asked for.
 */
#include "config/element_settings.h"

#include <gtest/gtest.h>

namespace vostrel::config {
namespace {

XmlElement Parse(const std::string& doc) {
  auto root = ParseXml(doc);
  // A failed parse marks the test as failed but goes on with an empty element, because ASSERT
  // cannot leave a function that returns a value.
  EXPECT_TRUE(root.has_value()) << root.error().Message();
  return root.value_or(XmlElement{});
}

TEST(Properties, AttributeOrChildInAnyCaseAttributeWins) {
  struct Case {
    const char* doc;
    const char* want;
  };
  const Case cases[] = {
      {"<check PARNUM=\"7\"/>", "7"},
      {"<check parnum=\"7\"/>", "7"},
      {"<check><parnum>7</parnum></check>", "7"},
      {"<check><ParNum> 7 </ParNum></check>", "7"},
      {"<check parnum=\"7\"><parnum>8</parnum></check>", "7"},
      {"<check><parnum>8</parnum><parnum>9</parnum></check>", "8"},
  };
  for (const Case& c : cases) {
    XmlElement n = Parse(c.doc);
    std::vector<std::string> warnings;
    ElementSettings p(n, "f.xml <check>", warnings);
    EXPECT_EQ(p.Text("parnum", true).value_or("<absent>"), c.want) << c.doc;
    // Only parnum was asked for, yet nothing is left over: the child that lost to the attribute
    // and the second of two children count as known and raise no warning.
    p.ReportUnknown();
    EXPECT_TRUE(warnings.empty()) << c.doc << ": " << warnings.at(0);
  }
}

TEST(Properties, TrimRules) {
  XmlElement n = Parse("<rule delimiter=\" ; \" tab=\"&#9;\"><sep>\n \n</sep><pad>\r\n\t x \t\r\n</pad></rule>");
  std::vector<std::string> warnings;
  ElementSettings p(n, "f.xml <rule>", warnings);
  EXPECT_EQ(p.Text("delimiter", false), " ; ");
  EXPECT_EQ(p.Text("delimiter", true), ";");
  EXPECT_EQ(p.Text("tab", false), "\t");
  // Even untrimmed, a child's text loses one line break at each end, so "\n \n" gives a single
  // blank; other blanks and tabs stay.
  EXPECT_EQ(p.Text("sep", false), " ");
  EXPECT_EQ(p.Text("pad", false), "\t x \t");
  EXPECT_EQ(p.Text("pad", true), "x");
  EXPECT_EQ(p.Text("missing", false), std::nullopt);
  EXPECT_EQ(p.Trimmed("sep"), "");
}

TEST(Properties, IntegersWarnWithContextAndLine) {
  XmlElement n = Parse(
      "<x>\n<check step=\"10s\" parnum=\"+12\" a=\"\" b=\" -9223372036854775808 \" c=\"9223372036854775808\""
      " d=\"1.5\" e=\"+-1\" f=\"0x10\"/></x>");
  const XmlElement& c = n.children.at(0);
  std::vector<std::string> warnings;
  ElementSettings p(c, "cfg/vostrel.xml <check>", warnings);
  // Unreadable values give 0 and a warning; an empty or absent one gives 0 silently. b is the
  // smallest 64-bit value and fits, c is one past the largest and does not.
  EXPECT_EQ(p.Integer("step"), 0);
  EXPECT_EQ(p.Integer("parnum"), 12);
  EXPECT_EQ(p.Integer("a"), 0);
  EXPECT_EQ(p.Integer("b"), INT64_MIN);
  EXPECT_EQ(p.Integer("c"), 0);
  EXPECT_EQ(p.Integer("d"), 0);
  EXPECT_EQ(p.Integer("e"), 0);
  EXPECT_EQ(p.Integer("f"), 0);
  EXPECT_EQ(p.Integer("absent"), 0);
  std::vector<std::string> want = {
      "cfg/vostrel.xml <check> (line 2): <step> is not an integer: \"10s\"",
      "cfg/vostrel.xml <check> (line 2): <c> is not an integer: \"9223372036854775808\"",
      "cfg/vostrel.xml <check> (line 2): <d> is not an integer: \"1.5\"",
      "cfg/vostrel.xml <check> (line 2): <e> is not an integer: \"+-1\"",
      "cfg/vostrel.xml <check> (line 2): <f> is not an integer: \"0x10\"",
  };
  EXPECT_EQ(warnings, want);
}

TEST(Properties, BooleanWords) {
  XmlElement n =
      Parse("<check a=\"Yes\" b=\"ON\" c=\"1\" d=\"true\" e=\"no\" f=\"Off\" g=\"0\" h=\"FALSE\" i=\"\" j=\"y\"/>");
  std::vector<std::string> warnings;
  ElementSettings p(n, "f.xml <check>", warnings);
  for (const char* name : {"a", "b", "c", "d"}) EXPECT_EQ(p.Boolean(name), true) << name;
  for (const char* name : {"e", "f", "g", "h"}) EXPECT_EQ(p.Boolean(name), false) << name;
  EXPECT_EQ(p.Boolean("i"), std::nullopt);
  EXPECT_EQ(p.Boolean("absent"), std::nullopt);
  // Checked before j is read, so the warning below can only come from j.
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(p.Boolean("j"), std::nullopt);
  EXPECT_EQ(warnings, std::vector<std::string>{"f.xml <check> (line 1): <j> is not a boolean: \"y\""});
}

TEST(Properties, ChildWarnsAboutRepeatsAndUnknownsAreReportedInOrder) {
  XmlElement n = Parse("<check zeta=\"1\" Parnum=\"2\" alpha=\"3\">\n<calc/><calc/><note/><RULE/><parnum/></check>");
  std::vector<std::string> warnings;
  ElementSettings p(n, "f.xml <check>", warnings);
  p.Integer("parnum");
  // The repeat is reported at once, by Child itself, so it stands ahead of what ReportUnknown
  // adds.
  const XmlElement* calc = p.Child("calc");
  ASSERT_NE(calc, nullptr);
  EXPECT_EQ(p.Child("absent"), nullptr);
  EXPECT_EQ(p.Children("rule").size(), 1u);
  p.ReportUnknown();
  std::vector<std::string> want = {
      "f.xml <check> (line 1): element <calc> defined 2 times, use the first",
      "f.xml <check> (line 1): unknown attribute \"zeta\" ignored",
      "f.xml <check> (line 1): unknown attribute \"alpha\" ignored",
      "f.xml <check> (line 1): unknown element <note> ignored",
  };
  EXPECT_EQ(warnings, want);
}

}  // namespace
}  // namespace vostrel::config
