// Whether the agent runs with the administrator's rights. Such an agent
// runs the commands its configuration names: a configuration that another
// user can write or replace is a way for that user to run anything as
// root, so what it reads is checked (common/os/directory.h).
#pragma once

namespace vostrel::common {

// True when the agent runs with the rights of the system's administrator
// (root); only then are files checked.
bool RunsAsAdministrator();

}  // namespace vostrel::common
