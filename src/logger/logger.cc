#include "logger/logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/format.h"
#include "common/output.h"

namespace vostrel::logger {
namespace {

constexpr std::string_view kMessageBase = "vostrel";
constexpr std::string_view kDataBase = "tovradata";

// Creates the directory and every missing parent with rwxr-xr-x.
common::Status MakeDirs(const std::string& path) {
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    std::string part = path.substr(0, pos);
    if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0) {
      int err = errno;
      struct stat st;
      if (err != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::unexpected(common::Error::FromErrno("mkdir", part, err));
      }
    }
    if (pos == std::string::npos) return {};
  }
}

// One write call for the whole line in the normal case; a short write (a
// full disk) is completed or reported.
bool WriteAll(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

void Report(std::string text) {
  text.push_back('\n');
  common::WriteStdout(text);
}

}  // namespace

std::chrono::nanoseconds Logger::KeepTimeFor(int64_t keepdays) {
  int64_t days = std::clamp<int64_t>(keepdays, 1, 730) + 1;
  return std::chrono::hours(24 * days);
}

Logger::Logger(std::string dir, bool daemon, int64_t keepdays, Clock now)
    : daemon_(daemon), dir_(std::move(dir)), keepTime_(KeepTimeFor(keepdays)), now_(std::move(now)) {
  last_ = common::LocalFields(now_());
}

Logger::~Logger() {
  closeFile(msg_);
  closeFile(data_);
}

common::Result<std::unique_ptr<Logger>> Logger::New(std::string dir, bool daemon, int64_t keepdays, Clock now) {
  if (daemon && dir.empty()) {
    Report("INFO Path to log directory is not defined. Use default ../log");
    dir = "../log";
  }
  std::unique_ptr<Logger> logger(new Logger(dir, daemon, keepdays, std::move(now)));
  if (!daemon) return logger;

  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return std::unexpected(
          common::Errorf("failed check log directory %s: %w", dir, common::Error::FromErrno("stat", dir, errno)));
    }
    Report("INFO Log directory " + dir + " not found! Try create this one.");
    if (auto made = MakeDirs(dir); !made) {
      return std::unexpected(common::Errorf("failed create log directory %s: %w", dir, made.error()));
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(common::Errorf("log directory %s isn't directory", dir));
  }
  return logger;
}

void Logger::Message(std::string_view text) { write(msg_, kMessageBase, text); }

void Logger::Data(std::string_view text) { write(data_, kDataBase, text); }

void Logger::Close() {
  std::lock_guard lock(mu_);
  closeFile(msg_);
  closeFile(data_);
}

const std::string& Logger::stamp(common::SystemTime t, std::tm& fields, bool& newSecond) {
  int64_t second = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  newSecond = second != stampSecond_;
  if (newSecond) {
    stampSecond_ = second;
    stampFields_ = common::LocalFields(t);
    stamp_ = common::FormatStamp(stampFields_);
  }
  fields = stampFields_;
  return stamp_;
}

void Logger::write(int& slot, std::string_view base, std::string_view text) {
  std::lock_guard lock(mu_);
  std::tm fields;
  bool newSecond = false;
  const std::string& when = stamp(now_(), fields, newSecond);
  std::string line;
  line.reserve(when.size() + text.size() + 3);
  line.append(when).push_back(' ');
  line.append(text);

  if (!daemon_) {
    line.push_back('\n');
    common::WriteStdout(line);
    return;
  }

  if (fields.tm_yday != last_.tm_yday || fields.tm_year != last_.tm_year) rotate();
  last_ = fields;
  // Looked at once a second, not at every line: one fstat per log.
  if (newSecond) {
    dropUnlinked(msg_);
    dropUnlinked(data_);
  }

  std::string name = std::string(base) + ".log";
  if (slot < 0) {
    slot = ::open(Join(dir_, name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (slot < 0) {
      int err = errno;
      Report(line);
      Report(when + " ERROR Failed open logfile " + name + " " + common::ErrnoText(err));
      return;
    }
  }
  line.append("\r\n");
  int err = 0;
  if (!WriteAll(slot, line, err)) {
    line.resize(line.size() - 2);
    Report(line);
    Report(when + " ERROR Failed write to " + name + " " + common::ErrnoText(err));
  }
}

void Logger::rotate() {
  std::string suffix(".");
  suffix.append(common::FormatDay(last_)).append(".log");
  closeFile(msg_);
  closeFile(data_);
  for (std::string_view base : {kMessageBase, kDataBase}) {
    std::string current = Join(dir_, std::string(base) + ".log");
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) continue;
    if (::rename(current.c_str(), Join(dir_, std::string(base) + suffix).c_str()) != 0) {
      Report("ERROR Failed move logfile " + current + " " + common::ErrnoText(errno));
    }
  }
  removeOld();
}

void Logger::removeOld() {
  DIR* d = ::opendir(dir_.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with("vostrel.2") || name.starts_with("tovradata.2")) names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());

  auto limit = now_() - keepTime_;
  for (const std::string& name : names) {
    std::string path = Join(dir_, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified >= limit) continue;
    Report("INFO Delete old logfile " + name);
    if (::unlink(path.c_str()) != 0) {
      Report("ERROR Failed delete archived log-file " + name + " " + common::ErrnoText(errno));
    }
  }
}

void Logger::dropUnlinked(int& slot) {
  struct stat st;
  if (slot >= 0 && ::fstat(slot, &st) == 0 && st.st_nlink == 0) closeFile(slot);
}

void Logger::closeFile(int& slot) {
  if (slot >= 0) ::close(slot);
  slot = -1;
}

}  // namespace vostrel::logger
