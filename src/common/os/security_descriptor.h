// Who may change a file or folder on Windows, read from its security
// descriptor in the self-relative form Windows gives it. Kept apart from
// the Win32 calls so that the rules run, and are tested, on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vostrel::common {

struct AccessEntry {
  uint8_t type = 0;  // 0 allowed, 1 denied, others not read
  uint8_t flags = 0;
  uint32_t mask = 0;
  std::string sid;  // "S-1-5-32-545"
};

struct SecurityDescriptor {
  std::string owner;  // empty when the descriptor names none
  // No access list at all lets everyone do everything.
  bool hasDacl = false;
  std::vector<AccessEntry> dacl;
};

Result<SecurityDescriptor> ParseSecurityDescriptor(std::span<const uint8_t> bytes);

// Someone other than the system's administrators who may change the file or
// folder (write it, add or remove its entries, delete it, change its rights
// or its owner), or who owns it.
struct Untrusted {
  enum class Why { kOwner, kMayChange };
  Why why = Why::kMayChange;
  std::string sid;
};

// Trusted are SYSTEM, Administrators, TrustedInstaller and `agentAccount`,
// the account the agent runs as (it can change anything the agent can).
std::optional<Untrusted> FindUntrusted(const SecurityDescriptor& sd, std::string_view agentAccount);

// "Everyone", "Users", ... for the well-known accounts and groups; the SID
// itself for others.
std::string WellKnownName(std::string_view sid);

// The SID of the binary form, "S-1-..."; empty when it is damaged.
std::string SidText(std::span<const uint8_t> sid);

}  // namespace vostrel::common
