/*
 * Expands date and time placeholders in a text by searching for each one as a literal string.
 * DetectPlaceholders picks the table entries that occur. ReplacePlaceholders takes the caller's
 * list or that result, splits the time into local and UTC fields once, and replaces one
 * placeholder after another in a copy of the text.
 */
#include "check/placeholder.h"

#include <array>
#include <cstdio>

namespace vostrel::check {
namespace {

constexpr std::array<std::string_view, 24> kPlaceholders = {
    "%LYY%",   "%SYY%",   "%LYYYY%", "%SYYYY%", "%LM0%",  "%SM0%",  "%LMM0%",  "%SMM0%",
    "%LM1%",   "%SM1%",   "%LMM1%",  "%SMM1%",  "%LD%",   "%SD%",   "%LDD%",   "%SDD%",
    "%LWDN0%", "%SWDN0%", "%LWDN1%", "%SWDN1%", "%LH24%", "%SH24%", "%LHH24%", "%SHH24%",
};

std::string Number(int value, bool twoDigits) {
  // Sixteen bytes hold a 32-bit int with sign and terminator, so n is the full length and nothing
  // is cut.
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, twoDigits ? "%02d" : "%d", value);
  return std::string(buf, static_cast<size_t>(n));
}

// The expansion of one placeholder; its field code is the text between the
// time-base letter and the closing "%".
std::string Expand(std::string_view placeholder, const std::tm& f) {
  // "%LYYYY%" has 7 characters, so 7 - 3 = 4 are taken from index 2, giving "YYYY".
  std::string_view code = placeholder.substr(2, placeholder.size() - 3);
  int year = f.tm_year + 1900;
  // tm_wday counts from Sunday as 0; the shift makes Monday 0 and Sunday (0 + 6) % 7 = 6.
  int mondayFirst = (f.tm_wday + 6) % 7;
  if (code == "YY") return Number(year % 100, true);
  if (code == "YYYY") return Number(year, false);
  if (code == "M0") return Number(f.tm_mon, false);
  if (code == "MM0") return Number(f.tm_mon, true);
  if (code == "M1") return Number(f.tm_mon + 1, false);
  if (code == "MM1") return Number(f.tm_mon + 1, true);
  if (code == "D") return Number(f.tm_mday, false);
  if (code == "DD") return Number(f.tm_mday, true);
  if (code == "WDN0") return Number(mondayFirst, false);
  if (code == "WDN1") return Number(mondayFirst + 1, false);
  if (code == "H24") return Number(f.tm_hour, false);
  if (code == "HH24") return Number(f.tm_hour, true);
  // An unknown field code expands to the placeholder itself, so the text keeps it.
  return std::string(placeholder);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  // pos leaves zero only after a hit, so a text without one stays untouched.
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::span<const std::string_view> AllPlaceholders() { return kPlaceholders; }

std::vector<std::string_view> DetectPlaceholders(std::string_view text) {
  std::vector<std::string_view> found;
  if (text.find('%') == std::string_view::npos) return found;
  for (std::string_view p : kPlaceholders) {
    if (text.find(p) != std::string_view::npos) found.push_back(p);
  }
  return found;
}

std::string ReplacePlaceholders(std::string_view text, std::optional<std::span<const std::string_view>> placeholders,
                                common::SystemTime t) {
  std::vector<std::string_view> detected;
  if (!placeholders) {
    detected = DetectPlaceholders(text);
    // The span refers to `detected`, which is declared outside this block so that it outlives the
    // loop below.
    placeholders = detected;
  }
  std::string out(text);
  if (placeholders->empty()) return out;
  std::tm local = common::LocalFields(t);
  std::tm utc = common::UtcFields(t);
  for (std::string_view p : *placeholders) {
    ReplaceAll(out, p, Expand(p, p[1] == 'L' ? local : utc));
  }
  return out;
}

}  // namespace vostrel::check
