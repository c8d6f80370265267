// The message log and the data log of the agent.
//
// In console mode every line of both logs goes to the standard output. In
// daemon mode each log is a file in the log directory (vostrel.log and
// tovradata.log), renewed at the first write after a change of the local
// calendar day; archives older than the retention period are deleted.
//
// Thread-safe: one mutex covers both logs for each whole write, so lines
// never interleave and both logs rotate as one. The Logger's own troubles go
// to the standard output, never into a log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/localtime.h"
#include "common/message_sink.h"
#include "common/os/clock.h"
#include "common/os/file.h"

namespace vostrel::logger {

// Fails where a run in daemon mode would on what is there, and creates and
// writes nothing: a directory that cannot be created, something else in its
// place, a directory that cannot be written (a read-only file system) or
// that every user may write (for a privileged agent), log files that are
// links or cannot be written, a lock file that the run would refuse.
common::Status CheckDirectory(const std::string& dir);

// The longest message line written; a longer one is cut with a marker
// saying how many bytes were left out. Room for the members of the largest
// multi-check (1024 parameter numbers) in its "Running with" line.
inline constexpr size_t kMessageLineLimit = 64 * 1024;

class Logger final : public common::MessageSink {
 public:
  // Creates the logger. In daemon mode the directory (default "../log" when
  // empty) is created with its parents when missing; no file is opened yet.
  // Every time reading comes from `clock`.
  static common::Result<std::unique_ptr<Logger>> New(std::string dir, bool daemon, int64_t keepdays,
                                                     common::Clock& clock);

  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes one line (at most kMessageLineLimit bytes of it) to the message
  // log; when this returns the line is in the file (daemon mode) or on the
  // standard output.
  void Message(std::string_view text) override;
  // Every message line from now on is also given to `copy` (it picks what
  // it keeps); set before the logger is shared. Null: none.
  void CopyMessagesTo(common::MessageSink* copy) { copy_ = copy; }

  // Writes one line to the data log; returns the time it is stamped with,
  // in Unix seconds.
  int64_t Data(std::string_view text);

  // Closes both files. The logger stays usable: a later write reopens them.
  void Close();

  // Lines every new message log begins with (daemon mode), after a change
  // of day: what an operator needs at hand to read the lines that follow,
  // such as which checks each multi-check runs.
  void SetHeader(std::vector<std::string> lines);

  // Daemon mode, at start: the logs and archives of the agent's names are
  // narrowed to rw-r-----, a current log last written on an earlier day is
  // archived under that day first, so one archive never holds several days,
  // and archives past the retention are deleted. Call only while holding
  // the directory's lock: another agent's current logs are never touched.
  void ArchiveEarlierDays();

  // How long archives are kept: (keepdays limited to 1..730) + 1 days.
  std::chrono::nanoseconds keepTime() const { return keepTime_; }
  static std::chrono::nanoseconds KeepTimeFor(int64_t keepdays);

  const std::string& dir() const { return dir_; }

 private:
  Logger(std::string dir, bool daemon, int64_t keepdays, common::Clock& clock);

  // Returns the Unix second the line is stamped with.
  int64_t Write(common::File& slot, std::string_view base, std::string_view text);
  // Appends one finished line (without its CR LF) to the log of the slot,
  // opening the file when needed; a failure goes to the standard output.
  void Append(common::File& slot, std::string_view base, const std::string& when, std::string line);
  void Rotate();
  // Logs and archives of the agent's names made readable to more than the
  // agent and its log readers by an earlier version are narrowed.
  void NarrowExisting();
  void RemoveOld();
  // The time stamp of t, formatted again only when the second changes;
  // `newSecond` tells whether it did.
  const std::string& Stamp(common::SystemTime t, std::tm& fields, bool& newSecond);
  // Closes a current file that was deleted or renamed away under us, so the
  // next line opens the file again instead of vanishing into it.
  void DropUnlinked(common::File& slot);

  std::mutex mu_;
  const bool daemon_;
  std::string dir_;
  const std::chrono::nanoseconds keepTime_;
  common::Clock& clock_;
  std::tm last_{};     // local fields of the previous write (daemon mode)
  common::File msg_;   // the message log, closed until the first line
  common::File data_;  // the data log, likewise
  std::vector<std::string> header_;
  common::MessageSink* copy_ = nullptr;
  bool headerDue_ = false;  // a rotation made a new message log
  int64_t stampSecond_ = INT64_MIN;
  std::tm stampFields_{};
  std::string stamp_;
};

}  // namespace vostrel::logger
