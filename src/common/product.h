// What names this build of the agent, and where its logs go unless the
// configuration says otherwise. The version comes from the project's
// version in the build (VOSTREL_VERSION), so every place that shows it
// agrees: -version, the start line, the HTTPS User-Agent and the packages.
#pragma once

#include <string>
#include <string_view>

namespace vostrel::common {

inline constexpr std::string_view kVersion = VOSTREL_VERSION;
inline constexpr std::string_view kUserAgent = "vostrel/" VOSTREL_VERSION;

// Relative to the working directory.
inline constexpr std::string_view kDefaultLogDir = "../log";

// `dir`, or the default log directory when it is empty.
inline std::string LogDirOrDefault(const std::string& dir) { return dir.empty() ? std::string(kDefaultLogDir) : dir; }

}  // namespace vostrel::common
