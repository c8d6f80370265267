// The exit codes of the run sequence, and of -test and -list.
#pragma once

namespace vostrel::cmd {

inline constexpr int kExitOK = 0;
inline constexpr int kExitLoad = 1;
inline constexpr int kExitValidate = 2;

}  // namespace vostrel::cmd
