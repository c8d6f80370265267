// Command checks: one command per step, its output lines measured by the
// member checks.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "check/worker.h"

namespace vostrel::check {

// The words of a command text: blanks, tabs and line breaks separate words;
// single or double quotes group (and are dropped), without escapes; an
// unclosed quote runs to the end.
std::vector<std::string> SplitCommand(std::string_view text);

// One measurement: run the command, measure its lines, send the results.
void MeasureCommand(std::stop_token stop, MultiCheckWorker& worker);

// Measures at once, then at every step until the agent stops.
void RunCommandCheck(std::stop_token stop, MultiCheckWorker& worker);

}  // namespace vostrel::check
