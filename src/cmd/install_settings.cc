/*
 * Edits a configuration as plain text instead of through an XML tree, so bytes outside the changed
 * attributes are carried over. PresetConfiguration collects the arguments, ParseInstallSettings
 * checks them, and WriteInstallSettings puts them into a copy of the text through SetAttribute,
 * which gets its positions from FindStartTag and FindAttribute. The file is replaced only after
 * all of these have succeeded and the text differs. It is then loaded as a test, and a failure
 * there triggers writing the earlier text back.
 */
#include "cmd/install_settings.h"

#include <charconv>
#include <utility>

#include "common/format.h"
#include "common/os/file.h"
#include "common/os/output.h"
#include "common/os/process.h"
#include "common/text.h"
#include "config/kinds.h"
#include "config/load.h"
#include "config/validate.h"

namespace vostrel::cmd {
namespace {

// Works through the input one character at a time, so the "&" of a replacement is not escaped
// again: "a&b" becomes "a&amp;b".
std::string Escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Where the start tag of the first element `name` begins and ends (at its
// ">"), outside comments, processing instructions and character data.
std::optional<std::pair<size_t, size_t>> FindStartTag(std::string_view xml, std::string_view name) {
  for (size_t at = 0; (at = xml.find('<', at)) != std::string_view::npos;) {
    std::string_view rest = xml.substr(at);
    // Moves `at` behind a construct that starts here. One that is never closed moves it to the end
    // of the text, which ends the search.
    auto skip = [&](std::string_view open, std::string_view close) {
      if (!rest.starts_with(open)) return false;
      size_t end = xml.find(close, at + open.size());
      at = end == std::string_view::npos ? xml.size() : end + close.size();
      return true;
    };
    // The plain "<!" has to come last: comments and character data start with it too, and would
    // end at the first ">" inside them.
    if (skip("<!--", "-->") || skip("<?", "?>") || skip("<![CDATA[", "]]>") || skip("<!", ">")) continue;
    // The name must be followed by a blank, "/" or ">", so "server" does not match "<servers>". An
    // end tag does not match either, as "/" comes before its name.
    const bool named = rest.substr(1).starts_with(name) && rest.size() > name.size() + 1 &&
                       std::string_view(" \t\r\n/>").find(rest[name.size() + 1]) != std::string_view::npos;
    // The tag ends at the first ">" outside a quoted value.
    char quote = 0;
    size_t end = at + 1;
    for (; end < xml.size(); ++end) {
      if (quote != 0) {
        if (xml[end] == quote) quote = 0;
      } else if (xml[end] == '"' || xml[end] == '\'') {
        quote = xml[end];
      } else if (xml[end] == '>') {
        break;
      }
    }
    if (end >= xml.size()) return std::nullopt;
    // `end` is the index of the ">" itself, so callers add one to get the length of the tag.
    if (named) return std::pair(at, end);
    at = end + 1;
  }
  return std::nullopt;
}

// The value of attribute `name` in the start tag `tag`: where it starts and
// its length, inside the quotes.
std::optional<std::pair<size_t, size_t>> FindAttribute(std::string_view tag, std::string_view name) {
  // Starts behind the element name. Positions are relative to the tag: in <a b="xy"> the "=" is at
  // 4 and the quotes at 5 and 8, so attribute b gives start 6 and length 2.
  size_t at = tag.find_first_of(" \t\r\n");
  while (at != std::string_view::npos && at < tag.size()) {
    at = tag.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos || tag[at] == '/' || tag[at] == '>') return std::nullopt;
    const size_t eq = tag.find('=', at);
    if (eq == std::string_view::npos) return std::nullopt;
    // Trimmed because blanks may stand before the "=".
    std::string_view attribute = common::TrimSpace(tag.substr(at, eq - at));
    size_t open = tag.find_first_not_of(" \t\r\n", eq + 1);
    if (open == std::string_view::npos || (tag[open] != '"' && tag[open] != '\'')) return std::nullopt;
    // Looks for the same quote character that opened the value, so the other kind may occur inside
    // it.
    const size_t close = tag.find(tag[open], open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (attribute == name) return std::pair(open + 1, close - open - 1);
    at = close + 1;
  }
  return std::nullopt;
}

// Sets attribute `name` of the first element `element` to `value`.
common::Status SetAttribute(std::string& xml, std::string_view element, std::string_view name, std::string_view value) {
  // Searched anew on each call, since an earlier change may have moved every later position.
  auto tag = FindStartTag(xml, element);
  if (!tag) return common::Fail(common::Format("the configuration has no element <%s>", element));
  const std::string_view text = std::string_view(xml).substr(tag->first, tag->second - tag->first + 1);
  const std::string escaped = Escaped(value);
  if (auto attribute = FindAttribute(text, name)) {
    // Only the text between the existing quotes is replaced. The attribute's position counts from
    // the tag, hence the tag's own start is added.
    xml.replace(tag->first + attribute->first, attribute->second, escaped);
    return {};
  }
  size_t insert = tag->second;
  // Steps back over the "/" of an empty element: <server/> with host h becomes <server host="h"/>.
  if (insert > 0 && xml[insert - 1] == '/') --insert;
  xml.insert(insert, common::Format(" %s=\"%s\"", name, escaped));
  return {};
}

// Returns the raw text with entities left undecoded. A missing element, a missing attribute and an
// empty value all give an empty string.
std::string AttributeValue(std::string_view xml, std::string_view element, std::string_view name) {
  auto tag = FindStartTag(xml, element);
  if (!tag) return {};
  const std::string_view text = xml.substr(tag->first, tag->second - tag->first + 1);
  auto attribute = FindAttribute(text, name);
  return attribute ? std::string(text.substr(attribute->first, attribute->second)) : std::string();
}

// At most `n` bytes, never cutting a UTF-8 sequence.
std::string CutUtf8(std::string_view text, size_t n) {
  // This return also keeps text[n], the first byte to be dropped, in range. While that byte
  // continues a sequence the cut moves left: "a" plus a two-byte letter, cut to 2, gives just "a".
  if (text.size() <= n) return std::string(text);
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

}  // namespace

// Stops at the first error. When a name is repeated, its last non-empty value is kept.
common::Result<InstallSettings> ParseInstallSettings(std::span<const std::string> arguments) {
  InstallSettings out;
  for (const std::string& argument : arguments) {
    // Splits at the first "=", so the value may contain more of them.
    const size_t eq = argument.find('=');
    if (eq == std::string::npos) return common::Fail(common::Format("setting %q is not NAME=VALUE", argument));
    const std::string name = common::ToUpperAscii(argument.substr(0, eq));
    std::string value(common::TrimSpace(std::string_view(argument).substr(eq + 1)));
    for (char c : value) {
      // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative, and so as control
      // characters, where char is signed.
      if (static_cast<unsigned char>(c) < 0x20)
        return common::Fail(common::Format("setting %s holds a control character", name));
    }
    // Comes before the names are compared, so an unknown name with an empty value passes as well.
    if (value.empty()) continue;  // not given
    if (name == "OBJCODE") {
      if (value.find(':') != std::string::npos) {
        return common::Fail(
            common::Format("OBJCODE %q contains \":\", which separates the fields of a datagram", value));
      }
      out.objcode = std::move(value);
    } else if (name == "SERVERHOST") {
      if (value.find_first_of(" \"'") != std::string::npos)
        return common::Fail(common::Format("SERVERHOST %q is no host", value));
      out.serverHost = std::move(value);
    } else if (name == "SERVERPORT") {
      int port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // The number must use up the whole value: "80x" stops early and is refused, as are 0 and
      // 65536. What is stored is the text, not the number.
      if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) {
        return common::Fail(common::Format("SERVERPORT %q is not a port from 1 to 65535", value));
      }
      out.serverPort = std::move(value);
    } else if (name == "SENDER") {
      if (!config::SenderNamed(value)) {
        return common::Fail(common::Format("SENDER %q is none of UDP, HTTP-GET, HTTP-POST", value));
      }
      out.sender = std::move(value);
    } else if (name == "LOGDIR") {
      out.logDir = std::move(value);
    } else if (name == "STATEDIR") {
      out.stateDir = std::move(value);
    } else {
      return common::Fail(common::Format(
          "unknown setting %q: OBJCODE, SERVERHOST, SERVERPORT, SENDER, LOGDIR and STATEDIR can be given", name));
    }
  }
  return out;
}

// Changes a copy, so a failure midway hands back only the error.
common::Result<std::string> WriteInstallSettings(std::string_view xml, const InstallSettings& settings,
                                                 std::string_view computerName) {
  std::string out(xml);
  std::optional<std::string> objcode = settings.objcode;
  // A given OBJCODE wins. The computer name steps in only while the file still has the example's
  // code, and an empty name changes nothing.
  if (!objcode && AttributeValue(out, "server", "objcode") == kExampleObjcode && !computerName.empty()) {
    objcode = CutUtf8(computerName, config::kObjcodeLength);
  }
  // Pointers let one loop skip the settings that are not set. The object code comes from the local
  // variable, which may hold the computer name.
  const std::pair<const char*, const std::optional<std::string>*> server[] = {
      {"host", &settings.serverHost}, {"port", &settings.serverPort}, {"objcode", &objcode}};
  for (const auto& [name, value] : server) {
    if (!*value) continue;
    if (auto set = SetAttribute(out, "server", name, **value); !set) return std::unexpected(set.error());
  }
  const std::pair<const char*, const std::optional<std::string>*> common[] = {
      {"sender", &settings.sender}, {"logdir", &settings.logDir}, {"statedir", &settings.stateDir}};
  // A missing <common> element is an error only if one of these three settings was given.
  for (const auto& [name, value] : common) {
    if (!*value) continue;
    if (auto set = SetAttribute(out, "common", name, **value); !set) return std::unexpected(set.error());
  }
  return out;
}

int PresetConfiguration(const Args& args) {
  const std::vector<std::string>& list = args.List();
  std::vector<std::string> given;
  // Reads the list itself because Value would join the arguments with blanks and use one option
  // word only. Here LOGDIR=/a b, passed as one argument, stays whole, and the settings of several
  // -preset words add up.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!IsParam(list[i])) continue;
    std::string_view word(list[i]);
    word.remove_prefix(word.starts_with("--") ? 2 : 1);
    // The same prefix rule as in Args::Value, so "-p" and "--PRE" count too.
    if (word.empty() || !common::EqualFoldAscii(word, std::string_view("preset").substr(0, word.size()))) continue;
    for (size_t j = i + 1; j < list.size() && !IsParam(list[j]); ++j) given.push_back(list[j]);
  }
  const std::string path = args.Value("cfg");
  auto fail = [&path](const std::string& why) {
    common::WriteStdout(common::Format("ERROR Preset of %s failed: %s. The file is left as it was.\n",
                                       path.empty() ? std::string("(no -cfg)") : path, why));
    return 1;
  };
  // "true" is what Value returns for a -cfg without a path.
  if (path.empty() || path == "true") return fail("no configuration file given with -cfg");
  auto settings = ParseInstallSettings(given);
  if (!settings) return fail(settings.error().Message());
  auto file = common::File::OpenRead(path);
  // Carries an open error on, so that one test below covers both opening and reading.
  auto before = file ? file->ReadAll() : common::Result<std::string>(std::unexpected(file.error()));
  if (!before) return fail(before.error().Message());
  // Done with reading: the handle is closed before the file is replaced.
  file->Close();
  auto after = WriteInstallSettings(*before, *settings, common::ComputerName());
  if (!after) return fail(after.error().Message());
  if (*after == *before) {
    common::WriteStdout(common::Format("INFO Preset of %s: nothing to change.\n", path));
    return 0;
  }
  if (auto written = common::WriteFileAtomically(path, *after); !written) return fail(written.error().Message());
  // What the agent will read: a file that no longer loads goes back.
  if (auto loaded = config::Load(path, [](std::string_view) {}); !loaded) {
    (void)common::WriteFileAtomically(path, *before);
    return fail(loaded.error().Message());
  }
  common::WriteStdout(common::Format("INFO Preset of %s written.\n", path));
  return 0;
}

}  // namespace vostrel::cmd
