/*
 * Lists relative candidate paths, so the files they name depend on the current directory.
 */
#include "config/load.h"

namespace vostrel::config {

std::vector<std::string> DefaultPaths() { return {"vostrel.xml", "cfg\\vostrel.xml", "..\\cfg\\vostrel.xml"}; }

}  // namespace vostrel::config
