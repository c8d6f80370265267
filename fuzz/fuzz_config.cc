// The configuration reader and validation on arbitrary documents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/expat_api.h"
#include "config/load.h"
#include "config/multicheck.h"
#include "config/validate.h"

namespace {

class NullLogger : public vostrel::common::MessageSink {
 public:
  void Message(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vostrel::config;
  // Held for the whole run, so that each document's own opening of expat
  // only counts a reference instead of mapping the library again.
  static auto held = Expat::Open();
  (void)held;
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto root = ParseXml(doc);
  if (!root) return 0;
  std::vector<std::string> warnings;
  auto agent = AgentFromElement(*root, "fuzz.xml", warnings);
  IncludesFromElement(*root, "fuzz.xml", warnings);
  if (!agent) return 0;
  NullLogger log;
  Validator v(log);
  if (v.Validate(*agent)) CreateMultiChecks(*agent);
  return 0;
}
