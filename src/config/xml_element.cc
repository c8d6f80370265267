#include "config/xml_element.h"

#include <expat.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "common/format.h"
#include "common/text.h"
#include "config/expat_api.h"

namespace vostrel::config {
namespace {

// Separates a namespace URI from the local name in expat's names.
constexpr char kNsSeparator = '\x1f';

std::string LocalName(const XML_Char* name) {
  std::string_view n = name;
  size_t cut = n.rfind(kNsSeparator);
  return std::string(cut == std::string_view::npos ? n : n.substr(cut + 1));
}

// Line breaks in a span, counted as expat counts them (LF, CR LF, lone CR).
int64_t LineBreaks(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      ++n;
    } else if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) {
      ++n;
    }
  }
  return n;
}

// XML reads a tab inside an attribute value as a blank, but a tab is what an
// operator means by delimiter="<tab>": written as a character reference it
// stays a tab. Text, comments, CDATA sections and processing instructions
// keep their tabs.
std::string EscapeAttributeTabs(std::string_view doc) {
  std::string out;
  out.reserve(doc.size() + 16);
  size_t i = 0;
  auto copyThrough = [&](std::string_view end) {
    size_t stop = doc.find(end, i);
    stop = stop == std::string_view::npos ? doc.size() : stop + end.size();
    out.append(doc.substr(i, stop - i));
    i = stop;
  };
  while (i < doc.size()) {
    size_t lt = doc.find('<', i);
    if (lt == std::string_view::npos) lt = doc.size();
    out.append(doc.substr(i, lt - i));
    i = lt;
    if (i >= doc.size()) break;
    std::string_view at = doc.substr(i);
    if (at.starts_with("<!--")) {
      copyThrough("-->");
    } else if (at.starts_with("<![CDATA[")) {
      copyThrough("]]>");
    } else if (at.starts_with("<?")) {
      copyThrough("?>");
    } else if (at.starts_with("<!")) {
      copyThrough(at.find('[') < at.find('>') ? "]>" : ">");
    } else {
      char quote = 0;
      for (; i < doc.size(); ++i) {
        char c = doc[i];
        if (quote == 0 && c == '>') break;
        if (quote == 0 && (c == '"' || c == '\'')) {
          quote = c;
        } else if (c == quote) {
          quote = 0;
        } else if (quote != 0 && c == '\t') {
          out += "&#9;";
          continue;
        }
        out.push_back(c);
      }
    }
  }
  return out;
}

// Configurations are a few levels deep; a limit keeps a hostile document
// from exhausting the stack (the tree is freed recursively).
constexpr size_t kMaxDepth = 64;

class TreeBuilder {
 public:
  TreeBuilder(const ExpatApi& x, XML_Parser parser, std::string_view document)
      : x_(x), parser_(parser), document_(document) {
    x_.SetUserData(parser, this);
    x_.SetElementHandler(parser, &TreeBuilder::OnStart, &TreeBuilder::OnEnd);
    x_.SetCharacterDataHandler(parser, &TreeBuilder::OnText);
    x_.SetEntityDeclHandler(parser, &TreeBuilder::OnEntityDecl);
    x_.SetSkippedEntityHandler(parser, &TreeBuilder::OnSkippedEntity);
  }

  common::Result<XmlElement> Parse() {
    if (x_.Parse(parser_, document_.data(), static_cast<int>(document_.size()), XML_TRUE) == XML_STATUS_ERROR) {
      if (rootEnd_ > 0 && abort_.empty()) return TailAfterRoot();
      if (!abort_.empty()) return common::Fail(abort_);
      XML_Error code = x_.GetErrorCode(parser_);
      if (code == XML_ERROR_NO_ELEMENTS && !hasRoot_) return common::Fail("empty document");
      return common::Fail(
          common::Format("line %d: %s", static_cast<int64_t>(x_.GetCurrentLineNumber(parser_)), x_.ErrorString(code)));
    }
    if (!hasRoot_) return common::Fail("empty document");
    return std::move(root_);
  }

