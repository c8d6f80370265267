// The console output of the real binary, line by line.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace vostrel::testing {

// Console lines without their time stamps.
inline std::vector<std::string> ConsoleLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string line = out.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    static const std::regex stamp(R"(^\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} )");
    lines.push_back(std::regex_replace(line, stamp, ""));
  }
  return lines;
}

}  // namespace vostrel::testing
