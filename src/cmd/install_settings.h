// The settings an installer writes into the configuration it installs, so
// that a fleet is deployed in one step (msiexec /i ... OBJCODE=web01-prod-001
// SERVERHOST=monitor.example SERVERPORT=9888):
//
//   vostrel -cfg <file> -preset OBJCODE=... SERVERHOST=... SERVERPORT=...
//           SENDER=... LOGDIR=... STATEDIR=...
//
// A setting given empty or not at all leaves the file as it is, but for the
// object code: while the file still has the example's, the computer's name
// (cut to an object code's length) replaces it. Everything else in the file
// stays byte for byte, comments included.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cmd/args.h"
#include "common/error.h"

namespace vostrel::cmd {

struct InstallSettings {
  std::optional<std::string> objcode;
  std::optional<std::string> serverHost;
  std::optional<std::string> serverPort;
  std::optional<std::string> sender;
  std::optional<std::string> logDir;
  std::optional<std::string> stateDir;
};

// The object code of the shipped examples, which an install replaces.
inline constexpr std::string_view kExampleObjcode = "example-host-01";

// Reads the NAME=VALUE arguments; an unknown name or a value that would
// make the configuration wrong is an error naming it.
common::Result<InstallSettings> ParseInstallSettings(std::span<const std::string> arguments);

// `xml` with the settings written into its <common> and <server> elements.
// `computerName` stands in for a missing object code (see above).
common::Result<std::string> WriteInstallSettings(std::string_view xml, const InstallSettings& settings,
                                                 std::string_view computerName);

// The -preset option: rewrites the configuration file of `args` and
// loads it to be sure it still does. Returns the exit code: 0 when done,
// 1 when the file was left as it was (said on the console).
int PresetConfiguration(const Args& args);

}  // namespace vostrel::cmd
