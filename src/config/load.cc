#include "config/load.h"

namespace vostrel::config {

common::Result<Loaded> Load(std::string_view path, const Report&) {
  // The XML reader is not part of this build yet; say so instead of
  // pretending that a configuration was read.
  return common::Fail("failed process configuration file " + std::string(path) +
                      ". reading configuration files is not available in this build");
}

}  // namespace vostrel::config
