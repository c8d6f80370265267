// A test program for the Windows bindings, cross-compiled and run under
// wine: the service wrapper, the performance-counter binding, the creation
// time of files and the event-log channel test; and a control code sent to a
// service. Prints one line per finding
// and ends with code 0 when every finding is as expected.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check/file_info.h"
#include "cmd/service.h"
#include "common/utf16.h"
#include "winapi/eventreader.h"
#include "winapi/perfquery.h"

namespace {

using namespace vostrel;

int failures = 0;

void Expect(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

int IsServiceMode() {
  auto start = std::chrono::steady_clock::now();
  bool service = cmd::IsService();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  Expect(!service, "a console start is not a service");
  // The dispatcher would take 10 s to give up; a bound that holds when busy.
  Expect(ms < 8000, "isService answers at once (" + std::to_string(ms) + " ms)");
  return failures;
}

int ServiceMode(const std::string& mode, const std::string& statusFile) {
  if (!cmd::IsService()) {
    std::printf("FAILED not started by the service manager\n");
    return 3;
  }
  auto record = [&](const std::string& line) { std::ofstream(statusFile, std::ios::app) << line << "\n"; };
  cmd::RunService(
      cmd::Args({mode}), common::SystemClock(),
      [&](std::stop_token stop, const cmd::Args&, bool daemon, cmd::ReloadRequests*, std::function<void()> started) {
        record(std::string("run daemon=") + (daemon ? "true" : "false"));
        // As a configuration that cannot run: ended before any check started.
        if (mode == "exit2") return 2;
        started();
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait(lock, stop, [] { return false; });
        record("run stopped");
        return 0;
      },
      [&](const cmd::ServiceStatus& s) {
        record("status " + std::to_string(static_cast<int>(s.state)) + " accepts " + std::to_string(s.accepts));
      });
  return 0;
}

int PdhMode() {
  const std::vector<std::string> paths = {"\\Processor(_Total)\\% Processor Time", "\\System\\System Up Time"};
  auto q = winapi::OpenPerfQuery(paths);
  Expect(q.has_value(), "OpenPerfQuery with two counters" + (q ? std::string() : ": " + q.error().Message()));
  if (q) {
    auto first = q->Collect();
    Expect(!first.has_value(), "first Collect");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto second = q->Collect();
    Expect(!second.has_value(), "second Collect" + (second ? ": " + second->Error() : std::string()));
    for (size_t i = 0; i < paths.size(); ++i) {
      auto v = q->Value(i);
      Expect(v.has_value(), "a value of " + paths[i] + (v ? "" : ": " + v.error().Error()));
    }
    q->Close();
    q->Close();
  }
  auto bogus = winapi::OpenPerfQuery({"\\No Such Object\\No Counter"});
  Expect(!bogus.has_value(), "a bogus counter is refused");
  if (!bogus) {
    std::printf("   bogus: %s\n", bogus.error().Message().c_str());
    Expect(bogus.error().Message() == "counter \"\\\\No Such Object\\\\No Counter\": PDH error 0xC0000BB9" ||
               bogus.error().Message().starts_with("counter \"\\\\No Such Object\\\\No Counter\": PDH 0xC0000BB"),
           "the refusal names the path and the status");
  }
  auto exists = winapi::CounterExists("\\System\\System Up Time");
  Expect(!exists.has_value(), "CounterExists for a real counter");
  return failures;
}

int FileMode(const std::string& dir) {
  std::string path = dir + "\\created.log";
  std::ofstream(path, std::ios::binary) << "one\n";
  auto first = check::StatFile(path);
  Expect(first && first->exists && first->regular && first->size == 4, "StatFile of a new file");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ofstream(path, std::ios::app | std::ios::binary) << "two\n";
  auto grown = check::StatFile(path);
  Expect(grown && grown->size == 8, "StatFile of a grown file");
  // The identity decides, not the creation time: wine takes that from the
  // Linux file's status-change time, which moves as the file grows.
  Expect(grown && grown->creation.Same(first->creation), "a grown file is the same file");
  std::printf("   creation time %s, then %s\n", check::FormatLocalTime(first->creation.time).c_str(),
              grown ? check::FormatLocalTime(grown->creation.time).c_str() : "-");
  // Renamed away and created anew, as a rotation does (the old one still
  // there, so its file index cannot be handed to the new one).
  std::rename(path.c_str(), (path + ".1").c_str());
  std::ofstream(path) << "new\n";
  auto replaced = check::StatFile(path);
  Expect(replaced && !replaced->creation.Same(first->creation),
         "a file created in place of a renamed one is another file");
  std::remove(path.c_str());
  std::remove((path + ".1").c_str());
  auto missing = check::StatFile(dir + "\\missing.log");
  Expect(missing && !missing->exists, "a missing file");
  auto directory = check::StatFile(dir);
  Expect(directory && directory->exists && !directory->regular, "a directory is no regular file");
  return failures;
}

int EvtMode() {
  auto exists = winapi::ChannelExists("Application");
  std::printf("   ChannelExists(Application): %s\n", exists ? exists->Message().c_str() : "exists");
  auto missing = winapi::ChannelExists("No Such Channel");
  Expect(missing.has_value() && missing->Message().starts_with("EvtQuery No Such Channel: "),
         "an unknown channel is refused" + (missing ? ": " + missing->Message() : std::string()));
  return failures;
}

// Sends a control code to a service, as "sc control NAME CODE" would on
// Windows (wine's sc has no "control").
int ControlMode(const std::string& name, const std::string& code) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  Expect(manager != nullptr, "OpenSCManager");
  if (manager == nullptr) return failures;
  std::wstring wide(name.begin(), name.end());
  SC_HANDLE service = OpenServiceW(manager, wide.c_str(), SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL);
  Expect(service != nullptr, "OpenService " + name);
  if (service != nullptr) {
    SERVICE_STATUS status{};
    BOOL sent = ControlService(service, static_cast<DWORD>(std::stoul(code)), &status);
    Expect(sent != FALSE,
           "ControlService " + name + " " + code + (sent ? std::string() : " error " + std::to_string(GetLastError())));
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(common::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(argv[i]))));
  }
  std::string mode = args.empty() ? "" : args[0];
  if (mode == "isservice") return IsServiceMode();
  if (mode == "service" && args.size() == 3) return ServiceMode(args[1], args[2]);
  if (mode == "pdh") return PdhMode();
  if (mode == "file" && args.size() == 2) return FileMode(args[1]);
  if (mode == "evt") return EvtMode();
  if (mode == "control" && args.size() == 3) return ControlMode(args[1], args[2]);
  std::printf("usage: wintest isservice | service wait|exit2 STATUSFILE | pdh | file DIR | evt | control NAME CODE\n");
  return 2;
}
