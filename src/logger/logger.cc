/*
 * Writes stamped message and data lines to two daily files, or to standard output when not run as
 * a daemon. Message and Data both go through Write, which under mu_ stamps the line, rotates when
 * the local day has changed, writes a due header and passes the line to Append. Append opens a
 * file on first need, so closing a slot is all that rotation or a deleted file takes to start a
 * new one. New prepares the directory, while CheckDirectory examines the same conditions
 * beforehand without creating it.
 */
#include "logger/logger.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/format.h"
#include "common/os/output.h"
#include "common/os/trust.h"
#include "common/product.h"
#include "common/text.h"
#include "logger/dir_lock.h"

namespace vostrel::logger {
namespace {

constexpr std::string_view kMessageBase = "vostrel";
constexpr std::string_view kDataBase = "tovradata";

// The system's own words from an error "<op> <path>: <text>" about `path`:
// the messages name the file themselves.
std::string SystemText(const common::Error& e, const std::string& path) {
  const std::string& m = e.Message();
  // For path "/l/a.log", "open /l/a.log: no space" becomes "no space"; the 2 skips the colon and
  // blank. A message without the path is returned whole.
  size_t at = m.find(path + ": ");
  return at == std::string::npos ? m : m.substr(at + path.size() + 2);
}

// Escaped as the message log's lines are: a file name with a line feed
// must not forge a line in the journal.
void PrintOnStdout(std::string_view text) {
  std::string escaped;
  std::string line(common::OneLine(text, escaped));
  line.push_back('\n');
  common::WriteStdout(line);
}

// A privileged agent's logs in a directory that another user may write
// could be swapped, linked or planted under it (a log created ahead of the
// agent would receive root's messages and stay that user's).
common::Status CheckNotShared(const std::string& dir, const common::FileStat& st) {
  // Ownership and mode matter only to a privileged agent; any other passes unchecked.
  if (!common::RunsAsAdministrator()) return {};
  if (st.owner != 0) {
    return common::Fail(
        common::Format("log directory %s is owned by user %d, not root", dir, static_cast<int64_t>(st.owner)));
  }
  if ((st.mode & 002) != 0) return common::Fail(common::Format("log directory %s is writable by every user", dir));
  if ((st.mode & 020) != 0) return common::Fail(common::Format("log directory %s is writable by its group", dir));
  return {};
}

// Makes sure the log directory is there: creates it with its parents when
// missing, fails when something else is in its place.
common::Status PrepareDirectory(const std::string& dir) {
  auto st = common::StatPath(dir);
  if (!st) return std::unexpected(common::FormatError("failed check log directory %s: %s", dir, st.error()));
  if (!st->exists) {
    PrintOnStdout("INFO Log directory " + dir + " not found! Try create this one.");
    if (auto made = common::MakeDirectories(dir); !made) {
      return std::unexpected(common::FormatError("failed create log directory %s: %s", dir, made.error()));
    }
  } else if (!st->directory) {
    return std::unexpected(common::FormatError("log directory %s isn't directory", dir));
  } else if (auto safe = CheckNotShared(dir, *st); !safe) {
    return safe;
  }
  return {};
}

// The agent's current logs and their archives ("vostrel.2026-12-15.log").
bool IsLogName(std::string_view name) {
  if (!name.ends_with(".log")) return false;
  for (std::string_view base : {kMessageBase, kDataBase}) {
    // With the ending already checked, a length of base plus 4 can only be the current log, as
    // "vostrel.log" is 7 + 4 characters. The ".2" admits archives by the first digit of their
    // year.
    if (name.starts_with(base) && (name.size() == base.size() + 4 || name.substr(base.size()).starts_with(".2"))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::chrono::nanoseconds Logger::KeepTimeFor(int64_t keepdays) {
  // Out-of-range settings are pulled into 1 to 730, then one day is added: 0 becomes 1 and keeps
  // files for 48 hours, 7 keeps them for 192.
  int64_t days = std::clamp<int64_t>(keepdays, 1, 730) + 1;
  return std::chrono::hours(24 * days);
}

Logger::Logger(std::string dir, bool daemon, int64_t keepdays, common::Clock& clock)
    : daemon_(daemon), dir_(std::move(dir)), keepTime_(KeepTimeFor(keepdays)), clock_(clock) {
  // The day of construction is the base for Write's day comparison, so the first line does not
  // rotate unless midnight has passed since.
  last_ = common::LocalFields(clock_.Wall());
}

Logger::~Logger() = default;

common::Result<std::unique_ptr<Logger>> Logger::New(std::string dir, bool daemon, int64_t keepdays,
                                                    common::Clock& clock) {
  if (daemon && dir.empty()) {
    PrintOnStdout("INFO Path to log directory is not defined. Use default ../log");
    dir = common::kDefaultLogDir;
  }
  // `dir` is copied, not moved, because PrepareDirectory still reads it below.
  std::unique_ptr<Logger> logger(new Logger(dir, daemon, keepdays, clock));
  // Without daemon mode the directory is never touched: Write returns after printing and
  // ArchiveEarlierDays does nothing.
  if (!daemon) return logger;
  if (auto ready = PrepareDirectory(dir); !ready) return std::unexpected(ready.error());
  return logger;
}

// Tells whether a run could log to `dir`: a missing directory needs a writable existing ancestor,
// and an existing one must pass the ownership test and hold only usable log and lock files.
common::Status CheckDirectory(const std::string& dir) {
  auto st = common::StatPath(dir);
  if (!st) return std::unexpected(common::FormatError("failed check log directory %s: %s", dir, st.error()));
  if (!st->exists) {
    // Created with its parents by the run: the nearest existing one must
    // take a new directory.
    for (std::string parent = dir;;) {
      // Trailing separators go first, or "/a/b/" would give "/a/b", the directory itself, as its
      // parent. One character is always left, so "/" survives.
      while (parent.size() > 1 && common::PathSeparators().find(parent.back()) != std::string_view::npos) {
        parent.pop_back();
      }
      size_t cut = parent.find_last_of(common::PathSeparators());
      // "/var/log" goes to "/var" and then, with the cut at 0, to "/". A bare name such as "logs"
      // has the working directory as its parent.
      parent = cut == std::string::npos ? std::string(".") : parent.substr(0, cut == 0 ? 1 : cut);
      // A drive's root is the top: a drive that is not there cannot take a
      // directory, whatever the working directory.
      if (common::IsDriveName(parent)) parent += '\\';
      auto up = common::StatPath(parent);
      if (!up) return std::unexpected(common::FormatError("log directory %s cannot be created: %s", dir, up.error()));
      if (up->exists) {
        if (!up->directory) {
          return common::Fail(common::Format("log directory %s cannot be created: %s isn't directory", dir, parent));
        }
        if (auto writable = common::CheckWritable(parent); !writable) {
          return std::unexpected(common::FormatError("log directory %s cannot be created: %s", dir, writable.error()));
        }
        return {};
      }
      // Nothing lies above these, and "." would yield "." again without end.
      if (cut == std::string::npos || parent == "/" ||
          (parent.size() == 3 && common::IsDriveName(parent.substr(0, 2)))) {
        return common::Fail(common::Format("log directory %s cannot be created: no existing parent", dir));
      }
    }
  }
  if (!st->directory) return common::Fail(common::Format("log directory %s isn't directory", dir));
  if (auto safe = CheckNotShared(dir, *st); !safe) return safe;
  if (auto writable = common::CheckWritable(dir); !writable) {
    return std::unexpected(common::FormatError("log directory %s is not writable: %s", dir, writable.error()));
  }
  for (std::string_view base : {kMessageBase, kDataBase}) {
    std::string path = common::JoinPath(dir, std::string(base) + ".log");
    // A log that is not there yet is fine, since Append opens it when the first line comes.
    if (!common::PathExists(path)) continue;
    auto file = common::StatPath(path);
    if (common::IsSymbolicLink(path) || !file || !file->regular) {
      return common::Fail(common::Format("log file %s isn't regular file", path));
    }
    if (auto writable = common::CheckWritable(path); !writable) return std::unexpected(writable.error());
  }
  std::string lock = common::JoinPath(dir, kLockFileName);
  if (common::PathExists(lock)) {
    auto file = common::StatPath(lock);
    // DirLock rewrites and empties this file, so with a second hard link the content under the
    // other name would be lost.
    if (common::IsSymbolicLink(lock) || !file || !file->regular || file->links != 1) {
      return common::Fail(common::Format("lock file %s isn't regular file of one name", lock));
    }
    if (auto writable = common::CheckWritable(lock); !writable) return std::unexpected(writable.error());
  }
  return {};
}

void Logger::Message(std::string_view text) {
  // Whatever a message quotes (an error that names a configured path, a
  // command's output), its line stays readable and bounded.
  if (text.size() > kMessageLineLimit) {
    const std::string cut = common::Excerpt(text, kMessageLineLimit);
    Write(msg_, kMessageBase, cut);
    // Write has released mu_ by now, so the copy's own Message runs outside this logger's lock. It
    // gets the same shortened text.
    if (copy_ != nullptr) copy_->Message(cut);
    return;
  }
  Write(msg_, kMessageBase, text);
  if (copy_ != nullptr) copy_->Message(text);
}

// Unlike Message, this neither shortens the text nor passes it to copy_. The result is the Unix
// second of the line's stamp.
int64_t Logger::Data(std::string_view text) { return Write(data_, kDataBase, text); }

void Logger::Close() {
  std::lock_guard lock(mu_);
  // Logging may go on afterwards: the next line finds the slot closed and Append opens the file
  // again.
  msg_.Close();
  data_.Close();
}

// Caches the local time and its text for the current second, so that many lines in one second are
// formatted once. Call it with mu_ held; the returned reference is to stamp_, which a later second
// overwrites.
const std::string& Logger::Stamp(common::SystemTime t, std::tm& fields, bool& newSecond) {
  int64_t second = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  // Any difference counts, so a clock set back also refreshes the stamp.
  newSecond = second != stampSecond_;
  if (newSecond) {
    stampSecond_ = second;
    stampFields_ = common::LocalFields(t);
    stamp_ = common::FormatStamp(stampFields_);
  }
  fields = stampFields_;
  return stamp_;
}

int64_t Logger::Write(common::File& slot, std::string_view base, std::string_view text) {
  std::lock_guard lock(mu_);
  std::tm fields;
  bool newSecond = false;
  const std::string& when = Stamp(clock_.Wall(), fields, newSecond);
  std::string escaped;
  text = common::OneLine(text, escaped);
  std::string line;
  // The 3 is the blank after the stamp and the "\r\n" that Append adds.
  line.reserve(when.size() + text.size() + 3);
  line.append(when).push_back(' ');
  line.append(text);

  if (!daemon_) {
    line.push_back('\n');
    common::WriteStdout(line);
    return stampSecond_;
  }

  // The year is compared too, as the same day of two years has the same tm_yday. Rotate must run
  // before last_ is updated, because it names the archives after last_.
  if (fields.tm_yday != last_.tm_yday || fields.tm_year != last_.tm_year) Rotate();
  last_ = fields;
  // Looked at once a second, not at every line: one fstat per log.
  if (newSecond) {
    DropUnlinked(msg_);
    DropUnlinked(data_);
  }
  if (headerDue_) {
    // Cleared before the lines are written, so they go out once per rotation. They precede the
    // pending line even if that one is for the data log.
    headerDue_ = false;
    for (const std::string& text : header_) Append(msg_, kMessageBase, when, when + " " + text);
  }
  Append(slot, base, when, std::move(line));
  return stampSecond_;
}

void Logger::Append(common::File& slot, std::string_view base, const std::string& when, std::string line) {
  std::string name = std::string(base) + ".log";
  if (!slot.IsOpen()) {
    std::string path = common::JoinPath(dir_, name);
    auto opened = common::File::OpenAppend(path);
    if (!opened && (opened.error().Errno() == EMLINK || opened.error().Errno() == EPERM)) {
      // A second name of another file, or another user's file, planted
      // here: it goes, as at a rotation, and the log starts anew without
      // touching that file.
      PrintOnStdout(when + " WARN Replace logfile " + name + ": " + SystemText(opened.error(), path));
      if (auto removed = common::RemoveFile(path); removed) opened = common::File::OpenAppend(path);
    }
    // The line is not lost but printed, with the reason after it. The slot stays closed, so the
    // next line tries to open the file again.
    if (!opened) {
      PrintOnStdout(line);
      PrintOnStdout(when + " ERROR Failed open logfile " + name + " " + SystemText(opened.error(), path));
      return;
    }
    slot = std::move(*opened);
  }
  line.append("\r\n");
  if (auto written = slot.Append(line); !written) {
    // Takes the "\r\n" off again, because PrintOnStdout escapes its text and adds its own line
    // feed.
    line.resize(line.size() - 2);
    PrintOnStdout(line);
    PrintOnStdout(when + " ERROR Failed write to " + name + " " + SystemText(written.error(), slot.path()));
  }
}

void Logger::SetHeader(std::vector<std::string> lines) {
  std::lock_guard lock(mu_);
  // Only stored here; Write puts the lines into the message log once headerDue_ is set, as Rotate
  // does.
  header_ = std::move(lines);
}

// Moves away logs whose last change was on an earlier day, such as those an agent stopped
// yesterday left behind. Rotate covers a change of day while running.
void Logger::ArchiveEarlierDays() {
  if (!daemon_) return;
  std::lock_guard lock(mu_);
  NarrowExisting();
  const std::string today = common::FormatDay(common::LocalFields(clock_.Wall()));
  for (std::string_view base : {kMessageBase, kDataBase}) {
    std::string current = common::JoinPath(dir_, std::string(base) + ".log");
    auto st = common::StatPath(current);
    if (!st || !st->exists || !st->regular) continue;
    // Its last line is as old as its last change.
    const std::string day = common::FormatDay(common::LocalFields(st->modified));
    // Days compare as text, year first, so "2026-12-14" sorts before "2026-12-15". A file dated
    // ahead of the clock is left in place too.
    if (day >= today) continue;
    std::string archive = common::JoinPath(dir_, std::string(base) + "." + day + ".log");
    if (common::PathExists(archive)) {
      // Never overwrite a day's archive: the old lines stay in the current log.
      PrintOnStdout("WARN Archive " + archive + " exists; " + current + " is appended to");
      continue;
    }
    if (auto moved = common::RenameReplacing(current, archive); !moved) {
      PrintOnStdout("ERROR Failed move logfile " + current + " " + SystemText(moved.error(), current));
    }
  }
  RemoveOld();
}

// Ends the day in last_: both logs become archives under that date, and old archives are removed.
// Write calls it with mu_ held.
void Logger::Rotate() {
  std::string suffix(".");
  suffix.append(common::FormatDay(last_)).append(".log");
  // Closed before renaming, since an open handle would follow its file and later lines would land
  // in the archive.
  msg_.Close();
  data_.Close();
  for (std::string_view base : {kMessageBase, kDataBase}) {
    std::string current = common::JoinPath(dir_, std::string(base) + ".log");
    // A log that received no line that day may not exist, which is no error.
    if (!common::PathExists(current)) continue;
    if (auto moved = common::RenameReplacing(current, common::JoinPath(dir_, std::string(base) + suffix)); !moved) {
      PrintOnStdout("ERROR Failed move logfile " + current + " " + SystemText(moved.error(), current));
    }
  }
  RemoveOld();
  headerDue_ = true;
}

void Logger::NarrowExisting() {
  auto listed = common::ListDirectory(dir_);
  if (!listed) return;
  for (const std::string& name : *listed) {
    if (!IsLogName(name)) continue;
    std::string path = common::JoinPath(dir_, name);
    // One failure is reported and the remaining files are still handled.
    if (auto narrowed = common::NarrowLogPermissions(path); !narrowed) {
      PrintOnStdout("WARN Failed narrow the access rights of logfile " + name + " " +
                    SystemText(narrowed.error(), path));
    }
  }
}

void Logger::RemoveOld() {
  auto listed = common::ListDirectory(dir_);
  if (!listed) return;
  std::vector<std::string> names;
  for (std::string& name : *listed) {
    // The digit picks dated archives and leaves out the current "vostrel.log" and "vostrel.lock".
    if (name.starts_with("vostrel.2") || name.starts_with("tovradata.2")) names.push_back(std::move(name));
  }
  // Dated names sort by day, so within each log the oldest goes first.
  std::sort(names.begin(), names.end());

  auto limit = clock_.Wall() - keepTime_;
  for (const std::string& name : names) {
    std::string path = common::JoinPath(dir_, name);
    auto st = common::StatPath(path);
    // Age is taken from the last change, not from the date in the name; a file exactly at the
    // limit is kept.
    if (!st || !st->exists || st->modified >= limit) continue;
    PrintOnStdout("INFO Delete old logfile " + name);
    if (auto removed = common::RemoveFile(path); !removed) {
      PrintOnStdout("ERROR Failed delete archived log-file " + name + " " + SystemText(removed.error(), path));
    }
  }
}

void Logger::DropUnlinked(common::File& slot) {
  // Lines written to a file without a name could not be found again; once the slot is closed,
  // Append creates the log anew.
  if (slot.Deleted()) slot.Close();
}

}  // namespace vostrel::logger
