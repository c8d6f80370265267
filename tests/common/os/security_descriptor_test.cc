/*
 * Builds Windows security descriptors byte by byte and checks what ParseSecurityDescriptor and
 * FindUntrusted make of them, so neither real files nor Windows calls are needed. Sid and Put
 * encode the pieces, Descriptor joins an owner and a list of Ace into one block, and Usual and
 * With supply the lists. The parsed result goes to FindUntrusted together with the account the
 * agent runs as; it yields a reason and a SID, or nothing when the object passes. The last test
 * feeds cut and altered blocks through the same path.
 */
#include "common/os/security_descriptor.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace vostrel::common {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low n bytes of v, lowest first, as the format stores most of its numbers: Put(out,
// 545, 4) gives 21 02 00 00 in hex.
void Put(Bytes& out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// "S-1-5-32-545" in its binary form.
Bytes Sid(const std::string& text) {
  std::vector<uint64_t> parts;
  // Starts behind "S-" and cuts at each dash. The last number runs to the end of the text, which
  // puts at one past the size and ends the loop. The text needs at least a revision and an
  // authority, as parts[0] and parts[1] are used below.
  for (size_t at = 2; at < text.size();) {
    size_t dash = text.find('-', at);
    if (dash == std::string::npos) dash = text.size();
    uint64_t v = 0;
    std::from_chars(text.data() + at, text.data() + dash, v);
    parts.push_back(v);
    at = dash + 1;
  }
  // The second byte counts the sub-authorities, so revision and authority are taken off.
  // S-1-5-32-545 becomes 01 02, the 5 in six bytes, then 32 and 545 in four each: 16 bytes in all.
  Bytes out{static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts.size() - 2)};
  // The authority is stored highest byte first, unlike the other numbers, so Put cannot write it.
  for (int i = 5; i >= 0; --i) out.push_back(static_cast<uint8_t>(parts[1] >> (8 * i)));
  for (size_t i = 2; i < parts.size(); ++i) Put(out, parts[i], 4);
  return out;
}

// One entry of an access list before encoding. Descriptor keeps the order of the entries, which
// matters: a deny works only against what comes after it.
struct Ace {
  uint8_t type;  // 0 allowed, 1 denied
  uint8_t flags;
  uint32_t mask;
  std::string sid;
};

constexpr uint32_t kFullAccess = 0x1F01FF;
constexpr uint32_t kReadExecute = 0x1200A9;
// kFullAccess without 0x40000, 0x80000 and 0x40, the bits that cases below describe as changing
// the rights, taking ownership and removing entries of a folder.
constexpr uint32_t kModify = 0x1301BF;
// Tells only where an entry came from. The cases with an inherited kModify expect the same finding
// as those where it is set directly.
constexpr uint8_t kInherited = 0x10;
constexpr uint8_t kInheritOnlyToAll = 0x0B;  // object, container, inherit only

const std::string kSystem = "S-1-5-18";
const std::string kAdmins = "S-1-5-32-544";
const std::string kUsers = "S-1-5-32-545";
const std::string kEveryone = "S-1-1-0";
const std::string kAgent = "S-1-5-21-0-0-0-1000";

// A self-relative descriptor with `owner` and, unless `noDacl`, the list.
Bytes Descriptor(const std::string& owner, const std::vector<Ace>& aces, bool noDacl = false) {
  Bytes ownerSid = owner.empty() ? Bytes{} : Sid(owner);
  Bytes acl;
  for (const Ace& a : aces) {
    Bytes sid = Sid(a.sid);
    acl.push_back(a.type);
    acl.push_back(a.flags);
    // The entry's own size: 4 bytes of header, 4 of mask and the SID, so 24 for Users.
    Put(acl, 8 + sid.size(), 2);
    Put(acl, a.mask, 4);
    acl.insert(acl.end(), sid.begin(), sid.end());
  }
  Bytes out{1, 0};
  // 0x8000 marks the descriptor as self-relative, its offsets counting from its first byte; 0x0004
  // says that an access list is present.
  Put(out, 0x8000 | (noDacl ? 0 : 0x0004), 2);
  const size_t ownerAt = ownerSid.empty() ? 0 : 20;
  // The fixed header takes 20 bytes, then come the owner and the list: 20 + 16 = 36 with
  // Administrators as owner. Offset 0 means that the part is absent.
  const size_t daclAt = noDacl ? 0 : 20 + ownerSid.size();
  Put(out, ownerAt, 4);
  // Group and audit list are both left out.
  Put(out, 0, 4);
  Put(out, 0, 4);
  Put(out, daclAt, 4);
  out.insert(out.end(), ownerSid.begin(), ownerSid.end());
  if (!noDacl) {
    out.push_back(2);
    out.push_back(0);
    // The size includes the list's own 8-byte header, so an empty list has size 8 and count 0. It
    // grants nobody anything, whereas noDacl leaves out the list and so grants everyone
    // everything.
    Put(out, 8 + acl.size(), 2);
    Put(out, aces.size(), 2);
    Put(out, 0, 2);
    out.insert(out.end(), acl.begin(), acl.end());
  }
  return out;
}

