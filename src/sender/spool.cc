#include "sender/spool.h"

#include <algorithm>
#include <charconv>

#include "common/format.h"
#include "sender/spool_record.h"

namespace vostrel::sender {
namespace {

constexpr size_t kChunk = size_t{1} << 20;
constexpr int64_t kMinSegment = 64 << 10;
constexpr int64_t kMaxSegment = 4 << 20;
constexpr std::string_view kSegmentPrefix = "segment-";
constexpr std::string_view kSegmentSuffix = ".spool";
constexpr std::string_view kPositionHeader = "vostrel spool delivered 1\n";

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The first sequence number of a segment named by us, or none.
std::optional<uint64_t> SegmentSeq(std::string_view name) {
  if (!name.starts_with(kSegmentPrefix) || !name.ends_with(kSegmentSuffix)) return std::nullopt;
  name.remove_prefix(kSegmentPrefix.size());
  name.remove_suffix(kSegmentSuffix.size());
  return ParseUnsigned(name);
}

std::string SegmentName(uint64_t firstSeq) {
  std::string digits = std::to_string(firstSeq);
  return std::string(kSegmentPrefix) + std::string(20 - std::min<size_t>(20, digits.size()), '0') + digits +
         std::string(kSegmentSuffix);
}

}  // namespace

// Reads one segment file through a bounded window.
class Spool::Reader {
 public:
  Reader(common::File file, int64_t size) : file_(std::move(file)), size_(size) {}
  void SetSize(int64_t size) { size_ = size; }
  // Windows renames or removes no file that is open.
  void Close() { file_.Close(); }

  struct Step {
    bool found = false;
    int64_t at = 0;  // where the record starts, or the end
    DecodedRecord record;
    int64_t damageFrom = -1;  // the start of the damaged bytes passed over
  };
  // The next sound record at or after `offset`.
  common::Result<Step> Next(int64_t offset) {
    Step step;
    while (offset < size_) {
      auto window = Window(offset, kRecordHeaderSize);
      if (!window) return std::unexpected(window.error());
      size_t needed = 0;
      RecordCheck check = DecodeRecord(*window, step.record, &needed);
      if (check == RecordCheck::kShort) {
        const size_t whole = needed != 0 ? needed : kRecordHeaderSize;
        if (offset + static_cast<int64_t>(whole) > size_) {
          // Ends inside a record: the tail a cut or a power cut left.
          if (step.damageFrom < 0) step.damageFrom = offset;
          break;
        }
        window = Window(offset, whole);
        if (!window) return std::unexpected(window.error());
        check = DecodeRecord(*window, step.record, &needed);
      }
      if (check == RecordCheck::kSound) {
        step.found = true;
        step.at = offset;
        return step;
      }
      if (step.damageFrom < 0) step.damageFrom = offset;
      auto next = FindMagic(offset + 1);
      if (!next) return std::unexpected(next.error());
      offset = *next;
    }
    step.at = size_;
    return step;
  }

  // Where the next record mark is at or after `from`; the end when none.
  common::Result<int64_t> FindMagic(int64_t from) {
    while (from < size_) {
      auto window = Window(from, kChunk);
      if (!window) return std::unexpected(window.error());
      if (size_t at = window->find(kRecordMagic); at != std::string_view::npos) return from + static_cast<int64_t>(at);
      if (window->size() < kRecordMagic.size()) break;
      from += static_cast<int64_t>(window->size() - (kRecordMagic.size() - 1));
    }
    return size_;
  }

  // Up to `want` bytes from `offset` (fewer at the end).
  common::Result<std::string_view> Window(int64_t offset, size_t want) {
    const int64_t available = std::max<int64_t>(0, size_ - offset);
    want = std::min<size_t>(want, static_cast<size_t>(available));
    if (offset >= start_ && offset + static_cast<int64_t>(want) <= start_ + static_cast<int64_t>(buffer_.size())) {
      return std::string_view(buffer_).substr(static_cast<size_t>(offset - start_), want);
    }
    const size_t reading = std::min<size_t>(std::max(want, kChunk), static_cast<size_t>(available));
    buffer_.resize(reading);
    size_t done = 0;
    while (done < reading) {
      auto n =
          file_.ReadAt(offset + static_cast<int64_t>(done), std::span<char>(buffer_.data() + done, reading - done));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      done += *n;
    }
    buffer_.resize(done);
    start_ = offset;
    return std::string_view(buffer_).substr(0, std::min(want, done));
  }

