/*
 * Decodes a binary security descriptor and judges from it who besides the trusted accounts could
 * change the object. ParseSecurityDescriptor turns the owner and the access entries into SID text,
 * and FindUntrusted then works by comparing those strings, stopping at the first owner or grant it
 * does not trust. Entries must stay in their original order between the two, because an earlier
 * denial takes rights away from a later grant.
 */
#include "common/os/security_descriptor.h"

#include <array>
#include <utility>

namespace vostrel::common {
namespace {

constexpr uint16_t kDaclPresent = 0x0004;
constexpr uint16_t kSelfRelative = 0x8000;
constexpr uint8_t kInheritOnly = 0x08;
constexpr uint8_t kAllowed = 0;
constexpr uint8_t kDenied = 1;
constexpr uint8_t kAllowedCallback = 9;
constexpr uint8_t kDeniedCallback = 10;

// Writing or appending data (adding files or folders to a folder),
// removing its entries, deleting it, changing its rights or its owner.
constexpr uint32_t kChangeRights =
    0x00000002 | 0x00000004 | 0x00000040 | 0x00010000 | 0x00040000 | 0x00080000 | 0x10000000 | 0x40000000;

constexpr std::string_view kSystem = "S-1-5-18";
constexpr std::string_view kAdministrators = "S-1-5-32-544";
constexpr std::string_view kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr std::string_view kOwnerRights = "S-1-3-4";
constexpr std::string_view kCreatorOwner = "S-1-3-0";
constexpr std::string_view kCreatorGroup = "S-1-3-1";

// Reads n bytes, at most 4, lowest first: 20 02 gives 0x0220. The caller ensures that at + n lies
// within b.
uint32_t Le(std::span<const uint8_t> b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// The SID at `at`, reading no further than the end of `bytes`.
std::string SidAt(std::span<const uint8_t> bytes, size_t at) {
  if (at >= bytes.size()) return {};
  return SidText(bytes.subspan(at));
}

}  // namespace

// After the revision and the count come six authority bytes, highest first, then 32-bit parts,
// lowest byte first. So 01 02 00 00 00 00 00 05 20 00 00 00 20 02 00 00 gives S-1-5-32-544. Bytes
// after the last part are ignored, as callers pass longer spans.
std::string SidText(std::span<const uint8_t> sid) {
  if (sid.size() < 8 || sid[0] != 1) return {};
  const size_t count = sid[1];
  if (count > 15 || sid.size() < 8 + 4 * count) return {};
  uint64_t authority = 0;
  for (size_t i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  std::string out = "S-1-";
  out.append(std::to_string(authority));
  for (size_t i = 0; i < count; ++i) {
    out.push_back('-');
    out.append(std::to_string(Le(sid, 8 + 4 * i, 4)));
  }
  return out;
}

Result<SecurityDescriptor> ParseSecurityDescriptor(std::span<const uint8_t> bytes) {
  auto damaged = [] { return std::unexpected(Error("a damaged security descriptor")); };
  if (bytes.size() < 20 || bytes[0] != 1) return damaged();
  const auto control = static_cast<uint16_t>(Le(bytes, 2, 2));
  if ((control & kSelfRelative) == 0) return damaged();
  SecurityDescriptor sd;
  // Offset zero means no owner is named; the text stays empty, which FindUntrusted reports as an
  // untrusted owner.
  if (uint32_t owner = Le(bytes, 4, 4); owner != 0) {
    sd.owner = SidAt(bytes, owner);
    if (sd.owner.empty()) return damaged();
  }
  const uint32_t daclAt = Le(bytes, 16, 4);
  // A list flagged as present but at offset zero is a null list, which grants everyone access just
  // as a missing one does.
  sd.hasDacl = (control & kDaclPresent) != 0 && daclAt != 0;
  if (!sd.hasDacl) return sd;
  if (daclAt + 8 > bytes.size()) return damaged();
  const uint32_t aclSize = Le(bytes, daclAt + 2, 2);
  const uint32_t count = Le(bytes, daclAt + 4, 2);
  if (aclSize < 8 || daclAt + aclSize > bytes.size()) return damaged();
  const auto acl = bytes.subspan(daclAt, aclSize);
  size_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 4 > acl.size()) return damaged();
    AccessEntry entry;
    entry.type = acl[at];
    entry.flags = acl[at + 1];
    const uint32_t size = Le(acl, at + 2, 2);
    if (size < 4 || at + size > acl.size()) return damaged();
    if (entry.type == kAllowed || entry.type == kDenied || entry.type == kAllowedCallback ||
        entry.type == kDeniedCallback) {
      // Header 4, mask 4 and the shortest SID 8 make 16 bytes. Callback entries may carry
      // condition data after the SID, which SidText leaves unread.
      if (size < 16) return damaged();
      entry.mask = Le(acl, at + 4, 4);
      entry.sid = SidText(acl.subspan(at + 8, size - 8));
      if (entry.sid.empty()) return damaged();
    }
    // Entries of other types are kept with a zero mask and no SID; FindUntrusted passes over them.
    sd.dacl.push_back(std::move(entry));
    at += size;
  }
  return sd;
}

std::optional<Untrusted> FindUntrusted(const SecurityDescriptor& sd, std::string_view agentAccount) {
  // The check for an empty agentAccount matters: without it, a descriptor with no owner would
  // match an unknown account and count as trusted.
  auto trusted = [&](std::string_view sid) {
    return sid == kSystem || sid == kAdministrators || sid == kTrustedInstaller ||
           (!agentAccount.empty() && sid == agentAccount);
  };
  // An owner may always change the rights.
  if (!trusted(sd.owner)) return Untrusted{Untrusted::Why::kOwner, sd.owner};
  // Reported as Everyone, S-1-1-0. A list that is present but empty grants nothing, so it passes
  // the loop below.
  if (!sd.hasDacl) return Untrusted{Untrusted::Why::kMayChange, "S-1-1-0"};
  // In the order Windows reads them: a right denied to an account before
  // it is allowed is not granted. Denials to a group an account is in are
  // not followed, which may refuse more, never less.
  std::vector<std::pair<std::string, uint32_t>> denied;
  for (const AccessEntry& entry : sd.dacl) {
    if ((entry.flags & kInheritOnly) != 0) continue;                         // for what is made inside only
    if (entry.sid == kCreatorOwner || entry.sid == kCreatorGroup) continue;  // matches nobody here
    if (entry.type == kDenied || entry.type == kDeniedCallback) {
      denied.emplace_back(entry.sid, entry.mask);
      continue;
    }
    if (entry.type != kAllowed && entry.type != kAllowedCallback) continue;
    // Rights given to the owner need no look here, since the owner was found trusted above.
    if (trusted(entry.sid) || entry.sid == kOwnerRights) continue;
    uint32_t mask = entry.mask;
    // Denied 0x2, then allowed 0x6 to the same SID leaves 0x4, still a change right; allowed 0x3
    // would leave 0x1, which is not one.
    for (const auto& [sid, deniedMask] : denied) {
      if (sid == entry.sid) mask &= ~deniedMask;
    }
    if ((mask & kChangeRights) != 0) return Untrusted{Untrusted::Why::kMayChange, entry.sid};
  }
  return std::nullopt;
}

std::string WellKnownName(std::string_view sid) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNames{{
      {"S-1-1-0", "Everyone"},
      {"S-1-5-11", "Authenticated Users"},
      {"S-1-5-32-545", "Users"},
      {"S-1-5-32-546", "Guests"},
      {"S-1-5-32-547", "Power Users"},
      {"S-1-5-4", "INTERACTIVE"},
      {"S-1-5-7", "ANONYMOUS LOGON"},
      {"S-1-5-19", "LOCAL SERVICE"},
      {"S-1-5-20", "NETWORK SERVICE"},
      {kSystem, "SYSTEM"},
      {kAdministrators, "Administrators"},
      {kTrustedInstaller, "TrustedInstaller"},
  }};
  for (const auto& [known, name] : kNames) {
    if (known == sid) return std::string(name);
  }
  return std::string(sid);
}

}  // namespace vostrel::common
