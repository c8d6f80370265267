/*
 * Compares fingerprints of a sample check before and after one change, to fix which settings
 * count. Each setting changed here must give another fingerprint, while the place a check was read
 * from and the name of a multi-check must not. A multi-check also depends on which members it has,
 * their order and its own timeout.
 */
#include "config/fingerprint.h"

#include <gtest/gtest.h>

#include <functional>

namespace vostrel::config {
namespace {

Check Sample() {
  Check c;
  c.Parname = "load";
  c.Uom = "%";
  c.Step = 60;
  c.Parnum = 2;
  c.Objcode = "srv01";
  c.Active = true;
  c.Group = "command";
  c.kind = vostrel::config::CheckGroup::kCommand;
  c.Type = "finde_digit";
  c.reading = vostrel::config::Reading::kReadNumbers;
  c.Execute = "cat /proc/loadavg";
  c.Timeout = 5;
  Rule r;
  r.Delimiter = " ";
  c.Rules.push_back(r);
  c.Calc = config::Calc{"*100", '*', 100};
  return c;
}

TEST(Fingerprint, EverySettingCountsButNotWhereItWasWritten) {
  const std::string base = Fingerprint(Sample());
  Check same = Sample();
  same.origin = "elsewhere.xml line 9";
  EXPECT_EQ(Fingerprint(same), base);

  const std::vector<std::function<void(Check&)>> changes = {
      [](Check& c) { c.Parname = "load1"; },
      [](Check& c) { c.Uom = std::nullopt; },
      [](Check& c) { c.Step = 61; },
      [](Check& c) { c.Parnum = 3; },
      [](Check& c) { c.Objcode = "srv02"; },
      [](Check& c) { c.Execute = "cat /proc/loadavg "; },
      [](Check& c) { c.Timeout = 6; },
      [](Check& c) { c.Rules[0].Column = 1; },
      [](Check& c) { c.Rules[0].Delimiter = ""; },
      [](Check& c) { c.Rules.push_back(Rule{}); },
      [](Check& c) { c.Calc->Value = 100.5f; },
      [](Check& c) { c.Calc = std::nullopt; },
      [](Check& c) { c.Sendback = "first"; },
      [](Check& c) { c.DefaultValue = "0"; },
      [](Check& c) { c.Source = "stderr"; },
      // Fields next to each other cannot trade text unnoticed.
      [](Check& c) {
        // Joined without a boundary, "loa" and "d%" give "load%", the same as "load" and "%"; the
        // fingerprint has to keep the fields apart.
        c.Parname = "loa";
        c.Uom = "d%";
      },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // A fresh sample for each change, so that one change cannot hide or undo another.
    Check c = Sample();
    changes[i](c);
    EXPECT_NE(Fingerprint(c), base) << "change " << i;
  }
}

TEST(Fingerprint, AMultiCheckChangesWithItsMembersButNotItsName) {
  Check a = Sample(), b = Sample();
  b.Parnum = 3;
  MultiCheck one;
  one.Group = "command";
  one.kind = vostrel::config::CheckGroup::kCommand;
  one.Ident = "MultiCheck-1";
  // The members are held by pointer, so a and b must outlive one and two; copying one copies just
  // the pointers.
  one.SubChecks = {&a, &b};
  MultiCheck two = one;
  two.Ident = "MultiCheck-7";
  EXPECT_EQ(Fingerprint(one), Fingerprint(two));
  two.SubChecks = {&a};
  EXPECT_NE(Fingerprint(one), Fingerprint(two));
  two.SubChecks = {&b, &a};
  EXPECT_NE(Fingerprint(one), Fingerprint(two));
  two = one;
  two.Timeout = 9;
  EXPECT_NE(Fingerprint(one), Fingerprint(two));
}

}  // namespace
}  // namespace vostrel::config