 private:
  common::File file_;
  int64_t size_;
  std::string buffer_;
  int64_t start_ = 0;
};

Spool::Spool(common::Directory dir, SpoolLimits limits)
    : dir_(std::move(dir)),
      limits_(limits),
      segmentLimit_(std::clamp<int64_t>(limits.maxBytes / 8, kMinSegment, kMaxSegment)) {}

Spool::~Spool() = default;

common::Result<std::unique_ptr<Spool>> Spool::Open(common::Directory dir, SpoolLimits limits) {
  std::unique_ptr<Spool> spool(new Spool(std::move(dir), limits));
  if (auto recovered = spool->Recover(); !recovered) return std::unexpected(recovered.error());
  return spool;
}

common::Status Spool::ReadPosition() {
  auto file = dir_.OpenFile(kPositionFile, "spool position file");
  auto text = file ? file->ReadAll() : common::Result<std::string>(std::unexpected(file.error()));
  // The header, the number every value up to which is done with, and on a
  // second line the ranges done above it ("first-last", space between).
  auto parse = [this](std::string_view body) {
    if (!body.ends_with('\n')) return false;
    body.remove_suffix(1);
    const size_t eol = body.find('\n');
    auto done = ParseUnsigned(body.substr(0, eol));
    if (!done) return false;
    std::map<uint64_t, uint64_t> ranges;
    if (eol != std::string_view::npos) {
      std::string_view rest = body.substr(eol + 1);
      uint64_t after = *done + 1;
      while (!rest.empty()) {
        const size_t space = rest.find(' ');
        std::string_view range = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        const size_t dash = range.find('-');
        if (dash == std::string_view::npos) return false;
        auto first = ParseUnsigned(range.substr(0, dash));
        auto last = ParseUnsigned(range.substr(dash + 1));
        // In order, apart, above the number: anything else is damage.
        if (!first || !last || *first <= after || *last < *first) return false;
        ranges.emplace(*first, *last);
        after = *last + 1;
      }
    }
    done_ = *done;
    doneAbove_ = std::move(ranges);
    return true;
  };
  if (!text || !text->starts_with(kPositionHeader) || !parse(std::string_view(*text).substr(kPositionHeader.size()))) {
    recovery_.positionUnreadable = true;
  }
  return {};
}

common::Status Spool::Recover() {
  if (dir_.Has(kPositionFile)) {
    if (auto read = ReadPosition(); !read) return read;
  }
  const bool positionKnown = dir_.Has(kPositionFile) && !recovery_.positionUnreadable;
  auto names = dir_.List();
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (auto seq = SegmentSeq(name)) segments_.push_back(Segment{name, *seq, 0, 0});
  }
  std::sort(segments_.begin(), segments_.end(),
            [](const Segment& a, const Segment& b) { return a.firstSeq < b.firstSeq; });
  // Sequence numbers run on without a gap from segment to segment; every
  // value taken out on purpose is behind the saved position or marked by a
  // lost record. So a gap is values lost, and counted here once.
  uint64_t last = done_;
  // Without a readable position the values before the first segment are
  // not known: delivered ones would count as lost.
  if (!positionKnown && !segments_.empty()) last = std::max(last, segments_.front().firstSeq - 1);
  std::deque<Segment> kept;
  for (Segment& segment : segments_) {
    nextSeq_ = std::max(nextSeq_, segment.firstSeq);
    auto read = RecoverSegment(segment, last);
    if (!read) return std::unexpected(read.error());
    if (!*read) continue;
    if (segment.records == 0) {
      // Everything in it was done with, or lost and counted.
      if (auto removed = dir_.Remove(segment.name); !removed) return std::unexpected(removed.error());
      continue;
    }
    totalBytes_ += segment.bytes;
    kept.push_back(std::move(segment));
  }
  segments_ = std::move(kept);
  nextSeq_ = std::max(nextSeq_, last + 1);
  if (!doneAbove_.empty()) nextSeq_ = std::max(nextSeq_, doneAbove_.rbegin()->second + 1);
  damaged_ = recovery_.damaged;
  int64_t waiting = 0;
  for (const Segment& segment : segments_) waiting += segment.records;
  waiting_ = waiting;
  // What was lost is counted and no segment marks it, what was done with
  // has no segment left: the position moves past both, so that neither is
  // counted again.
  const uint64_t before = done_;
  const size_t ranges = doneAbove_.size();
  DoneUpTo(segments_.empty() ? nextSeq_ - 1 : segments_.front().firstSeq - 1);
  if (done_ != before || doneAbove_.size() != ranges || recovery_.positionUnreadable) {
    if (auto saved = SavePosition(); !saved) return std::unexpected(saved.error());
  }
  return {};
}

