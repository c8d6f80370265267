/*
 * Picks the main configuration file, parses it and the files it includes, and fills the Agent and
 * Check records from the element trees. Load drives the sequence: AgentFromElement reads the main
 * file, IncludesFromElement and ExpandInclude give the list of further files, and the checks of
 * those are appended behind the main file's own. An included file contributes checks only, and its
 * own includes are not followed. One list of warnings passes through the steps for findings that
 * do not stop loading, while a file that cannot be read or parsed ends the load with an error.
 */
#include "config/load.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/format.h"
#include "common/os/directory.h"
#include "common/os/file.h"
#include "common/text.h"

namespace vostrel::config {
namespace {

// A path whose status cannot be read counts as no regular file, so Load moves on to its next
// default place.
bool IsRegularFile(const std::string& path) {
  auto st = common::StatPath(path);
  return st && st->regular;
}

bool Exists(const std::string& path) { return common::PathExists(path); }

}  // namespace

common::Result<XmlElement> ReadConfigFile(const std::string& path, std::string_view what) {
  // Checked on the open file and read from it: the path is never opened
  // a second time.
  auto file = common::OpenTrustedFile(path, what);
  if (!file) return std::unexpected(file.error());
  auto content = file->ReadAll();
  if (!content) return std::unexpected(content.error());
  return ParseXml(*content);
}

namespace {

// Paths are UTF-8 texts; std::filesystem would read a narrow string in the
// system's code page on Windows.
std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The way back, through u8string for the same reason: string() would give the system's code page
// on Windows.
std::string ToUtf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string ResolveInclude(const std::string& include, const std::string& mainPath) {
  if (FromUtf8(include).is_absolute() || Exists(include)) return include;
  // With the main file "/etc/v/main.xml", "../x/a.xml" becomes "/etc/x/a.xml". The ".." is removed
  // in the text alone, without following symbolic links.
  std::string joined = ToUtf8((FromUtf8(mainPath).parent_path() / FromUtf8(include)).lexically_normal());
  if (Exists(joined)) return joined;
  // Nothing was found in either place: the text as written goes back, so a later error names what
  // the user wrote.
  return include;
}

bool MatchName(std::string_view pattern, std::string_view name) {
  // Iterative matcher with one back-tracking point: linear enough for file
  // names, and no recursion on patterns full of stars.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star stands for no text at first. Its place and the place in the name are kept, so
      // that it can take more later.
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      // A mismatch behind a star: the star takes one more byte and matching resumes right after
      // it. For "*ab" and "aab", "b" fails against the second "a", the star then takes the first
      // "a", and "ab" matches the rest.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so only stars, skipped above, may remain: "a*" matches "a", "a?" does
  // not.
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
  return common::SamePathSpelling(p, q);
}

}  // namespace

common::Result<std::vector<std::string>> ExpandInclude(const std::string& include, const std::string& mainPath,
                                                       std::vector<std::string>& warnings) {
  size_t slash = include.find_last_of(common::PathSeparators());
  std::string pattern = slash == std::string::npos ? include : include.substr(slash + 1);
  if (pattern.find_first_of("*?") == std::string::npos)
    return std::vector<std::string>{ResolveInclude(include, mainPath)};

  // Read once for the comparisons in both listings. If it cannot be read, no file is left out as
  // the main file.
  auto mainFile = common::StatPath(mainPath);
  // The matching regular files of a listed directory, in name order.
  auto matches = [&](const common::Directory& dir) {
    std::vector<std::string> files;
    if (auto names = dir.List()) {
      for (const std::string& name : *names) {
        // Hidden files (editor and tool leftovers) are not meant to be included.
        if (name.starts_with('.') || !MatchName(pattern, name)) continue;
        std::string file = dir.PathOf(name);
        auto st = common::StatPath(file);
        if (!st || !st->regular) continue;
        // The main file is read once, never again through its own pattern.
        if (mainFile && mainFile->exists && SameFile(file, *st, mainPath, *mainFile)) continue;
        files.push_back(std::move(file));
      }
    }
    // Directories list in no fixed order; sorting makes the order of the included checks
    // repeatable. The comparison is by bytes, so "10.xml" comes before "9.xml".
    std::sort(files.begin(), files.end());
    return files;
  };
  auto list = [&](const std::string& dir) {
    // A directory that cannot be opened counts as one without matches, so the next place is tried
    // or the warning below is given.
    auto opened = common::Directory::OpenUnchecked(dir);
    return opened ? matches(*opened) : std::vector<std::string>();
  };
  std::vector<std::string> files;
  std::string dir;
  if (slash == std::string::npos) {
    // Like a file name without a directory: the working directory when it
    // has a match, else the main file's directory.
    dir = ".";
    files = list(dir);
    if (files.empty()) {
      // The parent of a bare "main.xml" is an empty path, for which "." stands in below.
      dir = ToUtf8(FromUtf8(mainPath).parent_path());
      if (dir.empty()) dir = ".";
      files = list(dir);
    }
  } else {
    dir = ResolveInclude(include.substr(0, slash + 1), mainPath);
    files = list(dir);
  }
  if (files.empty()) {
    // No match is not an error: the empty list goes back and loading continues.
    warnings.push_back(common::Format("include pattern %s matches no file", include));
    return files;
  }
  // Whoever may write the directory decides what it includes: what is
  // included is listed again from the directory as checked.
  auto trusted = common::Directory::Open(dir, "directory");
  if (!trusted)
    return std::unexpected(common::FormatError("failed process include pattern %s. %s", include, trusted.error()));
  return matches(*trusted);
}

// Only copies what is written. The kind, family, reading, reduction and agent type keep the
// defaults of Check until validation resolves them from these texts.
Check CheckFromElement(const XmlElement& n, const std::string& path, std::vector<std::string>& warnings) {
  Check c;
  c.origin = common::Format("%s line %d", path, n.line);
  ElementSettings p(n, path + " <check>", warnings);
  c.Parname = p.Trimmed("parname").value_or("");
  c.Uom = p.Trimmed("uom");
  c.Step = p.Integer("step");
  c.Parnum = p.Integer("parnum");
  c.Objcode = p.Trimmed("objcode");
  c.Active = p.Boolean("active");
  // Active is empty both for a setting that is not written and for one that cannot be read.
  // Looking at the text again tells them apart: "maybe" is kept for a message, a missing or blank
  // one is not.
  if (!c.Active) {
    if (auto written = p.Trimmed("active"); written && !written->empty()) c.unreadableActive = *written;
  }
  c.Desc = p.Trimmed("desc").value_or("");
  c.Group = p.Trimmed("group");
  c.Type = p.Trimmed("type");
  c.Path = p.Trimmed("path");
  c.Sendback = p.Trimmed("sendback");
  c.DefaultValue = p.Trimmed("default");
  c.Ifname = p.Trimmed("if");
  c.Execute = p.Trimmed("execute");
  c.Timeout = p.Integer("timeout");
  c.Source = p.Trimmed("source");

  // The order of the rules matters: ProcessLine hands each rule the text that the one before it
  // returned.
  for (const XmlElement* r : p.Children("rule")) {
    ElementSettings rp(*r, path + " <rule>", warnings);
    Rule rule;
    rule.Column = rp.Integer("column");
    rule.Regexp = rp.Trimmed("regexp");
    // Not read with Trimmed: a lone space or tab is a usable delimiter, and trimming would leave
    // an empty one, with which ColumnOf finds no field.
    rule.Delimiter = rp.Text("delimiter", false);
    rp.ReportUnknown();
    c.Rules.push_back(std::move(rule));
  }
  if (const XmlElement* calc = p.Child("calc")) {
    ElementSettings cp(*calc, path + " <calc>", warnings);
    config::Calc k;
    // Only the text is taken over. Operand stays 0 here, and with that ApplyCalc returns a value
    // unchanged.
    k.Operation = cp.Trimmed("operation").value_or("");
    cp.ReportUnknown();
    c.Calc = std::move(k);
  }
  p.ReportUnknown();
  return c;
}

// Works on the caller's view, not on one of its own, so that the caller's ReportUnknown afterwards
// covers the same element. Inactive checks are kept too.
std::vector<Check> ChecksFromElement(ElementSettings& view, const std::string& path,
                                     std::vector<std::string>& warnings) {
  std::vector<Check> checks;
  for (const XmlElement* n : view.Children("check")) checks.push_back(CheckFromElement(*n, path, warnings));
  return checks;
}

namespace {

// A typo must not shorten how long logs are kept: an unreadable value keeps
// the default, and a value out of range is named with the one used.
// The same for every bounded number of <common>.
void ReadBounded(ElementSettings& p, std::string_view name, int64_t& value, int64_t low, int64_t high) {
  auto text = p.Trimmed(name);
  if (!text || text->empty()) return;
  auto read = p.ReadInteger(name);
  if (!read) {
    p.Warn("<%s> %q cannot be read: the default %d is used", name, *text, value);
    return;
  }
  // With limits of 1 and 730, 1000 becomes 730 and 0 becomes 1. The next line warns only when
  // clamping changed the number.
  value = std::clamp(*read, low, high);
  if (value != *read) p.Warn("<%s> %d is outside %d to %d: %d is used", name, *read, low, high, value);
}

}  // namespace

// Builds the record from the main file alone. Without <common> the defaults of Common remain, and
// without <server> Server stays empty, which is not an error at this point.
common::Result<Agent> AgentFromElement(const XmlElement& root, const std::string& path,
                                       std::vector<std::string>& warnings) {
  if (root.name != "vostrel")
    return common::Fail(common::Format("root element is <%s>, expected <vostrel>", root.name));
  ElementSettings view(root, path, warnings);
  Agent agent;

  if (const XmlElement* n = view.Child("common")) {
    ElementSettings p(*n, path + " <common>", warnings);
    if (auto dir = p.Trimmed("logdir"); dir && !dir->empty()) agent.Common.LogDir = *dir;
    ReadBounded(p, "keepdays", agent.Common.KeepDays, kMinKeepDays, kMaxKeepDays);
    if (auto sender = p.Trimmed("sender"); sender && !sender->empty()) agent.Common.Sender = *sender;
    // Unlike the log directory, an empty text is accepted: it is also the default and means that
    // no reading positions are kept.
    if (auto dir = p.Trimmed("statedir")) agent.Common.StateDir = *dir;
    agent.Common.SendTime = p.Boolean("sendtime").value_or(false);
    agent.Common.Spool = p.Boolean("spool").value_or(false);
    ReadBounded(p, "spoolsize", agent.Common.SpoolSizeMiB, 1, kMaxSpoolSizeMiB);
    ReadBounded(p, "spoolage", agent.Common.SpoolAgeHours, 1, kMaxSpoolAgeHours);
    ReadBounded(p, "replayrate", agent.Common.ReplayRate, 1, kMaxReplayRate);
    ReadBounded(p, "batch", agent.Common.Batch, 1, kMaxBatch);
    // The results are dropped: nothing here uses these two settings, but asking for them keeps
    // ReportUnknown from naming them.
    p.Trimmed("user");
    p.Trimmed("group");
    p.ReportUnknown();
  }

  if (const XmlElement* n = view.Child("server")) {
    ElementSettings p(*n, path + " <server>", warnings);
    config::Server s;
    s.Host = p.Trimmed("host").value_or("");
    s.Port = p.Integer("port");
    s.Objcode = p.Trimmed("objcode").value_or("");
    s.AuthType = p.Trimmed("authtype");
    s.AuthUser = p.Trimmed("authuser");
    // Not read with Trimmed, since a password may begin or end with a space.
    s.AuthPwd = p.Text("authpwd", false);
    p.ReportUnknown();
    agent.Server = std::move(s);
  }

  agent.Checks = ChecksFromElement(view, path, warnings);
  // Asked for only so that ReportUnknown accepts them; IncludesFromElement does the reading.
  view.Children("include");
  view.ReportUnknown();
  return agent;
}

// Returns the paths as written, in document order; ExpandInclude resolves them. Unknown settings
// of the root are not reported here, because AgentFromElement has already done so for the same
// element.
std::vector<std::string> IncludesFromElement(const XmlElement& root, const std::string& path,
                                             std::vector<std::string>& warnings) {
  std::vector<std::string> includes;
  ElementSettings view(root, path, warnings);
  for (const XmlElement* inc : view.Children("include")) {
    ElementSettings ip(*inc, path + " <include>", warnings);
    for (const XmlElement* file : ip.Children("cfgfile")) {
      ElementSettings fp(*file, path + " <cfgfile>", warnings);
      auto p = fp.Trimmed("path");
      if (p && !p->empty()) {
        includes.push_back(*p);
      } else {
        fp.Warn("<cfgfile> without path ignored");
      }
      fp.ReportUnknown();
    }
    ip.ReportUnknown();
  }
  return includes;
}

common::Result<Loaded> Load(std::string_view requested, const Report& report) {
  std::string path(requested);
  if (path.empty()) {
    for (const std::string& candidate : DefaultPaths()) {
      // The first regular file wins; a directory of that name is passed over. A path given by the
      // caller skips this test and is left to ReadConfigFile.
      if (IsRegularFile(candidate)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) {
      std::string places;
      const std::vector<std::string> defaults = DefaultPaths();
      for (size_t i = 0; i < defaults.size(); ++i) {
        // Three places read "a, b and c". The first index is tested first, so a single place gets
        // no " and ".
        places += (i == 0 ? "" : i + 1 == defaults.size() ? " and " : ", ") + defaults[i];
      }
      if (report) report("INFO Looked for the configuration file at " + places + "; -cfg names another");
      return common::Fail("default configuration file not found");
    }
  }
  report("INFO Using the configuration file " + path);

  Loaded loaded;
  loaded.path = path;
  auto root = ReadConfigFile(path, "configuration file");
  if (!root)
    return std::unexpected(common::FormatError("failed process configuration file %s. %s", path, root.error()));
  auto agent = AgentFromElement(*root, path, loaded.warnings);
  if (!agent)
    return std::unexpected(common::FormatError("failed process configuration file %s. %s", path, agent.error()));
  loaded.agent = std::move(*agent);

  // Every include is expanded before the first included file is read, so a refused directory fails
  // early. A file named by two includes is listed, and read, twice.
  std::vector<std::string> files;
  for (const std::string& include : IncludesFromElement(*root, path, loaded.warnings)) {
    auto expanded = ExpandInclude(include, path, loaded.warnings);
    if (!expanded) return std::unexpected(expanded.error());
    for (std::string& file : *expanded) files.push_back(std::move(file));
  }
  for (const std::string& resolved : files) {
    report("INFO Begin process included file " + resolved);
    auto included = ReadConfigFile(resolved, "include file");
    if (!included) {
      return std::unexpected(common::FormatError("failed process include file %s. %s", resolved, included.error()));
    }
    // AgentFromElement, which tests the root of the main file, is not used for included files, so
    // the test is repeated here.
    if (included->name != "vostrel") {
      return common::Fail(common::Format("failed process include file %s. Root element is <%s>, expected <vostrel>",
                                         resolved, included->name));
    }
    ElementSettings view(*included, resolved, loaded.warnings);
    std::vector<Check> checks = ChecksFromElement(view, resolved, loaded.warnings);
    view.ReportUnknown();
    report(common::Format("INFO Include %d checks from file %s", checks.size(), resolved));
    // Appending can move the whole vector in memory, so this must be finished before grouping
    // stores pointers to its checks.
    for (Check& c : checks) loaded.agent.Checks.push_back(std::move(c));
  }
  return loaded;
}

}  // namespace vostrel::config
