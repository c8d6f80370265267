#include "check/positions.h"

#include <cstdio>

#include "common/os/file.h"
#include "common/os/trust.h"

namespace vostrel::check {
namespace {

constexpr std::string_view kHeader = "vostrel positions 1\n";

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Values stay on one line, whatever bytes they hold.
std::string Escape(std::string_view value) {
  std::string out;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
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
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    for (size_t k = 1; k <= 2; ++k) {
      char h = text[i + k];
      value <<= 4;
      if (h >= '0' && h <= '9') {
        value |= static_cast<unsigned>(h - '0');
      } else if (h >= 'A' && h <= 'F') {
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

}  // namespace

std::string PositionKey(const config::MultiCheck& m) {
  std::string key = m.Path;
  for (const config::Check* c : m.SubChecks) {
    key += "\n" + (c->Objcode ? *c->Objcode : std::string()) + ":" + std::to_string(c->Parnum);
  }
  return key;
}

std::string DigestOf(std::string_view bytes) { return Hex(Fnv1a(bytes)); }

PositionStore::PositionStore(std::string dir, bool writable) : dir_(std::move(dir)), writable_(writable) {}

std::string PositionStore::PathOf(std::string_view kind, std::string_view key) const {
  return common::JoinPath(dir_, std::string(kind) + "-" + Hex(Fnv1a(key)) + ".pos");
}

common::Status PositionStore::Save(std::string_view kind, std::string_view key, const SavedFields& fields) {
  if (!writable_) return {};
  std::string text(kHeader);
  text.append("kind ").append(Escape(kind)).append("\n");
  text.append("key ").append(Escape(key)).append("\n");
  for (const auto& [name, value] : fields) text.append(name).append(" ").append(Escape(value)).append("\n");
  std::string digest = Hex(Fnv1a(text));
  text.append("check ").append(digest).append("\n");
  return common::WriteFileAtomically(PathOf(kind, key), text);
}

common::Result<std::optional<SavedFields>> PositionStore::Load(std::string_view kind, std::string_view key) const {
  std::string path = PathOf(kind, key);
  if (!common::PathExists(path)) return std::optional<SavedFields>();
  // A privileged agent takes positions only from files that root alone
  // could have written.
  if (auto trusted = common::CheckTrusted(path, "position file"); !trusted) return std::unexpected(trusted.error());
  auto text = common::ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  auto damaged = [&path](std::string_view why) {
    return common::Fail("position file " + path + " " + std::string(why));
  };
  // The last line holds the checksum of everything before it.
  if (text->size() < kHeader.size() || text->back() != '\n') return damaged("is incomplete");
  size_t lastLine = text->rfind('\n', text->size() - 2);
  if (lastLine == std::string::npos) return damaged("is incomplete");
  std::string_view body = std::string_view(*text).substr(0, lastLine + 1);
  std::string_view check = std::string_view(*text).substr(lastLine + 1);
  if (check != "check " + Hex(Fnv1a(body)) + "\n") return damaged("is damaged (checksum mismatch)");
  if (!body.starts_with(kHeader)) return damaged("has an unknown format");

  SavedFields fields;
  std::string_view rest = body.substr(kHeader.size());
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return damaged("has an unreadable line");
    auto value = Unescape(line.substr(blank + 1));
    if (!value) return damaged("has an unreadable value");
    fields[std::string(line.substr(0, blank))] = std::move(*value);
  }
  if (fields["kind"] != kind || fields["key"] != key) return damaged("belongs to another check");
  fields.erase("kind");
  fields.erase("key");
  return std::optional<SavedFields>(std::move(fields));
}

}  // namespace vostrel::check