common::Result<bool> Spool::RecoverSegment(Segment& segment, uint64_t& last) {
  auto file = dir_.OpenFile(segment.name, "spool file");
  if (!file) return std::unexpected(file.error());
  auto st = file->Stat();
  if (!st) return std::unexpected(st.error());
  Reader reader(std::move(*file), st->size);
  if (st->size == 0) {
    // Made, and nothing written yet, when the agent went (a value lost
    // with it shows as the gap before the next segment).
    reader.Close();
    if (auto removed = dir_.Remove(segment.name); !removed) return std::unexpected(removed.error());
    return false;
  }
  auto head = reader.Window(0, kHeader.size());
  if (!head) return std::unexpected(head.error());
  // A damaged header does not lose the records after it: each one says
  // where it starts and whether it is whole.
  const bool ours = *head == kHeader;
  bool rewrite = !ours;
  const int64_t damagedBefore = recovery_.damaged;
  // The segment as it is to be: its sound records and, where values were
  // lost, a lost record for each.
  struct Piece {
    int64_t at = -1;    // a record kept from the file, or
    uint64_t lost = 0;  // a lost record of this sequence number
    size_t size = 0;
  };
  std::vector<Piece> pieces;
  auto lose = [&](uint64_t from, uint64_t to) {  // [from, to], past what is done with
    for (uint64_t seq = std::max(from, done_ + 1); seq <= to && seq != 0;) {
      if (auto range = doneAbove_.upper_bound(seq); range != doneAbove_.begin() && std::prev(range)->second >= seq) {
        seq = std::prev(range)->second + 1;
        continue;
      }
      pieces.push_back(Piece{-1, seq, 0});
      ++recovery_.damaged;
      rewrite = true;
      ++seq;
    }
  };
  for (int64_t offset = ours ? static_cast<int64_t>(kHeader.size()) : 0;;) {
    auto step = reader.Next(offset);
    if (!step) return std::unexpected(step.error());
    if (step->damageFrom >= 0) rewrite = true;
    if (!step->found) {
      if (step->damageFrom >= 0) {
        // A torn tail: each record mark in it was a value.
        uint64_t marks = 0;
        for (int64_t at = step->damageFrom; at < st->size;) {
          auto window = reader.Window(at, kRecordMagic.size());
          if (!window) return std::unexpected(window.error());
          if (*window == kRecordMagic) ++marks;
          auto next = reader.FindMagic(at + 1);
          if (!next) return std::unexpected(next.error());
          at = *next;
        }
        if (marks > 0) lose(last + 1, last + marks);
        last += marks;
      }
      break;
    }
    const DecodedRecord& record = step->record;
    if (record.seq > last + 1) lose(last + 1, record.seq - 1);
    if (!record.lost && !IsDoneLocked(record.seq)) ++segment.records;
    last = std::max(last, record.seq);
    pieces.push_back(Piece{step->at, 0, record.size});
    offset = step->at + static_cast<int64_t>(record.size);
  }
  segment.bytes = st->size;
  if (!ours && segment.records == 0 && recovery_.damaged == damagedBefore) {
    // Nothing of ours in it: kept aside for whoever wants to look, never
    // read as values.
    reader.Close();
    std::string aside = segment.name + ".unreadable";
    if (auto moved = common::RenameReplacing(dir_.PathOf(segment.name), dir_.PathOf(aside)); !moved) {
      return std::unexpected(moved.error());
    }
    recovery_.setAside.push_back(aside);
    return false;
  }
  if (!rewrite) return true;
  // Written again so that the damage is counted once and the file ends
  // where a record ends.
  std::string bytes(kHeader);
  for (const Piece& piece : pieces) {
    if (piece.at < 0) {
      bytes += EncodeLostRecord(piece.lost);
      continue;
    }
    auto window = reader.Window(piece.at, piece.size);
    if (!window) return std::unexpected(window.error());
    bytes += *window;
  }
  reader.Close();
  if (auto written = dir_.WriteAtomically(segment.name, bytes); !written) return std::unexpected(written.error());
  segment.bytes = static_cast<int64_t>(bytes.size());
  recovery_.rewritten.push_back(segment.name);
  return true;
}