// What the program files folder's children have: administrators and the
// system in full, users reading.
std::vector<Ace> Usual() {
  return {{0, kInherited, kFullAccess, kSystem},
          {0, kInherited, kFullAccess, kAdmins},
          {0, kInherited, kReadExecute, kUsers}};
}

// Works on its own copy and adds the entry last, behind the usual ones.
std::vector<Ace> With(std::vector<Ace> aces, Ace more) {
  aces.push_back(std::move(more));
  return aces;
}

TEST(SecurityDescriptor, WhoMayChangeIt) {
  struct Case {
    const char* what;
    Bytes sd;
    std::optional<Untrusted::Why> why;  // none: trusted
    std::string sid;
  };
  const std::string trustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  // A deny counts only for the SID it names and only against later entries. When writing is denied
  // first, kModify 0x1301BF loses 0xD0056 and keeps 0x1201A9, the very mask of the case where
  // users may only change the attributes, so both expect no finding. A deny that comes later, or
  // that names Everyone while Users are allowed, leaves the finding in place. Entries with the
  // inherit-only flag do not apply to the object itself.
  const std::vector<Case> cases = {
      {"as under Program Files", Descriptor(kAdmins, Usual()), std::nullopt, ""},
      {"owned by TrustedInstaller", Descriptor(trustedInstaller, Usual()), std::nullopt, ""},
      {"owned by SYSTEM", Descriptor(kSystem, Usual()), std::nullopt, ""},
      {"owned by the agent's own account", Descriptor(kAgent, With(Usual(), {0, 0, kFullAccess, kAgent})), std::nullopt,
       ""},
      {"users may modify", Descriptor(kAdmins, With(Usual(), {0, kInherited, kModify, kUsers})),
       Untrusted::Why::kMayChange, kUsers},
      {"authenticated users may modify, inherited from C:\\",
       Descriptor(kAdmins, With(Usual(), {0, kInherited, kModify, "S-1-5-11"})), Untrusted::Why::kMayChange,
       "S-1-5-11"},
      {"the creator's full control given to the children only",
       Descriptor(kAdmins, With(Usual(), {0, kInheritOnlyToAll, kFullAccess, "S-1-3-0"})), std::nullopt, ""},
      {"another account's rights for the children only",
       Descriptor(kAdmins, With(Usual(), {0, kInheritOnlyToAll, kModify, kUsers})), std::nullopt, ""},
      {"the file's creator, a user", Descriptor(kAdmins, With(Usual(), {0, 0, kFullAccess, "S-1-5-21-7-8-9-1001"})),
       Untrusted::Why::kMayChange, "S-1-5-21-7-8-9-1001"},
      {"owned by a user", Descriptor("S-1-5-21-7-8-9-1001", Usual()), Untrusted::Why::kOwner, "S-1-5-21-7-8-9-1001"},
      {"owned by the users group", Descriptor(kUsers, Usual()), Untrusted::Why::kOwner, kUsers},
      {"no owner", Descriptor("", Usual()), Untrusted::Why::kOwner, ""},
      {"no access list: everyone may do everything", Descriptor(kAdmins, {}, true), Untrusted::Why::kMayChange,
       kEveryone},
      {"an empty access list: nobody may", Descriptor(kAdmins, {}), std::nullopt, ""},
      {"writing denied before it is allowed",
       Descriptor(kAdmins, {{1, 0, 0x40000 | 0x80000 | 0x10000 | 0x56, kUsers}, {0, 0, kModify, kUsers}}), std::nullopt,
       ""},
      {"writing denied after it is allowed",
       Descriptor(kAdmins, {{0, 0, kModify, kUsers}, {1, 0, kFullAccess, kUsers}}), Untrusted::Why::kMayChange, kUsers},
      {"writing denied to another group",
       Descriptor(kAdmins, {{1, 0, kFullAccess, kEveryone}, {0, 0, kModify, kUsers}}), Untrusted::Why::kMayChange,
       kUsers},
      {"everyone may change the rights", Descriptor(kAdmins, With(Usual(), {0, 0, 0x40000, kEveryone})),
       Untrusted::Why::kMayChange, kEveryone},
      {"everyone may take ownership", Descriptor(kAdmins, With(Usual(), {0, 0, 0x80000, kEveryone})),
       Untrusted::Why::kMayChange, kEveryone},
      {"users may delete it", Descriptor(kAdmins, With(Usual(), {0, 0, 0x10000, kUsers})), Untrusted::Why::kMayChange,
       kUsers},
      {"users may append", Descriptor(kAdmins, With(Usual(), {0, 0, 0x4, kUsers})), Untrusted::Why::kMayChange, kUsers},
      {"users may remove entries of the folder", Descriptor(kAdmins, With(Usual(), {0, 0, 0x40, kUsers})),
       Untrusted::Why::kMayChange, kUsers},
      {"generic write", Descriptor(kAdmins, With(Usual(), {0, 0, 0x40000000, kUsers})), Untrusted::Why::kMayChange,
       kUsers},
      {"generic all", Descriptor(kAdmins, With(Usual(), {0, 0, 0x10000000, kUsers})), Untrusted::Why::kMayChange,
       kUsers},
      {"users may only change the attributes", Descriptor(kAdmins, With(Usual(), {0, 0, 0x100 | kReadExecute, kUsers})),
       std::nullopt, ""},
      {"the owner's rights", Descriptor(kAdmins, With(Usual(), {0, 0, kFullAccess, "S-1-3-4"})), std::nullopt, ""},
      // What wine makes of a file of mode 0666 and of 0644.
      {"wine, writable by all",
       Descriptor(kAgent, {{0, 0, kFullAccess, kSystem}, {0, 0, kFullAccess, kAgent}, {0, 0, 0x1301FF, kEveryone}}),
       Untrusted::Why::kMayChange, kEveryone},
      {"wine, writable by its owner",
       Descriptor(kAgent, {{0, 0, kFullAccess, kSystem}, {0, 0, kFullAccess, kAgent}, {0, 0, kReadExecute, kEveryone}}),
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sd = ParseSecurityDescriptor(c.sd);
    ASSERT_TRUE(sd.has_value()) << sd.error().Message();
    auto found = FindUntrusted(*sd, kAgent);
    // Has to be an ASSERT: once both sides agree, a finding guarantees that c.why holds a value to
    // dereference.
    ASSERT_EQ(found.has_value(), c.why.has_value());
    if (found) {
      EXPECT_EQ(found->why, *c.why);
      EXPECT_EQ(found->sid, c.sid);
    }
  }
  // Another account running the agent does not trust the first one's files.
  auto sd = ParseSecurityDescriptor(Descriptor(kAgent, Usual()));
  ASSERT_TRUE(sd.has_value());
  EXPECT_TRUE(FindUntrusted(*sd, "S-1-5-18").has_value());
  EXPECT_TRUE(FindUntrusted(*sd, "").has_value());
}

TEST(SecurityDescriptor, ReadsSidsAndNamesTheWellKnown) {
  // The first two long numbers are above 2147483647, so reading sub-authorities as signed would
  // show here.
  auto sd = ParseSecurityDescriptor(Descriptor("S-1-5-21-3623811015-3361044348-30300820-1013", Usual()));
  ASSERT_TRUE(sd.has_value());
  EXPECT_EQ(sd->owner, "S-1-5-21-3623811015-3361044348-30300820-1013");
  ASSERT_EQ(sd->dacl.size(), 3u);
  EXPECT_EQ(sd->dacl[2].sid, kUsers);
  EXPECT_EQ(sd->dacl[2].mask, kReadExecute);
  EXPECT_EQ(sd->dacl[2].flags, kInherited);
  EXPECT_EQ(WellKnownName(kUsers), "Users");
  EXPECT_EQ(WellKnownName("S-1-5-11"), "Authenticated Users");
  EXPECT_EQ(WellKnownName(kEveryone), "Everyone");
  // A SID without a known name comes back as its own text.
  EXPECT_EQ(WellKnownName("S-1-5-21-1-2-3-1001"), "S-1-5-21-1-2-3-1001");
}

// Whatever the bytes, reading them ends with a descriptor or an error.
TEST(SecurityDescriptor, DamagedBytesAreAnErrorNeverARead) {
  const Bytes whole = Descriptor(kAdmins, With(Usual(), {0, 0, kModify, kUsers}));
  // Every proper prefix must fail. The block has 136 bytes, 36 before the list and 100 in it, and
  // the last entry's SID ends on the final byte, so even one missing byte cuts into it.
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(ParseSecurityDescriptor(std::span(whole).first(n)).has_value()) << n;
  }
  // Sets each byte in turn to three values. The outcome is not checked, since a changed mask, for
  // instance, still parses; what counts is that parsing and the search after it come to an end.
  for (size_t i = 0; i < whole.size(); ++i) {
    for (uint8_t v : {uint8_t{0}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      Bytes changed = whole;
      changed[i] = v;
      auto sd = ParseSecurityDescriptor(changed);
      if (sd) (void)FindUntrusted(*sd, kAgent);
    }
  }
  Bytes notSelfRelative = whole;
  // The control word 0x8004 is stored as 04 80, so this clears the self-relative bit and keeps the
  // one for the access list.
  notSelfRelative[3] = 0;  // the control's high byte
  EXPECT_FALSE(ParseSecurityDescriptor(notSelfRelative).has_value());
}

}  // namespace
}  // namespace vostrel::common
