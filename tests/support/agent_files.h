// Writing configurations for the real agent and reading what it wrote, for
// the end-to-end tests.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::testing {

// All arguments go in as raw XML: `common` is a run of attributes and `checks` a run of whole
// elements, so special characters must already be escaped.
inline std::string Config(const std::string& common, uint16_t port, const std::string& checks) {
  return "<vostrel>\n<common " + common + "/>\n<server host=\"127.0.0.1\" port=\"" + std::to_string(port) +
         "\" objcode=\"srv01-abcdefghi\"/>\n" + checks + "</vostrel>\n";
}

// `command` lands inside a double-quoted attribute, so a quote, "<" or "&" in it must be written
// as an XML entity.
inline std::string Echo(int parnum, const std::string& command) {
  return "<check parnum=\"" + std::to_string(parnum) + "\" parname=\"cmd" + std::to_string(parnum) +
         "\" step=\"10\" active=\"yes\" group=\"command\" type=\"finde_digit\" execute=\"" + command +
         "\" timeout=\"5\"><rule regexp=\"(\\d+)\"/></check>\n";
}

inline std::string LogCheck(int parnum, const std::string& path, const std::string& regexp) {
  return "<check parnum=\"" + std::to_string(parnum) + "\" parname=\"log" + std::to_string(parnum) +
         "\" step=\"10\" active=\"yes\" group=\"logfile\" type=\"finde_string\" path=\"" + path +
         "\" default=\"0\"><rule regexp=\"" + regexp + "\"/></check>\n";
}

// Steps on by one character, so overlapping hits count: "aaa" holds "aa" twice. An empty `what`
// gives the text's length plus one.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The values the data log holds for `parnum`, in order ("-" as NaN).
inline std::vector<double> DataValues(const std::string& log, int parnum) {
  // Takes the third and fifth fields: "2024.01.02 10:00:00 12 x 3.50" gives number 12 and value
  // 3.50. Lines of another shape are skipped.
  static const std::regex line(R"(^\S+ \S+ (\d+) \S+ (\S+))");
  std::vector<double> values;
  std::istringstream in(log);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line) || std::stoi(m[1].str()) != parnum) continue;
    // Anything but "-" must start with a number, or std::stod throws and the test fails.
    values.push_back(m[2].str() == "-" ? std::nan("") : std::stod(m[2].str()));
  }
  return values;
}

// The sum of the values the data log holds for `parnum`.
inline double DataSum(const std::string& log, int parnum) {
  double sum = 0;
  for (double v : DataValues(log, parnum)) {
    // A single NaN would turn the whole sum into NaN. With no values the sum is 0.
    if (!std::isnan(v)) sum += v;
  }
  return sum;
}

inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the limit, so a condition met during the final sleep still counts, and a
  // limit of zero still checks once.
  return done();
}

}  // namespace vostrel::testing
