// Whether the agent runs with the administrator's rights. Such an agent
// runs the commands its configuration names: a configuration that another
// user can write or replace is a way for that user to run anything as
// root (on Windows as SYSTEM), so what it reads is checked
// (common/os/directory.h).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace vostrel::common {

// True when the agent runs with the rights of the system's administrator
// (root; on Windows an elevated administrator or a service as SYSTEM); only
// then are files checked.
bool RunsAsAdministrator();

#ifdef _WIN32
// Refuses a file or folder that someone other than the administrators may
// change, or that one of them does not own: "<what> "<path>" may be changed
// by Users; ...". `handle` is the open file's when there is one (its rights
// are then those of what was opened), else the path is asked.
Status CheckRights(const std::string& path, void* handle, std::string_view what);
// The same for the folder that holds `path`.
Status CheckFolderOf(const std::string& path, std::string_view what);
#endif

}  // namespace vostrel::common
