/*
 * Feeds literal documents to ParseXml and compares the tree it returns, or the text of its error,
 * with what is expected. A success is a root element holding name, attributes, text, children and
 * a line; a failure is an error whose message mostly begins with the line it was met on.
 * DeclaredEncoding is checked apart from this: it takes the same kind of input but only returns
 * the label in the XML declaration. The tests share no state, so their order does not matter.
 */
#include "config/xml_element.h"

#include <gtest/gtest.h>

namespace vostrel::config {
namespace {

TEST(ParseXML, BuildsTheTreeWithTextAndLines) {
  auto root = ParseXml(
      "<?xml version=\"1.0\"?>\n"
      "<vostrel a=\"1\" b='x &amp; y'>\n"
      "  <check\n"
      "     parnum=\"7\"\n"
      "     step=\"10\">text&#65;<![CDATA[<raw>]]></check>\n"
      "  <common/>\n"
      "</vostrel>\n");
  ASSERT_TRUE(root.has_value()) << root.error().Message();
  EXPECT_EQ(root->name, "vostrel");
  EXPECT_EQ(root->line, 2);
  ASSERT_EQ(root->attrs.size(), 2u);
  EXPECT_EQ(root->attrs[1].name, "b");
  EXPECT_EQ(root->attrs[1].value, "x & y");
  ASSERT_EQ(root->children.size(), 2u);
  // The start tag spans lines 3 to 5: the node's line is where it ends.
  EXPECT_EQ(root->children[0].line, 5);
  // Three sources join into one text: the plain characters, the reference &#65; which is "A", and
  // the CDATA section, whose angle brackets stay literal and open no element.
  EXPECT_EQ(root->children[0].text, "textA<raw>");
  EXPECT_EQ(root->children[1].line, 6);
  // Only the root's own character data counts: a line feed and two blanks before each child, then
  // the line feed before the end tag. The text of the check element is not mixed in.
  EXPECT_EQ(root->text, "\n  \n  \n");
}

TEST(ParseXML, DropsTheByteOrderMarkWithoutShiftingLines) {
  auto root = ParseXml("\xEF\xBB\xBF<vostrel>\n<check/></vostrel>");
  ASSERT_TRUE(root.has_value()) << root.error().Message();
  EXPECT_EQ(root->line, 1);
  EXPECT_EQ(root->children.at(0).line, 2);
}

TEST(ParseXML, ConvertsLatin1ByteForByte) {
  for (const char* label : {"ISO-8859-1", "latin1", "Latin-1", "iso8859-1", "cp1252", "Windows-1252"}) {
    std::string doc =
        std::string("<?xml version=\"1.0\" encoding=\"") + label + "\"?>\n<vostrel d=\"\xE4\x80\">\xFF</vostrel>";
    auto root = ParseXml(doc);
    ASSERT_TRUE(root.has_value()) << label << ": " << root.error().Message();
    // Each byte becomes the code point of the same number: 0xE4 is written in UTF-8 as C3 A4 and
    // 0x80 as C2 80. The cp1252 labels follow the same rule, so they are aliases of Latin-1 here.
    EXPECT_EQ(root->attrs.at(0).value, "\xC3\xA4\xC2\x80") << label;  // U+00E4 U+0080, not the euro sign
    EXPECT_EQ(root->text, "\xC3\xBF") << label;
  }
}

TEST(ParseXML, ReadsUtf8Labels) {
  for (const char* label : {"UTF-8", "utf8"}) {
    // The two bytes must pass through unchanged; a second conversion would turn C3 A4 into four
    // bytes.
    auto root = ParseXml(std::string("<?xml version='1.0' encoding='") + label + "'?><vostrel d=\"\xC3\xA4\"/>");
    ASSERT_TRUE(root.has_value()) << label << ": " << root.error().Message();
    EXPECT_EQ(root->attrs.at(0).value, "\xC3\xA4");
  }
}

TEST(ParseXML, RefusesOtherEncodings) {
  // The bytes themselves are plain ASCII, so it is the label alone that causes the refusal.
  auto root = ParseXml("<?xml version=\"1.0\" encoding=\"UTF-16\"?><vostrel/>");
  ASSERT_FALSE(root.has_value());
  EXPECT_NE(root.error().Message().find("unsupported encoding \"UTF-16\", use UTF-8"), std::string::npos)
      << root.error().Message();
}

TEST(ParseXML, ReportsStructuralFaults) {
  struct Case {
    const char* doc;
    const char* want;
  };
  const Case cases[] = {
      {"", "empty document"},
      {"<?xml version=\"1.0\"?>\n<!-- only a comment -->\n", "empty document"},
      {"<vostrel/>\n\n<second/>", "line 3: more than one root element"},
      {"<vostrel>\n<check></common>\n</vostrel>", "line 2: mismatched tag"},
      {"<vostrel>\n<check>", "line 2: no element found"},
      {"<vostrel/>\ntext <!-- c --> more\n<second\n/>", "line 4: more than one root element"},
      {"<vostrel/>\n<!-- c --><?pi x?>\n<vostrel>", "line 3: more than one root element"},
      {"<vostrel a=\"1\" a=\"2\"/>", "line 1: duplicate attribute"},
      {"<vostrel>&nbsp;</vostrel>", "line 1: undefined entity"},
      {"<vostrel>\n<x:check/></vostrel>", "line 2: unbound prefix"},
  };
  for (const Case& c : cases) {
    auto root = ParseXml(c.doc);
    ASSERT_FALSE(root.has_value()) << c.doc;
    EXPECT_EQ(root.error().Message(), c.want) << c.doc;
  }
}

TEST(ParseXML, IgnoresWhatFollowsTheRootButAnElement) {
  const char* tails[] = {
      "\ntrailing text\n<!-- c -->more", "<!-- c -->text after a comment",         "<![CDATA[ <not> an element ]]>",
      "\n<?xml version=\"1.0\"?>\n",     "<?pi x?> text <!DOCTYPE y> & < > stray", "<!-- unfinished",
  };
  for (const char* tail : tails) {
    // The tree is complete at the root's end tag, so a tail that is not well-formed XML still
    // leaves the result valid, as long as no element starts in it.
    auto root = ParseXml(std::string("<vostrel>\n<check/></vostrel>") + tail);
    ASSERT_TRUE(root.has_value()) << tail << ": " << root.error().Message();
    EXPECT_EQ(root->children.at(0).line, 2);
  }
}

TEST(ParseXML, RefusesDeepNestingWithoutCrashing) {
  std::string deep;
  // None of these is closed, yet the depth is reported and not the missing end tags: parsing stops
  // at the 65th level, long before the end of the input.
  for (int i = 0; i < 400000; ++i) deep += "<a>";
  auto refused = ParseXml(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "line 1: elements nested deeper than 64");

  std::string fits;
  // Exactly 64 levels still fit, so the limit is inclusive.
  for (int i = 0; i < 64; ++i) fits += "<a>";
  for (int i = 0; i < 64; ++i) fits += "</a>";
  EXPECT_TRUE(ParseXml(fits).has_value());
}

TEST(ParseXML, KeepsATabInAnAttributeValue) {
  auto root = ParseXml("<vostrel>\n<rule delimiter=\"\t\" b='x\ty'>\ttext</rule>\n<!-- \t -->\n<c/></vostrel>");
  ASSERT_TRUE(root.has_value()) << root.error().Message();
  const XmlElement& rule = root->children.at(0);
  // Standard attribute normalization would turn a literal tab into a blank; here it must survive,
  // because a delimiter may be a tab.
  EXPECT_EQ(rule.attrs.at(0).value, "\t");
  EXPECT_EQ(rule.attrs.at(1).value, "x\ty");
  EXPECT_EQ(rule.text, "\ttext");
  EXPECT_EQ(root->children.at(1).line, 4);
  // A line feed in a value reads as a blank, as XML wants it.
  EXPECT_EQ(ParseXml("<vostrel d=\"\n\"/>")->attrs.at(0).value, " ");
}

TEST(ParseXML, NeverExpandsDeclaredEntities) {
  const char* docs[] = {
      "<!DOCTYPE vostrel [<!ENTITY x \"expanded\">]>\n<vostrel>&x;</vostrel>",
      "<!DOCTYPE vostrel [<!ENTITY x \"expanded\">]>\n<vostrel a=\"&x;\"/>",
      "<!DOCTYPE vostrel [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<vostrel>&x;</vostrel>",
      "<!DOCTYPE vostrel [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n<vostrel>&b;</vostrel>",
      "<!DOCTYPE vostrel SYSTEM \"external.dtd\">\n<vostrel>&fromOutside;</vostrel>",
  };
  for (const char* doc : docs) {
    auto root = ParseXml(doc);
    ASSERT_FALSE(root.has_value()) << doc;
    // The replacement text must not leak into the error either.
    EXPECT_EQ(root.error().Message().find("expanded"), std::string::npos);
  }
  EXPECT_EQ(ParseXml(docs[0]).error().Message(), "line 1: declaration of entity \"x\" refused");
}

TEST(ParseXML, UsesLocalNamesOfNamespacedElements) {
  auto root = ParseXml("<vostrel xmlns:t=\"urn:x\"><t:check t:parnum=\"5\"/></vostrel>");
  ASSERT_TRUE(root.has_value()) << root.error().Message();
  EXPECT_EQ(root->children.at(0).name, "check");
  // The xmlns declaration itself is not an attribute of the element.
  EXPECT_TRUE(root->attrs.empty());
  EXPECT_EQ(root->children.at(0).attrs.at(0).name, "parnum");
}

TEST(DeclaredEncoding, FindsTheLabel) {
  EXPECT_EQ(DeclaredEncoding("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"), "ISO-8859-1");
  EXPECT_EQ(DeclaredEncoding("<?xml version='1.0' encoding = 'latin1' standalone='yes'?>"), "latin1");
  // The search ends with the declaration, so an attribute called encoding on a later element is
  // not mistaken for the label.
  EXPECT_EQ(DeclaredEncoding("<?xml version=\"1.0\"?><a encoding=\"x\"/>"), "");
  EXPECT_EQ(DeclaredEncoding("<vostrel/>"), "");
}

}  // namespace
}  // namespace vostrel::config
