/*
 * Keeps records of named values in memory and mirrors them to one checksummed text file. The
 * constructor fills the records from that file or, when there is none, from the separate files of
 * the earlier format. Load and Save then work on memory alone under mu_; Save marks a change, and
 * Flush serializes under mu_ but writes after releasing it, with writeMu_ keeping writes apart.
 * FlushWhileRunning waits for changes and calls Flush. Where both locks are held, writeMu_ is
 * taken before mu_.
 */
#include "check/positions.h"

#include <cstdio>

#include "common/format.h"
#include "common/os/file.h"
#include "common/stop_wait.h"
#include "common/text.h"

namespace vostrel::check {
namespace {

constexpr std::string_view kHeader = "vostrel positions 2\n";

// 64-bit FNV-1a. Saved files carry its result, so a change here makes existing ones fail their
// checksum.
uint64_t Fnv1a(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (char c : bytes) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed and would
    // alter the high bits too.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex(uint64_t v) {
  // Sixteen digits, leading zeros included, and the terminator.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Values stay on one line, whatever bytes they hold.
std::string Escape(std::string_view value) {
  std::string out;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    // A newline becomes "%0A" and a space "%20"; "%" is escaped too, so that Unescape can take
    // each one as the start of an escape.
    if (c <= 0x20 || c == '%' || c == 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: a text of "%4" gives 0 + 2 >= 2 and fails, while "%41" gives 2 >=
    // 3 and goes on.
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    for (size_t k = 1; k <= 2; ++k) {
      char h = text[i + k];
      value <<= 4;
      if (h >= '0' && h <= '9') {
        value |= static_cast<unsigned>(h - '0');
      } else if (h >= 'A' && h <= 'F') {
        // Only upper-case letters are accepted, as Escape writes them; "%0A" gives 0, then 0 * 16
        // + 10 = 10.
        value |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// The lines of a record file after its header, checked against its last
// line, the checksum of everything before it.
common::Result<std::string_view> CheckedBody(std::string_view text, std::string_view header, const std::string& path) {
  auto damaged = [&path](std::string_view why) {
    return common::Fail("position file " + path + " " + std::string(why));
  };
  // The headers are not empty, so the size test also keeps back() and the size() - 2 below within
  // the text.
  if (text.size() < header.size() || text.back() != '\n') return damaged("is incomplete");
  // Starts before the final newline and so finds the one that ends the line ahead of the checksum.
  size_t lastLine = text.rfind('\n', text.size() - 2);
  if (lastLine == std::string_view::npos) return damaged("is incomplete");
  std::string_view body = text.substr(0, lastLine + 1);
  std::string_view check = text.substr(lastLine + 1);
  // Compared before the header, so an unknown format is reported only for a file whose checksum
  // matches.
  if (check != "check " + Hex(Fnv1a(body)) + "\n") return damaged("is damaged (checksum mismatch)");
  if (!body.starts_with(header)) return damaged("has an unknown format");
  // This is a view into `text`, which the caller must keep alive while reading lines from it.
  return body.substr(header.size());
}

// One "name value" line of a body, its value unescaped.
std::optional<std::pair<std::string, std::string>> NextField(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  // A last line without a newline empties the rest, so that loops over it end.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  size_t blank = line.find(' ');
  // A line without a blank, such as "end", is all name.
  if (blank == std::string_view::npos) return std::pair<std::string, std::string>(std::string(line), "");
  auto value = Unescape(line.substr(blank + 1));
  if (!value) return std::nullopt;
  return std::pair<std::string, std::string>(std::string(line.substr(0, blank)), std::move(*value));
}

constexpr std::string_view kEarlierHeader = "vostrel positions 1\n";
constexpr std::string_view kEarlierSuffix = ".pos";

}  // namespace

PositionKey PositionKeyOf(const config::MultiCheck& m) {
  // Two checks give, for example, "a:1" and "b:2" joined by a newline; one without an Objcode
  // gives ":3". The order of SubChecks counts: the same checks in another order give other
  // members, which Load refuses.
  PositionKey key{m.Path, {}};
  for (const config::Check* c : m.SubChecks) {
    if (!key.members.empty()) key.members += "\n";
    key.members += (c->Objcode ? *c->Objcode : std::string()) + ":" + std::to_string(c->Parnum);
  }
  return key;
}

std::string DigestOf(std::string_view bytes) { return Hex(Fnv1a(bytes)); }

PositionStore::PositionStore(common::Directory dir, bool writable) : dir_(std::move(dir)), writable_(writable) {
  if (dir_.Has(kFileName)) {
    ReadFile();
  } else {
    ReadEarlierVersion();
  }
}

void PositionStore::ReadFile() {
  std::string path = filePath();
  auto damaged = [&](common::Error why) { damaged_ = std::move(why); };
  auto file = dir_.OpenFile(kFileName, "position file");
  if (!file) return damaged(file.error());
  auto text = file->ReadAll();
  if (!text) return damaged(text.error());
  auto body = CheckedBody(*text, kHeader, path);
  if (!body) return damaged(body.error());
  std::string_view rest = *body;
  while (!rest.empty()) {
    auto kind = NextField(rest);
    if (!kind || kind->first != "record")
      return damaged(common::Error("position file " + path + " has an unreadable line"));
    Record record;
    std::string recordPath;
    for (;;) {
      if (rest.empty()) return damaged(common::Error("position file " + path + " is incomplete"));
      auto field = NextField(rest);
      if (!field) return damaged(common::Error("position file " + path + " has an unreadable value"));
      if (field->first == "end") break;
      if (field->first == "record-path") {
        recordPath = std::move(field->second);
      } else if (field->first == "record-members") {
        record.members = std::move(field->second);
      } else {
        record.fields[field->first] = std::move(field->second);
      }
    }
    // Reached only after "end", so a record that breaks off is not stored.
    records_[{kind->second, recordPath}] = std::move(record);
  }
}

void PositionStore::ReadEarlierVersion() {
  auto names = dir_.List();
  if (!names) return;
  std::map<RecordKey, common::SystemTime> newest;
  for (const std::string& name : *names) {
    if (!name.ends_with(kEarlierSuffix)) continue;
    // Noted before it is read, so a file that turns out unreadable is also removed at the first
    // write.
    earlierFiles_.push_back(name);
    auto file = dir_.OpenFile(name, "position file");
    if (!file) continue;
    auto text = file->ReadAll();
    auto st = file->Stat();
    if (!text || !st) continue;
    auto body = CheckedBody(*text, kEarlierHeader, dir_.PathOf(name));
    if (!body) continue;
    SavedFields fields;
    std::string_view rest = *body;
    bool readable = true;
    while (!rest.empty() && readable) {
      auto field = NextField(rest);
      if (field) fields[field->first] = std::move(field->second);
      readable = field.has_value();
    }
    if (!readable) continue;
    // A missing name yields an empty string. Both entries are then erased, so that the record
    // keeps only the other values.
    std::string kind = fields["kind"], key = fields["key"];
    fields.erase("kind");
    fields.erase("key");
    // The first line of the key is the path, the rest the members. A key without a newline is all
    // path, since substr with npos takes everything.
    size_t newline = key.find('\n');
    RecordKey at{kind, key.substr(0, newline)};
    std::string members = newline == std::string::npos ? std::string() : key.substr(newline + 1);
    // Of the files of several sets of checks on one path, only the last
    // one written is where the reading stood.
    if (auto seen = newest.find(at); seen != newest.end() && seen->second >= st->modified) continue;
    newest[at] = st->modified;
    records_[at] = Record{std::move(members), std::move(fields)};
  }
  // Makes the first Flush write the new file even if no check saves anything before it.
  dirty_ = writable_ && !earlierFiles_.empty();
}

std::string PositionStore::Serialize() const {
  std::string text(kHeader);
  for (const auto& [at, record] : records_) {
    text.append("record ").append(Escape(at.first)).append("\n");
    // Named apart from the fields, whatever names a kind gives them.
    text.append("record-path ").append(Escape(at.second)).append("\n");
    text.append("record-members ").append(Escape(record.members)).append("\n");
    // Names are written unescaped, so they must hold no blank or newline and must differ from
    // "end", "record-path" and "record-members".
    for (const auto& [name, value] : record.fields) text.append(name).append(" ").append(Escape(value)).append("\n");
    text.append("end\n");
  }
  // Taken before the check line is added, over the header and all records: the same bytes
  // CheckedBody hashes.
  const std::string digest = Hex(Fnv1a(text));
  text.append("check ").append(digest).append("\n");
  return text;
}

common::Result<std::optional<SavedFields>> PositionStore::Load(PositionKind kind, const PositionKey& key) const {
  std::lock_guard lock(mu_);
  if (damaged_) return std::unexpected(*damaged_);
  auto found = records_.find({std::string(PositionKindName(kind)), key.path});
  if (found == records_.end()) return std::optional<SavedFields>();
  // Other members are an error, not an empty result, so the caller can tell this from a path with
  // no record.
  if (found->second.members != key.members) {
    return common::Fail(common::Format("position file %s holds the position of other checks on this path (%s)",
                                       filePath(), common::CollapseSpace(found->second.members)));
  }
  return std::optional<SavedFields>(found->second.fields);
}

void PositionStore::Save(PositionKind kind, const PositionKey& key, SavedFields fields) {
  if (!writable_) return;
  std::lock_guard lock(mu_);
  Record& record = records_[{std::string(PositionKindName(kind)), key.path}];
  // An unchanged position does not set dirty_, so idle checks cause no write.
  if (record.members == key.members && record.fields == fields) return;
  record = Record{key.members, std::move(fields)};
  dirty_ = true;
  changed_.notify_all();
}

common::Status PositionStore::Flush() {
  if (!writable_) return {};
  std::lock_guard write(writeMu_);
  std::string text;
  std::vector<std::string> earlier;
  {
    // Held only while the state is copied, so Load and Save need not wait for the disk.
    std::lock_guard lock(mu_);
    if (!dirty_) return {};
    // Cleared before the write, so a Save that comes during it sets the flag again and is written
    // next time.
    dirty_ = false;
    text = Serialize();
    earlier = earlierFiles_;
  }
  auto written = dir_.WriteAtomically(kFileName, text);
  if (!written) {
    // What the file held is older than what was counted since: taken at the
    // next start, it would count those lines again.
    static_cast<void>(dir_.Remove(kFileName));
    for (const std::string& name : earlier) static_cast<void>(dir_.Remove(name));
    std::lock_guard lock(mu_);
    // Lets the next Flush try again; earlierFiles_ also stays filled for that attempt.
    dirty_ = true;
    return written;
  }
  // The new file already stands here. If the process ends before these are gone, the next
  // constructor finds "positions" and does not read them.
  for (const std::string& name : earlier) static_cast<void>(dir_.Remove(name));
  std::lock_guard lock(mu_);
  earlierFiles_.clear();
  // What was damaged is gone: checks that start later (at a reload) take
  // the records as written.
  damaged_.reset();
  return {};
}

// Returns on a stop without a last write; changes still pending then need a separate call to
// Flush.
void PositionStore::FlushWhileRunning(std::stop_token stop, common::Clock& clock,
                                      const std::function<void(const common::Status&)>& report) {
  bool failing = false;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Looked at again now and then besides being woken: a lost wake-up
      // costs a delay, never the positions.
      while (!dirty_ && !stop.stop_requested())
        common::WaitOrStop(
            changed_, lock, stop, [&] { return dirty_; }, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
    // The saves of the next moment go into the same write.
    if (stop.stop_requested() || !common::Sleep(clock, stop, kGather)) return;
    // Flush locks mu_ itself, so the block above must have released it. After a failure dirty_ is
    // set again, and the next attempt follows after another kGather.
    common::Status done = Flush();
    // The first failure and the first success after failures.
    if (done.has_value() == failing) report(done);
    // With results ok, fail, fail, ok, the second and the fourth are reported.
    failing = !done;
  }
}

}  // namespace vostrel::check
