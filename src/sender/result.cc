/*
 * Gives a value the one form that both log and senders use.
 */
#include "sender/result.h"

#include <algorithm>

#include "common/format.h"

namespace vostrel::sender {

std::string NormaliseValue(std::string_view value) {
  std::string normalised = value.empty() ? "-" : std::string(value);
  // Replaces every comma, thousands separators included: "1,250,5" becomes "1.250.5".
  std::replace(normalised.begin(), normalised.end(), ',', '.');
  return normalised;
}

std::string DataLine(int64_t parnum, std::string_view parname, std::string_view value, std::string_view uom) {
  return common::Format("%d %s %s %s", parnum, parname, value, uom);
}

}  // namespace vostrel::sender