 private:
  // After an abort expat may still deliver a few events; they are dropped.
  static void OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
    auto* b = static_cast<TreeBuilder*>(self);
    if (b->abort_.empty()) b->Start(name, attrs);
  }
  static void OnEnd(void* self, const XML_Char*) {
    auto* b = static_cast<TreeBuilder*>(self);
    if (!b->abort_.empty() || b->stack_.empty()) return;
    b->stack_.pop_back();
    if (b->stack_.empty()) b->RootEnded();
  }
  static void OnText(void* self, const XML_Char* s, int len) {
    auto* b = static_cast<TreeBuilder*>(self);
    if (b->abort_.empty() && !b->stack_.empty()) b->stack_.back()->text.append(s, static_cast<size_t>(len));
  }
  static void OnEntityDecl(void* self, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<TreeBuilder*>(self)->Abort(common::Format("declaration of entity %q refused", name));
  }
  static void OnSkippedEntity(void* self, const XML_Char* name, int) {
    static_cast<TreeBuilder*>(self)->Abort(common::Format("undefined entity %q", name));
  }

  void Abort(const std::string& what) {
    AbortWith(common::Format("line %d: %s", static_cast<int64_t>(x_.GetCurrentLineNumber(parser_)), what));
  }
  void AbortWith(std::string message) {
    if (!abort_.empty()) return;
    abort_ = std::move(message);
    x_.StopParser(parser_, XML_FALSE);
  }

  // What follows the root element is not the tokenizer's business any more:
  // text, comments, processing instructions and declarations there are
  // ignored, and only a second element is an error.
  void RootEnded() {
    int64_t index = x_.GetCurrentByteIndex(parser_);
    int count = x_.GetCurrentByteCount(parser_);
    rootEnd_ = static_cast<size_t>(index < 0 ? document_.size() : index + std::max(count, 0));
    x_.StopParser(parser_, XML_FALSE);
  }

  common::Result<XmlElement> TailAfterRoot() {
    std::string_view rest = document_;
    for (size_t at = rest.find('<', rootEnd_); at != std::string_view::npos; at = rest.find('<', at)) {
      std::string_view tail = rest.substr(at);
      size_t skip = std::string_view::npos;
      if (tail.starts_with("<!--")) {
        skip = tail.find("-->", 4);
        if (skip != std::string_view::npos) skip += 3;
      } else if (tail.starts_with("<![CDATA[")) {
        skip = tail.find("]]>");
        if (skip != std::string_view::npos) skip += 3;
      } else if (tail.starts_with("<?")) {
        skip = tail.find("?>");
        if (skip != std::string_view::npos) skip += 2;
      } else if (tail.starts_with("<!")) {
        skip = tail.find('>');
        if (skip != std::string_view::npos) skip += 1;
      } else if (tail.size() < 2 || !(std::isalpha(static_cast<unsigned char>(tail[1])) || tail[1] == '_' ||
                                      tail[1] == ':' || static_cast<unsigned char>(tail[1]) >= 0x80)) {
        skip = 1;  // a stray "<" in text
      } else {
        size_t end = tail.find('>');
        int64_t line = 1 + LineBreaks(rest.substr(0, at)) +
                       LineBreaks(tail.substr(0, end == std::string_view::npos ? tail.size() : end));
        return common::Fail(common::Format("line %d: more than one root element", line));
      }
      if (skip == std::string_view::npos) break;  // unfinished: nothing more follows
      at += skip;
    }
    return std::move(root_);
  }

  void Start(const XML_Char* name, const XML_Char** attrs) {
    if (stack_.size() >= kMaxDepth) {
      Abort(common::Format("elements nested deeper than %d", static_cast<int64_t>(kMaxDepth)));
      return;
    }
    XmlElement n;
    n.name = LocalName(name);
    for (const XML_Char** a = attrs; *a; a += 2) n.attrs.push_back({LocalName(a[0]), a[1]});
    // Expat reports where the tag begins; the node's line is where it ends.
    int64_t index = x_.GetCurrentByteIndex(parser_);
    int count = x_.GetCurrentByteCount(parser_);
    n.line = static_cast<int64_t>(x_.GetCurrentLineNumber(parser_));
    if (index >= 0 && count > 0)
      n.line += LineBreaks(document_.substr(static_cast<size_t>(index), static_cast<size_t>(count)));

    if (!stack_.empty()) {
      stack_.back()->children.push_back(std::move(n));
      stack_.push_back(&stack_.back()->children.back());
      return;
    }
    if (hasRoot_) {
      AbortWith(common::Format("line %d: more than one root element", n.line));
      return;
    }
    hasRoot_ = true;
    root_ = std::move(n);
    stack_.push_back(&root_);
  }

  const ExpatApi& x_;
  XML_Parser parser_;
  std::string_view document_;
  XmlElement root_;
  bool hasRoot_ = false;
  // Open elements; a pointer stays valid because only the last child of the
  // top element grows, and nothing is added to an element below the top.
  std::vector<XmlElement*> stack_;
  std::string abort_;
  size_t rootEnd_ = 0;  // just after the root's end tag, once it was read
};

}  // namespace

std::string DeclaredEncoding(std::string_view document) {
  static const RE2 kPattern(R"re(^<\?xml\s[^>]*?\bencoding\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
  std::string doubleQuoted, singleQuoted;
  re2::StringPiece input(document.data(), std::min<size_t>(document.size(), 512));
  if (!RE2::PartialMatch(input, kPattern, &doubleQuoted, &singleQuoted)) return {};
  return doubleQuoted.empty() ? singleQuoted : doubleQuoted;
}

common::Result<std::string> ConvertCharset(std::string_view label, std::string_view input) {
  std::string lower = common::ToLowerAscii(label);
  if (lower.empty() || lower == "utf8" || lower == "utf-8") return std::string(input);
  if (lower == "latin1" || lower == "latin-1" || lower == "iso8859-1" || lower == "iso-8859-1" || lower == "cp1252" ||
      lower == "windows-1252") {
    std::string out;
    out.reserve(input.size() + input.size() / 8);
    for (unsigned char c : input) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }
  return common::Fail(common::Format("unsupported encoding %q, use UTF-8", label));
}

common::Result<XmlElement> ParseXml(std::string_view input) {
  if (input.size() >= 3 && input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  auto converted = ConvertCharset(DeclaredEncoding(input), input);
  if (!converted) return common::Fail("line 1: " + converted.error().Message());
  std::string document =
      converted->find('\t') == std::string::npos ? std::move(*converted) : EscapeAttributeTabs(*converted);

  auto expat = Expat::Open();
  if (!expat) return std::unexpected(expat.error());
  const ExpatApi& x = expat->api();
  // Creating the parser for UTF-8 makes expat ignore the declared label,
  // which no longer describes the converted bytes.
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(x.ParserCreateNS("UTF-8", kNsSeparator), x.ParserFree);
  if (!parser) return common::Fail("out of memory creating the XML parser");
  // Never read external DTDs or parameter entities.
  x.SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  TreeBuilder builder(x, parser.get(), document);
  return builder.Parse();
}

}  // namespace vostrel::config
