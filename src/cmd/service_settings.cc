#include "cmd/service_settings.h"

#include <algorithm>
#include <cctype>

namespace vostrel::cmd {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> QuotedImagePath(std::string_view imagePath, std::string_view exePath) {
  if (exePath.empty() || exePath.find(' ') == std::string_view::npos) return std::nullopt;
  if (imagePath.size() < exePath.size() || !SameIgnoringCase(imagePath.substr(0, exePath.size()), exePath)) {
    return std::nullopt;  // quoted already, or a path of another form: left as the operator wrote it
  }
  std::string_view rest = imagePath.substr(exePath.size());
  if (!rest.empty() && rest.front() != ' ') return std::nullopt;  // a longer name that only starts alike
  std::string quoted;
  quoted.reserve(imagePath.size() + 2);
  quoted.append("\"").append(imagePath.substr(0, exePath.size())).append("\"").append(rest);
  return quoted;
}

}  // namespace vostrel::cmd
