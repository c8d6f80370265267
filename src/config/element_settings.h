// The reading view through which loading asks one element for its settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "config/xml_element.h"

namespace vostrel::config {

// Every setting may be an attribute or a child element of that name; names
// match without regard to letter case and an attribute wins. Values that
// cannot be used and names nobody asked for become warnings in the list
// shared by the whole load. The node and the list must outlive the view.
class ElementSettings {
 public:
  ElementSettings(const XmlElement& n, std::string context, std::vector<std::string>& warnings)
      : node_(n), context_(std::move(context)), warnings_(warnings) {}

  // The value and whether it was found. With `trim`, white space is removed
  // at both ends; without, an attribute is returned as written and a child
  // element's text loses only CR and LF at its ends.
  std::optional<std::string> Text(std::string_view name, bool trim);
  // The trimmed value when found.
  std::optional<std::string> Trimmed(std::string_view name) { return Text(name, true); }
  // A base-10 signed 64-bit integer; 0 when not given or empty, 0 with a
  // warning when not an integer.
  int64_t Integer(std::string_view name);
  // The same, absent when not given, empty, or not an integer (warned).
  std::optional<int64_t> ReadInteger(std::string_view name);
  // 1/on/yes/true or 0/no/off/false in any case; absent when not given or
  // empty, absent with a warning for other words.
  std::optional<bool> Boolean(std::string_view name);
  std::vector<const XmlElement*> Children(std::string_view name);
  // The first child of that name; a warning when there are several.
  const XmlElement* Child(std::string_view name);

  template <class... Args>
  void Warn(std::string_view format, const Args&... args) {
    warnings_.push_back(common::Format("%s (line %d): ", context_, node_.line) + common::Format(format, args...));
  }

  // A warning for each attribute, then each child element, never asked for.
  void ReportUnknown();

 private:
  bool IsKnown(std::string_view name) const;

  const XmlElement& node_;
  std::string context_;
  std::vector<std::string>& warnings_;
  std::vector<std::string> known_;
};

}  // namespace vostrel::config
