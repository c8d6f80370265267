// The XML reader of configuration documents: a small element tree with the
// line of each start tag.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vostrel::config {

struct XmlAttr {
  std::string name;  // local name, as written
  std::string value;
};

struct XmlElement {
  std::string name;  // local name, without namespace prefix, as written
  std::vector<XmlAttr> attrs;
  std::vector<XmlElement> children;
  // All character data directly inside the element, with the white space
  // between and around children.
  std::string text;
  // The line, counted from 1, on which the start tag ends.
  int64_t line = 0;
};

// Parses a whole document: UTF-8 (a byte-order mark is dropped) or one of
// the Latin-1 labels in the XML declaration. Only the predefined entities and
// character references are resolved; a document that declares entities is
// refused, so nothing is ever expanded from a DTD or fetched from outside.
common::Result<XmlElement> ParseXml(std::string_view input);

// The document as UTF-8 for the encoding label of its declaration: UTF-8
// unchanged, the Latin-1 labels byte for byte (0x80..0x9F become
// U+0080..U+009F), any other label an error.
common::Result<std::string> ConvertCharset(std::string_view label, std::string_view input);

// The encoding label of the XML declaration at the start, empty when none.
std::string DeclaredEncoding(std::string_view document);

}  // namespace vostrel::config