common::Status Spool::StartSegment() {
  writing_.Close();
  std::string name = SegmentName(nextSeq_);
  auto file = common::File::OpenAppend(dir_.PathOf(name));
  if (!file) return std::unexpected(file.error());
  if (auto written = file->Append(kHeader); !written) {
    file->Close();
    (void)dir_.Remove(name);
    return std::unexpected(written.error());
  }
  writing_ = std::move(*file);
  segments_.push_back(Segment{name, nextSeq_, static_cast<int64_t>(kHeader.size()), 0});
  totalBytes_ += static_cast<int64_t>(kHeader.size());
  return {};
}

void Spool::DropOldest() {
  Segment& oldest = segments_.front();
  full_ += oldest.records;
  waiting_ -= oldest.records;
  reader_.reset();
  (void)dir_.Remove(oldest.name);
  totalBytes_ -= oldest.bytes;
  segments_.pop_front();
  readOffset_ = 0;
  peeked_.clear();
  DoneUpTo(segments_.empty() ? nextSeq_ - 1 : segments_.front().firstSeq - 1);
  // Dropped on purpose and counted: not a gap for the next start.
  (void)SavePosition();
}

common::Result<uint64_t> Spool::Append(const Measurement& value) {
  std::lock_guard lock(mu_);
  peeked_.clear();
  const std::string record = EncodeRecord(nextSeq_, value);
  const auto size = static_cast<int64_t>(record.size());
  if (!writing_.IsOpen() || segments_.back().bytes + size > segmentLimit_) {
    if (auto started = StartSegment(); !started) return std::unexpected(started.error());
    // The one written before may hold nothing waiting any more.
    if (segments_.size() > 1 && segments_[segments_.size() - 2].records == 0) {
      emptied_.push_back(segments_[segments_.size() - 2].firstSeq);
      RemoveEmptied();
    }
  }
  while (totalBytes_ + size > limits_.maxBytes && segments_.size() > 1) DropOldest();
  if (totalBytes_ + size > limits_.maxBytes) {
    return std::unexpected(common::Error("the spool's size limit holds not even one value"));
  }
  if (auto written = writing_.Append(record); !written) return std::unexpected(written.error());
  Segment& last = segments_.back();
  last.bytes += size;
  ++last.records;
  totalBytes_ += size;
  ++waiting_;
  return nextSeq_++;
}

common::Result<std::vector<Spooled>> Spool::Peek(size_t n, int64_t now) {
  std::lock_guard lock(mu_);
  peeked_.clear();
  std::vector<Spooled> out;
  bool skipped = false;
  int64_t offset = readOffset_;
  while (out.size() < n && !segments_.empty()) {
    Segment& front = segments_.front();
    if (!reader_) {
      auto file = dir_.OpenFile(front.name, "spool file");
      if (!file) return std::unexpected(file.error());
      reader_ = std::make_unique<Reader>(std::move(*file), front.bytes);
      readOffset_ = offset = static_cast<int64_t>(kHeader.size());
    }
    reader_->SetSize(front.bytes);
    auto step = reader_->Next(offset);
    if (!step) return std::unexpected(step.error());
    if (!step->found) {
      if (segments_.size() == 1 || !out.empty()) break;
      // Done with every record of it.
      waiting_ -= front.records;
      reader_.reset();
      (void)dir_.Remove(front.name);
      totalBytes_ -= front.bytes;
      segments_.pop_front();
      if (!segments_.empty()) DoneUpTo(segments_.front().firstSeq - 1);
      skipped = true;
      continue;
    }
    const DecodedRecord& record = step->record;
    const int64_t end = step->at + static_cast<int64_t>(record.size);
    if (IsDoneLocked(record.seq)) {
      // Delivered from memory already, or lost and counted.
      offset = end;
      if (out.empty()) readOffset_ = end;
      continue;
    }
    const bool tooOld = !record.lost && record.value.time < now - limits_.maxAge.count();
    if (record.lost || tooOld) {
      if (!out.empty()) break;  // skipped with the next Peek, in order
      if (tooOld) ++tooOld_;
      MarkDone(record.seq, !record.lost);
      skipped = true;
      readOffset_ = offset = end;
      continue;
    }
    out.push_back(Spooled{record.seq, record.value});
    peeked_.push_back(Peeked{record.seq, end});
    offset = end;
  }
  if (skipped) {
    RemoveEmptied();
    if (auto saved = SavePosition(); !saved) return std::unexpected(saved.error());
  }
  return out;
}

