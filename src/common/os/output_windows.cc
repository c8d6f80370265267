#include <windows.h>

#include "common/os/output.h"

namespace vostrel::common {

// The bytes as they are: UTF-8 with the line ends the caller chose, no
// text-mode translation by the C runtime.
void WriteStdout(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD want = bytes.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), want, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace vostrel::common
