/*
 * Looks a setting up by name among an element's attributes, then among its child elements, and
 * converts the text found to an integer or a boolean. Every lookup ends in Text or Children, which
 * note the name in known_ even when nothing is found. ReportUnknown warns of the names missing
 * from that list, so it has to run after the last lookup; run earlier, it would warn of settings
 * that are still to be read.
 */
#include "config/element_settings.h"

#include <charconv>

#include "common/text.h"

namespace vostrel::config {
namespace {

// Blanks are kept, also those next to a removed line break, so indentation inside an element stays
// part of its text.
std::string_view TrimLineBreaks(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<int64_t> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    // from_chars takes no plus sign, so the sign is taken off here and only a minus is put back
    // below.
    s.remove_prefix(1);
  }
  // Also refuses a second sign, as in "+-5", and blanks inside the number.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Read with the sign, so that the smallest integer is in range too.
  std::string digits;
  if (negative) digits.push_back('-');
  digits.append(s);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // With only digits left, what can still fail is the range: 9223372036854775808 is refused, the
  // same number with a minus is read.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

bool ElementSettings::IsKnown(std::string_view name) const {
  for (const std::string& k : known_) {
    if (common::EqualFoldAscii(name, k)) return true;
  }
  return false;
}

std::optional<std::string> ElementSettings::Text(std::string_view name, bool trim) {
  known_.push_back(common::ToLowerAscii(name));
  for (const XmlAttr& a : node_.attrs) {
    if (!common::EqualFoldAscii(a.name, name)) continue;
    // An attribute that is present but empty also wins: a child element of the same name is then
    // not looked at, and the number and boolean readers take the setting as not given.
    return std::string(trim ? common::TrimSpace(a.value) : std::string_view(a.value));
  }
  for (const XmlElement& c : node_.children) {
    if (!common::EqualFoldAscii(c.name, name)) continue;
    return std::string(trim ? common::TrimSpace(c.text) : TrimLineBreaks(c.text));
  }
  return std::nullopt;
}

int64_t ElementSettings::Integer(std::string_view name) { return ReadInteger(name).value_or(0); }

std::optional<int64_t> ElementSettings::ReadInteger(std::string_view name) {
  auto text = Text(name, true);
  if (!text || text->empty()) return std::nullopt;
  if (auto value = ParseInteger(*text)) return value;
  Warn("<%s> is not an integer: %q", name, *text);
  return std::nullopt;
}

std::optional<bool> ElementSettings::Boolean(std::string_view name) {
  auto text = Text(name, true);
  if (!text || text->empty()) return std::nullopt;
  std::string lower = common::ToLowerAscii(*text);
  if (lower == "1" || lower == "on" || lower == "yes" || lower == "true") return true;
  if (lower == "0" || lower == "no" || lower == "off" || lower == "false") return false;
  Warn("<%s> is not a boolean: %q", name, *text);
  return std::nullopt;
}

// The pointers lead into the node's own list of children and hold only while that list is
// unchanged. The order is that of the document, which Child relies on to use the first.
std::vector<const XmlElement*> ElementSettings::Children(std::string_view name) {
  known_.push_back(common::ToLowerAscii(name));
  std::vector<const XmlElement*> found;
  for (const XmlElement& c : node_.children) {
    if (common::EqualFoldAscii(c.name, name)) found.push_back(&c);
  }
  return found;
}

const XmlElement* ElementSettings::Child(std::string_view name) {
  auto found = Children(name);
  if (found.empty()) return nullptr;
  if (found.size() > 1) Warn("element <%s> defined %d times, use the first", name, found.size());
  return found.front();
}

// Looks at one level only; names inside the child elements are not checked here.
void ElementSettings::ReportUnknown() {
  for (const XmlAttr& a : node_.attrs) {
    if (!IsKnown(a.name)) Warn("unknown attribute %q ignored", a.name);
  }
  for (const XmlElement& c : node_.children) {
    if (!IsKnown(c.name)) Warn("unknown element <%s> ignored", c.name);
  }
}

}  // namespace vostrel::config
