#include "config/load.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/file.h"
#include "common/format.h"
#include "common/text.h"
#include "common/trust.h"

namespace vostrel::config {
namespace {

bool IsRegularFile(const std::string& path) {
  auto st = common::StatPath(path);
  return st && st->regular;
}

bool Exists(const std::string& path) { return common::PathExists(path); }

}  // namespace

common::Result<node> readFile(const std::string& path, std::string_view what) {
  auto st = common::StatPath(path);
  if (!st) return std::unexpected(st.error());
  if (!st->exists) return std::unexpected(common::Error::FromErrno("stat", path, ENOENT));
  if (!st->regular) return common::Fail("isn't regular file");
  if (auto trusted = common::CheckTrusted(path, what); !trusted) return std::unexpected(trusted.error());
  auto content = common::ReadWholeFile(path);
  if (!content) return std::unexpected(content.error());
  return parseXML(*content);
}

namespace {

// Paths are UTF-8 texts; std::filesystem would read a narrow string in the
// system's code page on Windows.
std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string resolveInclude(const std::string& include, const std::string& mainPath) {
  if (FromUtf8(include).is_absolute() || Exists(include)) return include;
  std::string joined = ToUtf8((FromUtf8(mainPath).parent_path() / FromUtf8(include)).lexically_normal());
  if (Exists(joined)) return joined;
  return include;
}

bool matchName(std::string_view pattern, std::string_view name) {
  // Iterative matcher with one back-tracking point: linear enough for file
  // names, and no recursion on patterns full of stars.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// By identity where the system tells it by path; else (Windows) by the
// absolute path, whose letters are compared in any case there.
bool SameFile(const std::string& a, const common::FileStat& x, const std::string& b, const common::FileStat& y) {
  if (x.inode != 0 || y.inode != 0) return x.SameFile(y);
  std::error_code ec;
  std::string p = ToUtf8(std::filesystem::absolute(FromUtf8(a), ec).lexically_normal());
  std::string q = ToUtf8(std::filesystem::absolute(FromUtf8(b), ec).lexically_normal());
#ifdef _WIN32
  return common::ToLowerAscii(p) == common::ToLowerAscii(q);
#else
  return p == q;
#endif
}

}  // namespace

common::Result<std::vector<std::string>> expandInclude(const std::string& include, const std::string& mainPath,
                                                       std::vector<std::string>& warnings) {
#ifdef _WIN32
  size_t slash = include.find_last_of("/\\");
#else
  size_t slash = include.find_last_of('/');
#endif
  std::string pattern = slash == std::string::npos ? include : include.substr(slash + 1);
  if (pattern.find_first_of("*?") == std::string::npos) return std::vector<std::string>{resolveInclude(include, mainPath)};

  auto mainFile = common::StatPath(mainPath);
  auto list = [&](const std::string& dir) {
    std::vector<std::string> files;
    if (auto names = common::ListDirectory(dir)) {
      for (const std::string& name : *names) {
        // Hidden files (editor and tool leftovers) are not meant to be included.
        if (name.starts_with('.') || !matchName(pattern, name)) continue;
        std::string file = common::JoinPath(dir, name);
        auto st = common::StatPath(file);
        if (!st || !st->regular) continue;
        // The main file is read once, never again through its own pattern.
        if (mainFile && mainFile->exists && SameFile(file, *st, mainPath, *mainFile)) continue;
        files.push_back(std::move(file));
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  std::vector<std::string> files;
  std::string dir;
  if (slash == std::string::npos) {
    // Like a file name without a directory: the working directory when it
    // has a match, else the main file's directory.
    dir = ".";
    files = list(dir);
    if (files.empty()) {
      dir = ToUtf8(FromUtf8(mainPath).parent_path());
      if (dir.empty()) dir = ".";
      files = list(dir);
    }
  } else {
    dir = resolveInclude(include.substr(0, slash + 1), mainPath);
    files = list(dir);
  }
  if (files.empty()) {
    warnings.push_back(common::Sprintf("include pattern %s matches no file", include));
  } else if (auto trusted = common::CheckTrusted(dir, "directory"); !trusted) {
    // Whoever may write the directory decides what it includes.
    return std::unexpected(common::Errorf("failed process include pattern %s. %w", include, trusted.error()));
  }
  return files;
}

Check checkFromNode(const node& n, const std::string& path, std::vector<std::string>& warnings) {
  Check c;
  c.origin = common::Sprintf("%s line %d", path, n.line);
  properties p(n, path + " <check>", warnings);
  c.Parname = p.strPtr("parname").value_or("");
  c.Uom = p.strPtr("uom");
  c.Step = p.integer("step");
  c.Parnum = p.integer("parnum");
  c.Objcode = p.strPtr("objcode");
  c.Active = p.boolean("active");
  c.Desc = p.strPtr("desc").value_or("");
  c.Group = p.strPtr("group");
  c.Type = p.strPtr("type");
  c.Path = p.strPtr("path");
  c.Sendback = p.strPtr("sendback");
  c.DefaultValue = p.strPtr("default");
  c.Ifname = p.strPtr("if");
  c.Execute = p.strPtr("execute");
  c.Timeout = p.integer("timeout");
  c.Source = p.strPtr("source");

  for (const node* r : p.children("rule")) {
    properties rp(*r, path + " <rule>", warnings);
    Rule rule;
    rule.Column = rp.integer("column");
    if (auto regexp = rp.strPtr("regexp")) {
      rule.Regexp = *regexp;
      rule.hasRegexp = true;
    }
    if (auto delimiter = rp.str("delimiter", false)) {
      rule.Delimiter = *delimiter;
      rule.hasDelimiter = true;
    }
    rp.reportUnknown();
    c.Rules.push_back(std::move(rule));
  }
  if (const node* calc = p.child("calc")) {
    properties cp(*calc, path + " <calc>", warnings);
    config::Calc k;
    k.Operation = cp.strPtr("operation").value_or("");
    cp.reportUnknown();
    c.Calc = std::move(k);
  }
  p.reportUnknown();
  return c;
}

std::vector<Check> checksFromNode(properties& view, const std::string& path, std::vector<std::string>& warnings) {
  std::vector<Check> checks;
  for (const node* n : view.children("check")) checks.push_back(checkFromNode(*n, path, warnings));
  return checks;
}

common::Result<Agent> agentFromNode(const node& root, const std::string& path, std::vector<std::string>& warnings) {
  if (root.name != "vostrel") return common::Fail(common::Sprintf("root element is <%s>, expected <vostrel>", root.name));
  properties view(root, path, warnings);
  Agent agent;

  if (const node* n = view.child("common")) {
    properties p(*n, path + " <common>", warnings);
    if (auto dir = p.strPtr("logdir"); dir && !dir->empty()) agent.Common.LogDir = *dir;
    if (auto days = p.strPtr("keepdays"); days && !days->empty()) agent.Common.KeepDays = p.integer("keepdays");
    if (auto sender = p.strPtr("sender"); sender && !sender->empty()) agent.Common.Sender = *sender;
    if (auto dir = p.strPtr("statedir")) agent.Common.StateDir = *dir;
    p.strPtr("user");
    p.strPtr("group");
    p.reportUnknown();
  }

  if (const node* n = view.child("server")) {
    properties p(*n, path + " <server>", warnings);
    config::Server s;
    s.Host = p.strPtr("host").value_or("");
    s.Port = p.integer("port");
    s.Objcode = p.strPtr("objcode").value_or("");
    if (auto v = p.strPtr("authtype")) {
      s.AuthType = *v;
      s.hasAuthType = true;
    }
    if (auto v = p.strPtr("authuser")) {
      s.AuthUser = *v;
      s.hasAuthUser = true;
    }
    if (auto v = p.str("authpwd", false)) {
      s.AuthPwd = *v;
      s.hasAuthPwd = true;
    }
    p.reportUnknown();
    agent.Server = std::move(s);
  }

  agent.Checks = checksFromNode(view, path, warnings);
  view.children("include");
  view.reportUnknown();
  return agent;
}

std::vector<std::string> includesFromNode(const node& root, const std::string& path,
                                          std::vector<std::string>& warnings) {
  std::vector<std::string> includes;
  properties view(root, path, warnings);
  for (const node* inc : view.children("include")) {
    properties ip(*inc, path + " <include>", warnings);
    for (const node* file : ip.children("cfgfile")) {
      properties fp(*file, path + " <cfgfile>", warnings);
      auto p = fp.strPtr("path");
      if (p && !p->empty()) {
        includes.push_back(*p);
      } else {
        fp.warn("<cfgfile> without path ignored");
      }
      fp.reportUnknown();
    }
    ip.reportUnknown();
  }
  return includes;
}

common::Result<Loaded> Load(std::string_view requested, const Report& report) {
  std::string path(requested);
  if (path.empty()) {
    for (const std::string& candidate : DefaultPaths()) {
      if (IsRegularFile(candidate)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) return common::Fail("default configuration file not found");
  }
  report("INFO Using the configuration file " + path);

  Loaded loaded;
  loaded.path = path;
  auto root = readFile(path, "configuration file");
  if (!root) return std::unexpected(common::Errorf("failed process configuration file %s. %w", path, root.error()));
  auto agent = agentFromNode(*root, path, loaded.warnings);
  if (!agent) return std::unexpected(common::Errorf("failed process configuration file %s. %w", path, agent.error()));
  loaded.agent = std::move(*agent);

  std::vector<std::string> files;
  for (const std::string& include : includesFromNode(*root, path, loaded.warnings)) {
    auto expanded = expandInclude(include, path, loaded.warnings);
    if (!expanded) return std::unexpected(expanded.error());
    for (std::string& file : *expanded) files.push_back(std::move(file));
  }
  for (const std::string& resolved : files) {
    report("INFO Begin process included file " + resolved);
    auto included = readFile(resolved, "include file");
    if (!included) {
      return std::unexpected(common::Errorf("failed process include file %s. %w", resolved, included.error()));
    }
    if (included->name != "vostrel") {
      return common::Fail(common::Sprintf("failed process include file %s. Root element is <%s>, expected <vostrel>",
                                          resolved, included->name));
    }
    properties view(*included, resolved, loaded.warnings);
    std::vector<Check> checks = checksFromNode(view, resolved, loaded.warnings);
    view.reportUnknown();
    report(common::Sprintf("INFO Include %d checks from file %s", checks.size(), resolved));
    for (Check& c : checks) loaded.agent.Checks.push_back(std::move(c));
  }
  return loaded;
}

}  // namespace vostrel::config
