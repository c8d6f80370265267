/*
 * Writes the settings in a fixed order into one string, and that string itself is the fingerprint,
 * not a hash of it. A multi-check holds the full fingerprint of each member in the order of
 * SubChecks, so the same members in another order give a different text. A setting not written
 * here can change without the fingerprint showing it.
 */
#include "config/fingerprint.h"

#include <cstring>

namespace vostrel::config {
namespace {

// Each field is written with its length first, so that no two different
// sets of values can give the same text.
class Writer {
 public:
  // "ab" then "c" gives 2:ab1:c, while "a" then "bc" gives 1:a2:bc.
  Writer& text(std::string_view value) {
    out_.append(std::to_string(value.size())).push_back(':');
    out_.append(value);
    return *this;
  }
  // The mark keeps an absent value, "-", apart from an empty one, "+0:".
  Writer& optional(const std::optional<std::string>& value) {
    if (!value) {
      out_.push_back('-');
      return *this;
    }
    out_.push_back('+');
    return text(*value);
  }
  Writer& number(int64_t value) { return text(std::to_string(value)); }

  // Moves the text out, so the writer is not to be used afterwards.
  std::string done() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string Fingerprint(const Check& c) {
  Writer w;
  w.text(c.Parname).optional(c.Uom).number(c.Step).number(c.Parnum).optional(c.Objcode);
  // Active has three states: -1 for not given, 0 for false, 1 for true.
  w.number(c.Active ? (*c.Active ? 1 : 0) : -1).text(c.Desc).optional(c.Group).optional(c.Type).optional(c.Path);
  // The count comes first, so the fields of a rule cannot be taken for the settings after the
  // list.
  w.number(static_cast<int64_t>(c.Rules.size()));
  for (const Rule& r : c.Rules) {
    w.optional(r.Regexp).optional(r.Delimiter).number(r.Column);
  }
  w.optional(c.Sendback).optional(c.DefaultValue);
  if (c.Calc) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof c.Calc->Value);
    // Takes the bit pattern, so no rounding to decimal digits can make two different values look
    // alike.
    std::memcpy(&bits, &c.Calc->Value, sizeof bits);
    w.text("calc").text(c.Calc->Operation).number(c.Calc->Operand).number(bits);
  } else {
    // Holds the place of the "calc" mark when there is no calculation.
    w.text("");
  }
  w.optional(c.Ifname).optional(c.Execute).number(c.Timeout).optional(c.Source);
  return w.done();
}

std::string Fingerprint(const MultiCheck& m) {
  Writer w;
  w.text(m.Group).number(m.Step).text(m.Path).text(m.Execute).number(m.Timeout).text(m.Ifname).text(m.Subgroup);
  w.number(static_cast<int64_t>(m.SubChecks.size()));
  for (const Check* c : m.SubChecks) w.text(Fingerprint(*c));
  return w.done();
}

}  // namespace vostrel::config