common::Status Spool::Consume(size_t count) {
  std::lock_guard lock(mu_);
  count = std::min(count, peeked_.size());
  if (count == 0 || segments_.empty()) return {};
  readOffset_ = peeked_[count - 1].end;
  for (size_t i = 0; i < count; ++i) {
    if (!IsDoneLocked(peeked_[i].seq)) MarkDone(peeked_[i].seq, true);
  }
  peeked_.clear();
  RemoveEmptied();
  return SavePosition();
}

common::Status Spool::Done(std::span<const uint64_t> seqs) {
  std::lock_guard lock(mu_);
  bool changed = false;
  for (uint64_t seq : seqs) {
    if (seq == 0 || seq >= nextSeq_ || IsDoneLocked(seq)) continue;
    MarkDone(seq, true);
    changed = true;
  }
  if (!changed) return {};
  RemoveEmptied();
  return SavePosition();
}

bool Spool::IsDoneLocked(uint64_t seq) const {
  if (seq <= done_) return true;
  auto range = doneAbove_.upper_bound(seq);
  return range != doneAbove_.begin() && std::prev(range)->second >= seq;
}

Spool::Segment* Spool::SegmentOf(uint64_t seq) {
  auto after = std::upper_bound(segments_.begin(), segments_.end(), seq,
                                [](uint64_t s, const Segment& segment) { return s < segment.firstSeq; });
  if (after == segments_.begin()) return nullptr;
  return &*std::prev(after);
}

void Spool::MarkDone(uint64_t seq, bool kept) {
  if (kept) {
    if (Segment* segment = SegmentOf(seq); segment != nullptr && segment->records > 0) {
      --waiting_;
      if (--segment->records == 0) emptied_.push_back(segment->firstSeq);
    }
  }
  if (seq == done_ + 1) {
    DoneUpTo(seq);
    return;
  }
  auto next = doneAbove_.upper_bound(seq);
  if (next != doneAbove_.begin()) {
    auto prev = std::prev(next);
    if (prev->second + 1 == seq) {
      prev->second = seq;
      if (next != doneAbove_.end() && next->first == seq + 1) {
        prev->second = next->second;
        doneAbove_.erase(next);
      }
      return;
    }
  }
  uint64_t last = seq;
  if (next != doneAbove_.end() && next->first == seq + 1) {
    last = next->second;
    doneAbove_.erase(next);
  }
  doneAbove_.emplace(seq, last);
}

void Spool::DoneUpTo(uint64_t seq) {
  done_ = std::max(done_, seq);
  while (!doneAbove_.empty() && doneAbove_.begin()->first <= done_ + 1) {
    done_ = std::max(done_, doneAbove_.begin()->second);
    doneAbove_.erase(doneAbove_.begin());
  }
}

void Spool::RemoveEmptied() {
  for (uint64_t first : emptied_) {
    auto it = std::lower_bound(segments_.begin(), segments_.end(), first,
                               [](const Segment& segment, uint64_t s) { return segment.firstSeq < s; });
    // The one written stays; it is removed once the next one is started.
    if (it == segments_.end() || it->firstSeq != first || it->records != 0 || std::next(it) == segments_.end()) {
      continue;
    }
    if (it == segments_.begin()) {
      reader_.reset();
      readOffset_ = 0;
    }
    (void)dir_.Remove(it->name);
    totalBytes_ -= it->bytes;
    segments_.erase(it);
  }
  emptied_.clear();
  if (!segments_.empty()) {
    DoneUpTo(segments_.front().records == 0 && segments_.size() == 1 ? nextSeq_ - 1 : segments_.front().firstSeq - 1);
  }
}

common::Status Spool::SavePosition() {
  // Not flushed: written after every request. A power cut may lose the last
  // updates (values sent twice), never a value.
  std::string text = std::string(kPositionHeader) + std::to_string(done_) + "\n";
  if (!doneAbove_.empty()) {
    for (const auto& [first, last] : doneAbove_) {
      text += std::to_string(first) + "-" + std::to_string(last) + (first == doneAbove_.rbegin()->first ? "" : " ");
    }
    text += "\n";
  }
  return dir_.WriteAtomically(kPositionFile, text, false);
}

SpoolDrops Spool::drops() const { return SpoolDrops{full_.load(), tooOld_.load(), damaged_.load(), refused_.load()}; }

}  // namespace vostrel::sender
