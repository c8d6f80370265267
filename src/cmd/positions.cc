/*
 * Opens the store of reading positions and saves it from a background thread. OpenPositions hands
 * out the store or null, and PositionWriter accepts that null, then starting no thread and writing
 * nothing. Otherwise its thread flushes until it is asked to stop, and the destructor flushes once
 * more, so store, log and clock must all outlive the writer.
 */
#include "cmd/positions.h"

#include "common/format.h"
#include "common/os/directory.h"
#include "common/os/file.h"

namespace vostrel::cmd {

std::unique_ptr<check::PositionStore> OpenPositions(const config::Common& common, bool trial, logger::Logger& log) {
  const std::string& dir = common.StateDir;
  if (dir.empty()) return nullptr;
  auto refuse = [&](const common::Error& why) {
    log.Message(
        common::Format("WARN Main State directory %s not used: %s. Log-file and event-log checks start at "
                       "the end.",
                       dir, why));
    return nullptr;
  };
  if (trial) {
    // In a trial a missing directory gives null without a warning, as nothing is there to read.
    if (!common::PathExists(dir)) return nullptr;
  } else if (auto made = common::MakeDirectories(dir, 0700); !made) {
    return refuse(made.error());
  }
  // A privileged agent takes positions only from where root alone writes:
  // another user's files there could point its reading anywhere in a file.
  // Every read, write and rename goes through the directory as checked.
  auto opened = common::Directory::Open(dir, "state directory");
  if (!opened) return refuse(opened.error());
  if (!trial) {
    if (auto writable = common::CheckWritable(dir); !writable) return refuse(writable.error());
    auto locked = opened->TryLock();
    if (!locked) return refuse(locked.error());
    // The outer result tells whether locking worked at all, the inner one whether this agent got
    // the lock.
    if (!*locked) return refuse(common::Error("it is in use by another agent"));
  }
  log.Message(common::Format("INFO Main Reading positions are kept in %s%s", dir,
                             trial ? " (a trial reads them, and writes none)" : ""));
  return std::make_unique<check::PositionStore>(std::move(*opened), !trial);
}

PositionWriter::PositionWriter(check::PositionStore* store, common::MessageSink& log, common::Clock& clock)
    : store_(store), log_(log) {
  if (store_ == nullptr) return;
  thread_ = std::jthread([this, &clock](std::stop_token stop) {
    store_->FlushWhileRunning(stop, clock, [this](const common::Status& done) { Report(done); });
  });
}

PositionWriter::~PositionWriter() {
  if (store_ == nullptr) return;
  thread_.request_stop();
  // The join comes before the last flush because Report uses failing_ without a lock: only one
  // thread at a time may call it.
  thread_.join();
  common::Status done = store_->Flush();
  // A last flush that succeeds is reported only after a failure, so an ordinary stop logs nothing
  // here.
  if (!done || failing_) Report(done);
}

// A success logs "saved again" unconditionally, so it may be passed only while failing_ is set.
void PositionWriter::Report(const common::Status& done) {
  if (!done) {
    if (!failing_) {
      log_.Message(
          common::Format("WARN Main Failed save reading positions in %s. %s The saved positions were "
                         "removed: a start before the next save begins log-file and event-log checks at "
                         "the end.",
                         store_->directory(), done.error()));
    }
    failing_ = true;
    return;
  }
  failing_ = false;
  log_.Message(common::Format("INFO Main Reading positions are saved again in %s.", store_->directory()));
}

}  // namespace vostrel::cmd
