// Whether a file that a privileged agent reads or lists could have been put
// there by somebody else. The agent runs as root and runs the commands its
// configuration names: a configuration that another user can write or
// replace is a way for that user to run anything as root.
#pragma once

#include <string>

#include "common/error.h"

namespace vostrel::common {

// True when the agent runs with the rights of the system's administrator
// (root); only then are files checked.
bool RunsAsAdministrator();

// For a privileged agent: fails, naming the path and the reason, when the
// file or directory at `path`, or any directory on the way to it (links
// resolved), is not owned by root or is writable by its group or by others.
// A directory writable by all with the sticky bit (/tmp) is allowed on the
// way, since nobody but root can rename or remove root's entries there.
// `what` names the path in the message ("configuration file"). Succeeds at
// once for an unprivileged agent, and on Windows, where the service's files
// are guarded by the access rights of its folder.
Status CheckTrusted(const std::string& path, std::string_view what);

}  // namespace vostrel::common
