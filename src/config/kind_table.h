// One row per check kind: everything about a kind that validation,
// grouping and -test look up. Adding a kind is a row here, the validation
// of its settings, and its runner in check/kind_runners.cc.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/kinds.h"
#include "config/model.h"

namespace vostrel::config {

class Validator;

// Why `path` will not be found as a mount point, or nothing when it is one.
using MountPointTest = std::function<std::optional<std::string>(const std::string& path)>;

struct KindRow {
  CheckGroup group;
  std::string_view name;  // as written in <group>
  std::string_view os;    // the system it needs; empty for any
  // Its checks run rules over lines (types "finde_digit", "finde_string");
  // otherwise each type names a number of its own and no rule is read.
  bool lineRules;
  // The sendback when none is written; empty when a step gives one number,
  // which leaves nothing to reduce.
  std::string_view defaultSendback;
  // Validates and completes the settings this kind needs (a command, a
  // path, a counter...), disabling a check that cannot run.
  void (Validator::*validate)(Check& check);
  // Whether `other` may run in the worker of `first`: they already agree
  // on kind, group and step.
  bool (*sameWorker)(const Check& first, const Check& other);
  // Appends what -test shows of the settings of this kind.
  void (*describe)(const Check& check, std::string& out);
  // Appends warnings about settings a run takes silently.
  void (*preflight)(const Check& check, const MountPointTest& mountPoint, std::vector<std::string>& warnings);
};

// Every kind, in the order their names are listed.
std::span<const KindRow> Kinds();
// The row of `group`; kUnknown has a row too, which matches nothing.
const KindRow& RowOf(CheckGroup group);
// The row named `name` (exact case); null for an unknown name.
const KindRow* KindNamed(std::string_view name);

}  // namespace vostrel::config
