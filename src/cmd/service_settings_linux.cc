// No service manager with settings of its own here: systemd's unit file
// holds them (Restart=on-failure in the shipped unit).
#include "cmd/service_settings.h"

namespace vostrel::cmd {

void MendServiceSettings(common::MessageSink&) {}

}  // namespace vostrel::cmd
