// What a reload compares: two multi-checks with the same fingerprint measure
// the same thing in the same way, so a running worker may go on with it.
#pragma once

#include <string>

#include "config/model.h"

namespace vostrel::config {

// Every setting of the check that shapes its values, after validation;
// not where it was written nor its working values.
std::string Fingerprint(const Check& check);

// The multi-check's own settings and the fingerprints of its members.
std::string Fingerprint(const MultiCheck& multiCheck);

}  // namespace vostrel::config
