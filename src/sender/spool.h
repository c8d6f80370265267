// Values kept on disk while the recipient cannot take them, delivered later
// in the order they were measured. The spool is a directory of segment
// files ("segment-<first sequence number>.spool", at most a few MiB each)
// of framed records (spool_record.h) and a small file "delivered" that says
// which values are done with, replaced atomically: every sequence number up
// to one, and the ranges above it done out of order (new values delivered
// while an older backlog waits).
//
// Opening reads what a power cut, a kill or another program left: the
// damaged records and torn tails are counted and the segment is written
// again without them; a segment without our header is set aside
// ("<name>.unreadable"). Memory does not grow with the backlog: one
// segment is read at a time, through a bounded buffer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/os/directory.h"
#include "common/os/file.h"
#include "sender/result.h"

namespace vostrel::sender {

struct SpoolLimits {
  // What the segment files may take together; the oldest values go first.
  int64_t maxBytes = int64_t{64} << 20;
  // Values older than this are not delivered any more.
  std::chrono::seconds maxAge = std::chrono::hours(24 * 7);
};

// What opening found.
struct SpoolRecovery {
  int64_t damaged = 0;                 // records that could not be read
  std::vector<std::string> rewritten;  // segments written again without them
  std::vector<std::string> setAside;   // files that were not segments of ours
  bool positionUnreadable = false;     // "delivered" damaged: every kept value is delivered again
};

struct SpoolDrops {
  int64_t full = 0;     // the oldest, to stay within maxBytes
  int64_t tooOld = 0;   // past maxAge when their turn came
  int64_t damaged = 0;  // found damaged at the opening
  int64_t refused = 0;  // refused for good by the recipient
  int64_t Total() const { return full + tooOld + damaged + refused; }
};

struct Spooled {
  uint64_t seq = 0;
  Measurement value;
};

class Spool {
 public:
  // The spool in `dir` (the caller made it and checked who may write it).
  static common::Result<std::unique_ptr<Spool>> Open(common::Directory dir, SpoolLimits limits);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  const SpoolRecovery& recovery() const { return recovery_; }

  // Keeps one value at the end and gives its sequence number; on a disk
  // error (a full disk) nothing is kept and the error comes back. The
  // oldest values go (counted) when the size limit would be passed.
  common::Result<uint64_t> Append(const Measurement& value);
  // Up to `n` of the oldest values not done with. Values older than the
  // age limit at `now` (Unix seconds) are skipped and counted.
  common::Result<std::vector<Spooled>> Peek(size_t n, int64_t now);
  // The first `count` values of the last Peek are done with (delivered, or
  // refused for good): they are not given again, also after a restart.
  common::Status Consume(size_t count);
  // Values kept and then delivered from memory (or refused for good), in
  // any order, are done with: they are not given again.
  common::Status Done(std::span<const uint64_t> seqs);
  // Done with: delivered, refused, or dropped and counted.
  bool IsDone(uint64_t seq) const {
    std::lock_guard lock(mu_);
    return IsDoneLocked(seq);
  }

  // Values the recipient refused for good, counted with the spool's drops
  // (those from the queue too, which never reached the spool).
  void CountRefused(int64_t n) { refused_ += n; }

  // Held by the one delivery that reads the spool: at a reload the next
  // one waits for the last to end.
  std::unique_lock<std::mutex> Lease() { return std::unique_lock(lease_); }

  // Values kept and not done with; any thread may ask.
  int64_t waiting() const { return waiting_.load(); }
  SpoolDrops drops() const;
  int64_t bytes() const {
    std::lock_guard lock(mu_);
    return totalBytes_;
  }

  static constexpr std::string_view kHeader = "vostrel spool 1\n";
  static constexpr std::string_view kPositionFile = "delivered";

 private:
  struct Segment {
    std::string name;
    uint64_t firstSeq = 0;
    int64_t bytes = 0;    // of the file
    int64_t records = 0;  // sound records not done with
  };
  class Reader;

  Spool(common::Directory dir, SpoolLimits limits);
  common::Status Recover();
  // Reads one segment at the opening, `last` being the highest sequence
  // number before it; false when it was removed or set aside.
  common::Result<bool> RecoverSegment(Segment& segment, uint64_t& last);
  common::Status StartSegment();
  void DropOldest();
  common::Status SavePosition();
  common::Status ReadPosition();
  bool IsDoneLocked(uint64_t seq) const;
  // Marks one value done with; `kept` when a segment counts it as waiting.
  void MarkDone(uint64_t seq, bool kept);
  // Every value up to `seq` is done with.
  void DoneUpTo(uint64_t seq);
  Segment* SegmentOf(uint64_t seq);
  // Removes the segments with nothing left in them but the one written.
  void RemoveEmptied();

  // Two deliveries share the spool for a moment at a reload.
  mutable std::mutex mu_;
  std::mutex lease_;
  common::Directory dir_;
  SpoolLimits limits_;
  int64_t segmentLimit_;
  SpoolRecovery recovery_;
  std::deque<Segment> segments_;  // oldest first; the last one is written
  common::File writing_;
  int64_t totalBytes_ = 0;
  uint64_t nextSeq_ = 1;
  uint64_t done_ = 0;  // every sequence number up to it is done with
  // Ranges [first, last] done with above done_ + 1, apart from each other.
  std::map<uint64_t, uint64_t> doneAbove_;
  std::vector<uint64_t> emptied_;   // first sequence numbers of segments left empty
  std::unique_ptr<Reader> reader_;  // of segments_.front()
  int64_t readOffset_ = 0;
  struct Peeked {
    uint64_t seq;
    int64_t end;
  };
  std::vector<Peeked> peeked_;
  std::atomic<int64_t> waiting_{0};
  std::atomic<int64_t> full_{0}, tooOld_{0}, damaged_{0}, refused_{0};
};

}  // namespace vostrel::sender
