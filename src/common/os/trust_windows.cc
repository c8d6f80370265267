// The rights of what a privileged agent reads: owned by the administrators
// (or by the account the agent runs as) and changeable by nobody else. The
// rules are in security_descriptor.h; here Windows is asked.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <span>

#include "common/format.h"
#include "common/os/security_descriptor.h"
#include "common/os/trust.h"
#include "common/os/win32.h"

namespace vostrel::common {
namespace {

constexpr const char* kOnlyAdministrators = "a privileged agent reads only what the administrators alone can change";

struct Token {
  bool elevated = false;
  std::string account;
};

Token ProcessToken() {
  Token out;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return out;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (::GetTokenInformation(raw, TokenElevation, &elevation, sizeof elevation, &size)) {
    out.elevated = elevation.TokenIsElevated != 0;
  }
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  if (::GetTokenInformation(raw, TokenUser, buffer, sizeof buffer, &size)) {
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    out.account = SidText(std::span(static_cast<const uint8_t*>(sid), ::GetLengthSid(sid)));
  }
  ::CloseHandle(raw);
  // A service as SYSTEM counts as elevated even where the token says less.
  if (out.account == "S-1-5-18") out.elevated = true;
  return out;
}

const Token& Self() {
  static const Token token = ProcessToken();
  return token;
}

// "BUILTIN\Users" when Windows knows the account, else the well-known name
// or the SID.
std::string AccountName(const std::string& sid) {
  if (sid.empty()) return "nobody";
  PSID binary = nullptr;
  std::wstring wide = WideOrEmpty(sid);
  std::string name = WellKnownName(sid);
  if (!wide.empty() && ::ConvertStringSidToSidW(wide.c_str(), &binary)) {
    wchar_t account[256], domain[256];
    DWORD accountSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, binary, account, &accountSize, domain, &domainSize, &use)) {
      std::string found = NarrowText(account);
      if (domainSize > 0 && domain[0] != L'\0') found = NarrowText(domain) + "\\" + found;
      name = found == name ? found : Format("%s (%s)", found, sid);
    }
    ::LocalFree(binary);
  }
  return name;
}

// Why the object could be changed by someone else, or empty.
Result<std::string> Why(const std::string& path, void* handle) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const SECURITY_INFORMATION asked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD rc;
  if (handle != nullptr) {
    rc = ::GetSecurityInfo(static_cast<HANDLE>(handle), SE_FILE_OBJECT, asked, nullptr, nullptr, nullptr, nullptr, &sd);
  } else {
    auto wide = WidePath(path);
    if (!wide) return std::unexpected(wide.error());
    rc = ::GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT, asked, nullptr, nullptr, nullptr, nullptr, &sd);
  }
  if (rc != ERROR_SUCCESS) return std::unexpected(WindowsError("read the access rights of", path, rc));
  auto parsed = ParseSecurityDescriptor(
      std::span(static_cast<const uint8_t*>(sd), static_cast<size_t>(::GetSecurityDescriptorLength(sd))));
  ::LocalFree(sd);
  if (!parsed) return std::unexpected(Error(path + ": " + parsed.error().Message()));
  auto untrusted = FindUntrusted(*parsed, Self().account);
  if (!untrusted) return std::string();
  if (untrusted->why == Untrusted::Why::kOwner) {
    return Format("is owned by %s, not by Administrators, SYSTEM or TrustedInstaller", AccountName(untrusted->sid));
  }
  return Format("may be changed by %s", AccountName(untrusted->sid));
}

std::unexpected<Error> Refuse(std::string message) { return std::unexpected(Error(std::move(message), EPERM)); }

}  // namespace

bool RunsAsAdministrator() { return Self().elevated; }

Status CheckRights(const std::string& path, void* handle, std::string_view what) {
  auto why = Why(path, handle);
  if (!why) return std::unexpected(why.error());
  if (why->empty()) return {};
  // Quoted as Windows shows paths, its backslashes single.
  return Refuse(Format("%s \"%s\" %s; %s", what, path, *why, kOnlyAdministrators));
}

Status CheckFolderOf(const std::string& path, std::string_view what) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {};  // the current folder: the service's own, or the operator's
  std::string folder = path.substr(0, cut);
  if (folder.empty() || folder.back() == ':') folder += '\\';
  auto why = Why(folder, nullptr);
  if (!why) return std::unexpected(why.error());
  if (why->empty()) return {};
  return Refuse(Format("%s \"%s\" lies in folder \"%s\", which %s; %s", what, path, folder, *why, kOnlyAdministrators));
}

}  // namespace vostrel::common
