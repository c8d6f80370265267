// Finding and reading the configuration file and the files it includes, and
// turning their element trees into the configuration records.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/element_settings.h"
#include "config/model.h"
#include "config/xml_element.h"

namespace vostrel::config {

// Receives Load's progress lines ("INFO Using the configuration file ...").
using Report = std::function<void(std::string_view)>;

struct Loaded {
  Agent agent;
  // The file read: the path given, or the default place found.
  std::string path;
  // Findings that did not stop loading, each without a severity word.
  std::vector<std::string> warnings;
};

// Reads the configuration at `path`, or at the first default place that
// holds a regular file when `path` is empty, with its included files.
common::Result<Loaded> Load(std::string_view path, const Report& report);

// The default places of the configuration file, in the order they are tried.
std::vector<std::string> DefaultPaths();

// The root element of a file. A privileged agent refuses a file that
// another user could have written or swapped; `what` names it then.
common::Result<XmlElement> ReadConfigFile(const std::string& path, std::string_view what = "configuration file");

// Where an include is read: as written when absolute or when something is
// there, else beside the main file when something is there, else as written.
std::string ResolveInclude(const std::string& include, const std::string& mainPath);

// True when `name` matches `pattern`, where "*" stands for any text and "?"
// for any one byte.
bool MatchName(std::string_view pattern, std::string_view name);

// The files an include names: the resolved path, or, when its file name holds
// "*" or "?", the regular files of that directory whose names match, in name
// order, hidden ones and the main file itself left out. A pattern without a
// directory part lists the working directory when it has a match there, else
// the main file's directory. A pattern that matches nothing adds a warning;
// a privileged agent fails on a directory another user could write.
common::Result<std::vector<std::string>> ExpandInclude(const std::string& include, const std::string& mainPath,
                                                       std::vector<std::string>& warnings);

common::Result<Agent> AgentFromElement(const XmlElement& root, const std::string& path,
                                       std::vector<std::string>& warnings);
std::vector<std::string> IncludesFromElement(const XmlElement& root, const std::string& path,
                                             std::vector<std::string>& warnings);
std::vector<Check> ChecksFromElement(ElementSettings& view, const std::string& path,
                                     std::vector<std::string>& warnings);
Check CheckFromElement(const XmlElement& n, const std::string& path, std::vector<std::string>& warnings);

}  // namespace vostrel::config
