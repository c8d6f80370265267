#include "config/xmlnode.h"

#include <expat.h>
#include <re2/re2.h>

#include <memory>

#include "common/format.h"
#include "common/text.h"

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

class TreeBuilder {
 public:
  TreeBuilder(XML_Parser parser, std::string_view document) : parser_(parser), document_(document) {
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &TreeBuilder::OnStart, &TreeBuilder::OnEnd);
    XML_SetCharacterDataHandler(parser, &TreeBuilder::OnText);
    XML_SetEntityDeclHandler(parser, &TreeBuilder::OnEntityDecl);
    XML_SetSkippedEntityHandler(parser, &TreeBuilder::OnSkippedEntity);
  }

  common::Result<node> Parse() {
    if (XML_Parse(parser_, document_.data(), static_cast<int>(document_.size()), XML_TRUE) == XML_STATUS_ERROR) {
      if (!abort_.empty()) return common::Fail(abort_);
      XML_Error code = XML_GetErrorCode(parser_);
      if (code == XML_ERROR_NO_ELEMENTS && !hasRoot_) return common::Fail("empty document");
      return common::Fail(common::Sprintf("line %d: %s", static_cast<int64_t>(XML_GetCurrentLineNumber(parser_)),
                                          XML_ErrorString(code)));
    }
    if (!hasRoot_) return common::Fail("empty document");
    return std::move(root_);
  }

  // Where the tokenizer stopped, for a second look at "junk after document
  // element": a second element, or text that may be ignored.
  int64_t ErrorIndex() const { return XML_GetCurrentByteIndex(parser_); }
  bool JunkAfterRoot() const { return abort_.empty() && XML_GetErrorCode(parser_) == XML_ERROR_JUNK_AFTER_DOC_ELEMENT; }

 private:
  // After an abort expat may still deliver a few events; they are dropped.
  static void OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
    auto* b = static_cast<TreeBuilder*>(self);
    if (b->abort_.empty()) b->Start(name, attrs);
  }
  static void OnEnd(void* self, const XML_Char*) {
    auto* b = static_cast<TreeBuilder*>(self);
    if (b->abort_.empty() && !b->stack_.empty()) b->stack_.pop_back();
  }
  static void OnText(void* self, const XML_Char* s, int len) {
    auto* b = static_cast<TreeBuilder*>(self);
    if (b->abort_.empty() && !b->stack_.empty()) b->stack_.back()->text.append(s, static_cast<size_t>(len));
  }
  static void OnEntityDecl(void* self, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<TreeBuilder*>(self)->Abort(common::Sprintf("declaration of entity %q refused", name));
  }
  static void OnSkippedEntity(void* self, const XML_Char* name, int) {
    static_cast<TreeBuilder*>(self)->Abort(common::Sprintf("undefined entity %q", name));
  }

  void Abort(const std::string& what) {
    AbortWith(common::Sprintf("line %d: %s", static_cast<int64_t>(XML_GetCurrentLineNumber(parser_)), what));
  }
  void AbortWith(std::string message) {
    if (!abort_.empty()) return;
    abort_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
  }

  void Start(const XML_Char* name, const XML_Char** attrs) {
    node n;
    n.name = LocalName(name);
    for (const XML_Char** a = attrs; *a; a += 2) n.attrs.push_back({LocalName(a[0]), a[1]});
    // Expat reports where the tag begins; the node's line is where it ends.
    int64_t index = XML_GetCurrentByteIndex(parser_);
    int count = XML_GetCurrentByteCount(parser_);
    n.line = static_cast<int64_t>(XML_GetCurrentLineNumber(parser_));
    if (index >= 0 && count > 0) n.line += LineBreaks(document_.substr(static_cast<size_t>(index), static_cast<size_t>(count)));

    if (!stack_.empty()) {
      stack_.back()->children.push_back(std::move(n));
      stack_.push_back(&stack_.back()->children.back());
      return;
    }
    if (hasRoot_) {
      AbortWith(common::Sprintf("line %d: more than one root element", n.line));
      return;
    }
    hasRoot_ = true;
    root_ = std::move(n);
    stack_.push_back(&root_);
  }

  XML_Parser parser_;
  std::string_view document_;
  node root_;
  bool hasRoot_ = false;
  // Open elements; a pointer stays valid because only the last child of the
  // top element grows, and nothing is added to an element below the top.
  std::vector<node*> stack_;
  std::string abort_;
};

}  // namespace

std::string declaredEncoding(std::string_view document) {
  static const RE2 pattern(R"re(^<\?xml\s[^>]*?\bencoding\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
  std::string doubleQuoted, singleQuoted;
  re2::StringPiece input(document.data(), std::min<size_t>(document.size(), 512));
  if (!RE2::PartialMatch(input, pattern, &doubleQuoted, &singleQuoted)) return {};
  return doubleQuoted.empty() ? singleQuoted : doubleQuoted;
}

common::Result<std::string> charsetConvert(std::string_view label, std::string_view input) {
  std::string lower = common::ToLowerAscii(label);
  if (lower.empty() || lower == "utf8" || lower == "utf-8") return std::string(input);
  if (lower == "latin1" || lower == "latin-1" || lower == "iso8859-1" || lower == "iso-8859-1" ||
      lower == "cp1252" || lower == "windows-1252") {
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
  return common::Fail(common::Sprintf("unsupported encoding %q, use UTF-8", label));
}

common::Result<node> parseXML(std::string_view input) {
  if (input.size() >= 3 && input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  auto converted = charsetConvert(declaredEncoding(input), input);
  if (!converted) return common::Fail("line 1: " + converted.error().Message());
  std::string& document = *converted;

  // Text after the root element is ignored, but the tokenizer stops there:
  // blank it out (keeping line breaks, so lines stay right) and parse again.
  for (int attempt = 0;; ++attempt) {
    // Creating the parser for UTF-8 makes expat ignore the declared label,
    // which no longer describes the converted bytes.
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS("UTF-8", kNsSeparator), &XML_ParserFree);
    if (!parser) return common::Fail("out of memory creating the XML parser");
    // Never read external DTDs or parameter entities.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    TreeBuilder builder(parser.get(), document);
    auto root = builder.Parse();
    if (root || !builder.JunkAfterRoot() || builder.ErrorIndex() < 0) return root;

    size_t at = static_cast<size_t>(builder.ErrorIndex());
    size_t next = document.find('<', at);
    if (at < document.size() && document[at] == '<') {
      size_t end = document.find('>', at);
      int64_t line = static_cast<int64_t>(XML_GetCurrentLineNumber(parser.get())) +
                     LineBreaks(std::string_view(document).substr(at, end == std::string::npos ? end : end - at));
      return common::Fail(common::Sprintf("line %d: more than one root element", line));
    }
    if (attempt == 64) return root;
    for (size_t i = at; i < std::min(next, document.size()); ++i) {
      if (document[i] != '\n' && document[i] != '\r') document[i] = ' ';
    }
  }
}

}  // namespace vostrel::config
