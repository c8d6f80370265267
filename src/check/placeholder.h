// Date placeholders of log-file paths: "%", a time base (L local, S UTC), a
// field code and "%", for example "%LYYYY%" or "%SDD%".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/localtime.h"

namespace vostrel::check {

// The 24 placeholders in table order: per field, the local one before the
// UTC one.
std::span<const std::string_view> AllPlaceholders();

// The placeholders that occur in the text, each once, in table order.
std::vector<std::string_view> DetectPlaceholders(std::string_view text);

// The text with every occurrence of the given placeholders expanded for time
// `t`; with no list given, the placeholders are detected first. Callers that
// expand the same text repeatedly detect once and pass the list.
std::string ReplacePlaceholders(std::string_view text, std::optional<std::span<const std::string_view>> placeholders,
                                common::SystemTime t);

}  // namespace vostrel::check
