// Commands on Windows: CreateProcessW with only the standard handles
// inherited, the process and everything it starts in a job object that is
// killed at the time limit and at a stop, and both output pipes read with
// overlapped I/O from one wait loop.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/os/command_line.h"
#include "common/os/output_lines.h"
#include "common/os/running_command.h"
#include "common/os/subprocess.h"
#include "common/os/unique_handle.h"
#include "common/os/win32.h"
#include "common/text.h"
#include "common/utf16.h"

namespace vostrel::common {
namespace {

struct HandleTraits {
  using Type = HANDLE;
  static constexpr HANDLE kEmpty = nullptr;
  static void Close(HANDLE h) { CloseHandle(h); }
};

// Takes INVALID_HANDLE_VALUE, which some calls return on failure, as none.
class Handle : public UniqueHandle<HandleTraits> {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
};

std::wstring Environment(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

std::vector<std::wstring> Split(const std::wstring& list) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring part = list.substr(start, end - start);
    part.erase(std::remove(part.begin(), part.end(), L'"'), part.end());
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

bool IsFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HasExtension(const std::wstring& path) {
  size_t dot = path.rfind(L'.');
  size_t sep = path.find_last_of(L"\\/");
  return dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep);
}

// The file a program name means: as given when it names a directory, else
// in each directory of PATH; without an extension, with each of PATHEXT.
std::optional<std::wstring> FindProgram(const std::wstring& name) {
  std::wstring pathext = Environment(L"PATHEXT");
  std::vector<std::wstring> extensions = Split(pathext.empty() ? L".COM;.EXE;.BAT;.CMD" : pathext);
  auto tryBase = [&](const std::wstring& base) -> std::optional<std::wstring> {
    if (HasExtension(base) && IsFile(base)) return base;
    for (const std::wstring& ext : extensions) {
      if (IsFile(base + ext)) return base + ext;
    }
    return std::nullopt;
  };
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return tryBase(name);
  for (const std::wstring& dir : Split(Environment(L"PATH"))) {
    std::wstring base = dir;
    if (base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
    if (auto found = tryBase(base + name)) return found;
  }
  return std::nullopt;
}

bool EndsWithNoCase(const std::wstring& text, const wchar_t* suffix) {
  size_t n = wcslen(suffix);
  return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The program to start and its command line. Batch files run through
// cmd.exe /c, with every argument quoted so that & | < > stay text.
struct Launch {
  std::wstring application;
  std::wstring commandLine;
};

Result<Launch> PrepareLaunch(const std::vector<std::string>& argv) {
  auto program = FindProgram(WideOrEmpty(argv[0]));
  if (!program) return std::unexpected(WindowsError("start", Excerpt(argv[0]), ERROR_FILE_NOT_FOUND));
  Launch launch;
  bool batch = EndsWithNoCase(*program, L".bat") || EndsWithNoCase(*program, L".cmd");
  std::vector<std::string> words = argv;
  words[0] = NarrowText(*program);
  std::wstring line = WideOrEmpty(JoinCommandLine(words, batch));
  if (batch) {
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    launch.application = std::wstring(system, n) + L"\\cmd.exe";
    launch.commandLine = L"cmd.exe /d /s /c \"" + line + L"\"";
  } else {
    launch.application = *program;
    launch.commandLine = line;
  }
  return launch;
}

// The read end of a pipe for overlapped reads, and the write end that the
// child inherits. Anonymous pipes cannot be read with a time limit.
Status MakePipe(Handle& readEnd, Handle& writeEnd) {
  static std::atomic<uint64_t> serial{0};
  std::wstring name =
      L"\\\\.\\pipe\\vostrel-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial.fetch_add(1));
  readEnd =
      Handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
  if (!readEnd) return std::unexpected(WindowsError("pipe", "", GetLastError()));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  writeEnd = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!writeEnd) return std::unexpected(WindowsError("pipe", "", GetLastError()));
  return {};
}

// One output stream of the command with its overlapped read.
class Stream {
 public:
  Stream(Handle pipe, bool isStderr)
      : pipe_(std::move(pipe)), lines_(isStderr), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped_.hEvent = event_.get();
  }
  ~Stream() { Cancel(); }

  bool open() const { return open_; }
  HANDLE event() const { return event_.get(); }

  // Starts reads until one is pending; hands on what arrives at once.
  void Start(const LineHandler& onLine, CommandOutcome& outcome) {
    while (open_ && !pending_) {
      std::span<char> space = lines_.Space();
      target_ = space;
      ResetEvent(event_.get());
      DWORD n = 0;
      if (ReadFile(pipe_.get(), target_.data(), static_cast<DWORD>(target_.size()), &n, &overlapped_)) {
        // Done at once; the event is set too, so take it through the result.
        if (!GetOverlappedResult(pipe_.get(), &overlapped_, &n, FALSE)) return End(onLine, outcome);
        lines_.Commit(n, onLine, outcome);
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
        return;
      }
      End(onLine, outcome);
    }
  }

  // The pending read has completed: its bytes, then the next read.
  void Complete(const LineHandler& onLine, CommandOutcome& outcome) {
    DWORD n = 0;
    pending_ = false;
    if (!GetOverlappedResult(pipe_.get(), &overlapped_, &n, FALSE)) return End(onLine, outcome);
    lines_.Commit(n, onLine, outcome);
    Start(onLine, outcome);
  }

  // Gives up a pending read; the buffer must not be written after this.
  void Cancel() {
    if (pending_) {
      CancelIoEx(pipe_.get(), &overlapped_);
      DWORD n = 0;
      GetOverlappedResult(pipe_.get(), &overlapped_, &n, TRUE);
      pending_ = false;
    }
    open_ = false;
  }

 private:
  void End(const LineHandler& onLine, CommandOutcome& outcome) {
    lines_.Finish(onLine, outcome);
    open_ = false;
  }

  Handle pipe_;
  OutputLines lines_;
  Handle event_;
  OVERLAPPED overlapped_{};
  std::span<char> target_;
  bool open_ = true;
  bool pending_ = false;
};

// Starts a process suspended, and resumes it once it is in the job.
struct StartedProcess {
  Handle job;
  Handle process;
};

// Only the three standard handles reach the child, whatever else is
// inheritable at this moment in other threads.
Result<StartedProcess> StartInJob(const Launch& launch, const std::string& program, HANDLE input, HANDLE output,
                                  HANDLE error) {
  StartedProcess started;
  // Killing the job ends the command and everything it started.
  started.job = Handle(CreateJobObjectW(nullptr, nullptr));
  if (!started.job) return std::unexpected(WindowsError("job", "", GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(started.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  HANDLE inherited[3] = {input, output, error};
  SIZE_T attributeSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  std::vector<char> attributeBuffer(attributeSize);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) {
    return std::unexpected(WindowsError("start", program, GetLastError()));
  }
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                            nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  std::wstring commandLine = launch.commandLine;
  BOOL created = CreateProcessW(launch.application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                &startup.StartupInfo, &info);
  DWORD startError = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!created) return std::unexpected(WindowsError("start", program, startError));
  started.process = Handle(info.hProcess);
  Handle thread(info.hThread);
  if (!AssignProcessToJobObject(started.job.get(), started.process.get())) {
    DWORD err = GetLastError();
    TerminateProcess(started.process.get(), 1);
    return std::unexpected(WindowsError("start", program, err));
  }
  ResumeThread(thread.get());
  return started;
}

}  // namespace

struct RunningCommand::Handles {
  std::string program;
  StartedProcess started;
  Handle wake;
  // Not moved once a read is pending: the system writes into them.
  std::array<std::unique_ptr<Stream>, 2> streams;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  bool killed = false;
  bool exited = false;
};

RunningCommand::RunningCommand(std::stop_token stop, CommandDeadline& deadline)
    : stop_(stop), deadline_(deadline), handles_(std::make_unique<Handles>()) {}

RunningCommand::~RunningCommand() = default;

Status RunningCommand::Start(const std::vector<std::string>& argv) {
  Handles& h = *handles_;
  h.program = Excerpt(argv[0]);
  auto launch = PrepareLaunch(argv);
  if (!launch) return std::unexpected(launch.error());
  Handle outRead, outWrite, errRead, errWrite;
  if (auto made = MakePipe(outRead, outWrite); !made) return made;
  if (auto made = MakePipe(errRead, errWrite); !made) return made;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle nul(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nul) return std::unexpected(WindowsError("open", "NUL", GetLastError()));
  auto started = StartInJob(*launch, h.program, nul.get(), outWrite.get(), errWrite.get());
  if (!started) return std::unexpected(started.error());
  h.started = std::move(*started);
  h.wake = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  h.onStop.emplace(stop_, [&h] { SetEvent(h.wake.get()); });
  h.streams[0] = std::make_unique<Stream>(std::move(outRead), false);
  h.streams[1] = std::make_unique<Stream>(std::move(errRead), true);
  return {};
}

void RunningCommand::Kill() {
  Handles& h = *handles_;
  if (!h.killed) TerminateJobObject(h.started.job.get(), 1);
  h.killed = true;
}

void RunningCommand::ReadOutput(const LineHandler& onLine) {
  Handles& h = *handles_;
  for (auto& s : h.streams) s->Start(onLine, outcome_);
  while (h.streams[0]->open() || h.streams[1]->open()) {
    if (!KeepReading()) break;
    HANDLE waits[4];
    int index[2] = {-1, -1};
    DWORD n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!h.streams[i]->open()) continue;
      index[i] = static_cast<int>(n);
      waits[n++] = h.streams[i]->event();
    }
    waits[n++] = h.wake.get();
    DWORD ready = WaitForMultipleObjects(n, waits, FALSE, static_cast<DWORD>(deadline_.WaitBudget().count()));
    for (int i = 0; i < 2; ++i) {
      if (index[i] >= 0 && ready == WAIT_OBJECT_0 + static_cast<DWORD>(index[i])) {
        h.streams[i]->Complete(onLine, outcome_);
      }
    }
  }
  for (auto& s : h.streams) s->Cancel();
}

bool RunningCommand::AwaitEnd() {
  Handles& h = *handles_;
  while (!h.exited && !h.killed) {
    HANDLE waits[2] = {h.started.process.get(), h.wake.get()};
    DWORD ready = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(deadline_.WaitBudget().count()));
    if (ready == WAIT_OBJECT_0) {
      h.exited = true;
    } else {
      KillWhenDue();
    }
  }
  if (h.exited) return true;
  DWORD limit = outcome_.stopped ? static_cast<DWORD>(kStuckProcessLimitMs) : INFINITE;
  return WaitForSingleObject(h.started.process.get(), limit) == WAIT_OBJECT_0;
}

void RunningCommand::Finish() {
  Handles& h = *handles_;
  DWORD code = 0;
  if (!GetExitCodeProcess(h.started.process.get(), &code)) {
    outcome_.waitError = WindowsError("wait", h.program, GetLastError());
    return;
  }
  outcome_.exitCode = h.killed ? -1 : static_cast<int>(code);
}

}  // namespace vostrel::common
