#include "config/prefilter.h"

#include <vector>

namespace vostrel::config {
namespace {

// Escapes whose character stands for itself.
bool LiteralEscape(char c) {
  switch (c) {
    case '.': case '\\': case '/': case '-': case '(': case ')': case '[': case ']': case '{': case '}':
    case '*': case '+': case '?': case '|': case '^': case '$': case ' ': case '#': case '&': case '~':
    case '"': case '\'': case ',': case ':': case ';': case '<': case '>': case '=': case '!': case '@':
    case '%': case '_': case '`':
      return true;
    default:
      return false;
  }
}

struct Group {
  std::vector<std::string> runs;  // literals required inside this group
  std::string current;            // the literal being collected
};

}  // namespace

std::string RequiredLiteral(std::string_view p) {
  // Any alternation could make every literal optional; leave it to RE2.
  {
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
        return {};
      }
    }
  }
  std::vector<Group> stack(1);
  auto breakRun = [&] {
    Group& g = stack.back();
    if (!g.current.empty()) g.runs.push_back(std::move(g.current));
    g.current.clear();
  };
  // Moves i past a quantifier that follows the atom ending at i. Returns
  // 0 for none, 1 when the atom may be absent (?, *, {..}), 2 for +. A
  // malformed one gives -1.
  auto skipQuantifier = [&](size_t& i) -> int {
    if (i + 1 >= p.size()) return 0;
    int kind;
    char q = p[i + 1];
    if (q == '?' || q == '*') {
      kind = 1;
      ++i;
    } else if (q == '+') {
      kind = 2;
      ++i;
    } else if (q == '{') {
      size_t close = p.find('}', i + 1);
      if (close == std::string_view::npos) return -1;
      kind = 1;  // {0,...} may be absent; counted repeats are not worth the care
      i = close;
    } else {
      return 0;
    }
    if (i + 1 < p.size() && p[i + 1] == '?') ++i;  // lazy
    return kind;
  };

  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return {};
      char e = p[++i];
      if (LiteralEscape(e)) {
        int q = skipQuantifier(i);
        if (q < 0) return {};
        if (q == 1) {
          breakRun();
          continue;
        }
        stack.back().current.push_back(e);
        if (q == 2) breakRun();
        continue;
      }
      // A class or an assertion interrupts the literal; escapes whose length
      // we do not know end the analysis.
      if (e == 'x' || e == 'p' || e == 'P' || e == 'Q' || e == 'C' || (e >= '0' && e <= '9')) return {};
      breakRun();
      if (skipQuantifier(i) < 0) return {};
      continue;
    }
    if (c == '[') {
      breakRun();
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') {
        if (p[j] == '\\') ++j;
        if (j < p.size() && p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
          size_t close = p.find(":]", j + 2);
          if (close == std::string_view::npos) return {};
          j = close + 1;
        }
        ++j;
      }
      if (j >= p.size()) return {};
      i = j;
      if (skipQuantifier(i) < 0) return {};
      continue;
    }
    if (c == '(') {
      if (i + 1 < p.size() && p[i + 1] == '?') {
        // Only plain non-capturing and named groups; flags such as (?i)
        // change what matches.
        if (p.substr(i, 3) == "(?:") {
          i += 2;
        } else if (p.substr(i, 4) == "(?P<") {
          size_t close = p.find('>', i);
          if (close == std::string_view::npos) return {};
          i = close;
        } else {
          return {};
        }
      }
      breakRun();
      stack.emplace_back();
      continue;
    }
    if (c == ')') {
      if (stack.size() < 2) return {};
      breakRun();
      Group inner = std::move(stack.back());
      stack.pop_back();
      int q = skipQuantifier(i);
      if (q < 0) return {};
      if (q != 1) {
        for (auto& r : inner.runs) stack.back().runs.push_back(std::move(r));
      }
      continue;
    }
    if (c == '.' || c == '^' || c == '$') {
      breakRun();
      if (skipQuantifier(i) < 0) return {};
      continue;
    }
    if (c == '?' || c == '*' || c == '+' || c == '{' || c == '}') return {};  // misplaced: leave it to RE2
    // A plain character, all bytes of it: a quantifier binds to the whole.
    auto b0 = static_cast<unsigned char>(c);
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    if (i + len > p.size()) return {};
    std::string_view ch = p.substr(i, len);
    i += len - 1;
    int q = skipQuantifier(i);
    if (q < 0) return {};
    if (q == 1) {
      breakRun();
      continue;
    }
    stack.back().current.append(ch);
    if (q == 2) breakRun();
  }
  if (stack.size() != 1) return {};
  breakRun();
  std::string best;
  for (auto& r : stack.back().runs) {
    if (r.size() > best.size()) best = r;
  }
  return best.size() >= 2 ? best : std::string();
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
