#include "config/prefilter.h"

#include <vector>

namespace vostrel::config {
namespace {

// Escapes whose character stands for itself.
bool LiteralEscape(char c) {
  switch (c) {
    case '.':
    case '\\':
    case '/':
    case '-':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '*':
    case '+':
    case '?':
    case '|':
    case '^':
    case '$':
    case ' ':
    case '#':
    case '&':
    case '~':
    case '"':
    case '\'':
    case ',':
    case ':':
    case ';':
    case '<':
    case '>':
    case '=':
    case '!':
    case '@':
    case '%':
    case '_':
    case '`': return true;
    default: return false;
  }
}

struct Group {
  std::vector<std::string> runs;  // literals required inside this group
  std::string current;            // the literal being collected
};

// Walks a pattern once, collecting the literal runs each group requires. A
// construct it does not know ends the walk without a literal.
class LiteralScanner {
 public:
  explicit LiteralScanner(std::string_view p) : p_(p), stack_(1) {}

  // The longest required run of at least 2 bytes, or empty.
  std::string Scan() {
    for (i_ = 0; i_ < p_.size(); ++i_) {
      if (!Step()) return {};
    }
    if (stack_.size() != 1) return {};
    BreakRun();
    std::string best;
    for (auto& r : stack_.back().runs) {
      if (r.size() > best.size()) best = r;
    }
    return best.size() >= 2 ? best : std::string();
  }

 private:
  // One atom at i_ with its quantifier; false to give up.
  bool Step() {
    switch (p_[i_]) {
      case '\\': return Escape();
      case '[': return CharClass();
      case '(': return OpenGroup();
      case ')': return CloseGroup();
      case '.':
      case '^':
      case '$': BreakRun(); return SkipQuantifier() >= 0;
      case '?':
      case '*':
      case '+':
      case '{':
      case '}': return false;  // misplaced: leave it to RE2
      default: return PlainChar();
    }
  }

  bool Escape() {
    if (i_ + 1 >= p_.size()) return false;
    char e = p_[++i_];
    if (LiteralEscape(e)) {
      std::string_view ch = p_.substr(i_, 1);
      return Keep(ch, SkipQuantifier());
    }
    // A class or an assertion interrupts the literal; escapes whose length
    // we do not know end the analysis.
    if (e == 'x' || e == 'p' || e == 'P' || e == 'Q' || e == 'C' || (e >= '0' && e <= '9')) return false;
    BreakRun();
    return SkipQuantifier() >= 0;
  }

  bool CharClass() {
    BreakRun();
    size_t j = i_ + 1;
    if (j < p_.size() && p_[j] == '^') ++j;
    if (j < p_.size() && p_[j] == ']') ++j;
    while (j < p_.size() && p_[j] != ']') {
      if (p_[j] == '\\') ++j;
      if (j < p_.size() && p_[j] == '[' && j + 1 < p_.size() && p_[j + 1] == ':') {
        size_t close = p_.find(":]", j + 2);
        if (close == std::string_view::npos) return false;
        j = close + 1;
      }
      ++j;
    }
    if (j >= p_.size()) return false;
    i_ = j;
    return SkipQuantifier() >= 0;
  }

  bool OpenGroup() {
    if (i_ + 1 < p_.size() && p_[i_ + 1] == '?') {
      // Only plain non-capturing and named groups; flags such as (?i)
      // change what matches.
      if (p_.substr(i_, 3) == "(?:") {
        i_ += 2;
      } else if (p_.substr(i_, 4) == "(?P<") {
        size_t close = p_.find('>', i_);
        if (close == std::string_view::npos) return false;
        i_ = close;
      } else {
        return false;
      }
    }
    BreakRun();
    stack_.emplace_back();
    return true;
  }

  bool CloseGroup() {
    if (stack_.size() < 2) return false;
    BreakRun();
    Group inner = std::move(stack_.back());
    stack_.pop_back();
    int q = SkipQuantifier();
    if (q < 0) return false;
    // A group that may be absent requires nothing.
    if (q != 1) {
      for (auto& r : inner.runs) stack_.back().runs.push_back(std::move(r));
    }
    return true;
  }

  // A plain character, all bytes of it: a quantifier binds to the whole.
  bool PlainChar() {
    auto b0 = static_cast<unsigned char>(p_[i_]);
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    if (i_ + len > p_.size()) return false;
    std::string_view ch = p_.substr(i_, len);
    i_ += len - 1;
    return Keep(ch, SkipQuantifier());
  }

  // Adds `ch` to the current run as its quantifier `q` allows.
  bool Keep(std::string_view ch, int q) {
    if (q < 0) return false;
    if (q == 1) {
      BreakRun();
      return true;
    }
    stack_.back().current.append(ch);
    if (q == 2) BreakRun();
    return true;
  }

  void BreakRun() {
    Group& g = stack_.back();
    if (!g.current.empty()) g.runs.push_back(std::move(g.current));
    g.current.clear();
  }

  // Moves i_ past a quantifier that follows the atom ending at i_. Returns
  // 0 for none, 1 when the atom may be absent (?, *, {..}), 2 for +. A
  // malformed one gives -1.
  int SkipQuantifier() {
    if (i_ + 1 >= p_.size()) return 0;
    int kind;
    char q = p_[i_ + 1];
    if (q == '?' || q == '*') {
      kind = 1;
      ++i_;
    } else if (q == '+') {
      kind = 2;
      ++i_;
    } else if (q == '{') {
      size_t close = p_.find('}', i_ + 1);
      if (close == std::string_view::npos) return -1;
      kind = 1;  // {0,...} may be absent; counted repeats are not worth the care
      i_ = close;
    } else {
      return 0;
    }
    if (i_ + 1 < p_.size() && p_[i_ + 1] == '?') ++i_;  // lazy
    return kind;
  }

  std::string_view p_;
  size_t i_ = 0;
  std::vector<Group> stack_;
};

// Whether an alternation outside a class may make every literal optional.
bool HasAlternation(std::string_view p) {
  bool inClass = false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
    } else if (!inClass && p[i] == '[') {
      inClass = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (inClass && p[i] == ']') {
      inClass = false;
    } else if (!inClass && p[i] == '|') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string RequiredLiteral(std::string_view p) {
  // Any alternation could make every literal optional; leave it to RE2.
  if (HasAlternation(p)) return {};
  return LiteralScanner(p).Scan();
}

bool IsLiteralGroup(std::string_view pattern) {
  if (pattern.size() < 3 || pattern.front() != '(' || pattern.back() != ')') return false;
  for (char c : pattern.substr(1, pattern.size() - 2)) {
    // Printable ASCII that is not an operator of the syntax.
    if (c < 0x20 || c > 0x7e) return false;
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace vostrel::config
