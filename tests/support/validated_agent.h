// Checks as an operator writes them, for tests of what runs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/model.h"

namespace vostrel::testing {

struct ValidatedAgent {
  config::Agent agent;
  // What loading and validation found wrong (their INFO lines left out); a
  // test of a well-formed configuration expects none.
  std::vector<std::string> findings;
};

// Reads `checksXml` (the <check> elements of a configuration file, for a
// Linux agent) through the loader, the validator and the grouping, as the
// agent does at start, so a test runs what validation derives from the text:
// kinds, compiled rules, the literal a line must hold before its regexp runs.
ValidatedAgent ValidateChecks(std::string_view checksXml);

}  // namespace vostrel::testing
