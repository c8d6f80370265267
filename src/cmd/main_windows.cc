// Windows hands the arguments over as UTF-16; the agent works in UTF-8, and
// so does the console it writes to.
#include <windows.h>

#include <string>
#include <vector>

#include "cmd/entry.h"
#include "common/utf16.h"

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(vostrel::common::ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  return vostrel::cmd::AgentMain(std::move(args));
}
