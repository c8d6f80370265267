/*
 * Wraps check XML in a minimal document and passes it through parsing, loading, validation and
 * multicheck creation, gathering the complaints of these stages as text in one list.
 */
#include "support/validated_agent.h"

#include "common/message_sink.h"
#include "config/load.h"
#include "config/multicheck.h"
#include "config/validate.h"
#include "config/xml_element.h"

namespace vostrel::testing {
namespace {

class Findings : public common::MessageSink {
 public:
  explicit Findings(std::vector<std::string>& lines) : lines_(lines) {}
  void Message(std::string_view text) override {
    // The prefix is matched with its trailing space, so "INFO x" is dropped while "INFORMATION x"
    // is kept.
    if (!text.starts_with("INFO ")) lines_.emplace_back(text);
  }

 private:
  // Held by reference, so the vector must outlive the sink.
  std::vector<std::string>& lines_;
};

}  // namespace

ValidatedAgent ValidateChecks(std::string_view checksXml) {
  ValidatedAgent out;
  const std::string document = R"(<vostrel><server host="127.0.0.1" port="9888" objcode="test-host-00001"/>)" +
                               std::string(checksXml) + "</vostrel>";
  auto root = config::ParseXml(document);
  if (!root) {
    out.findings.push_back(root.error().Message());
    return out;
  }
  auto agent = config::AgentFromElement(*root, "test.xml", out.findings);
  if (!agent) {
    out.findings.push_back(agent.error().Message());
    return out;
  }
  out.agent = std::move(*agent);
  Findings findings(out.findings);
  config::Validator validator(findings);
  validator.os = "linux";
  // A failed validation does not return early: the grouping below still runs, and the caller gets
  // the agent along with the error.
  if (auto status = validator.Validate(out.agent); !status) out.findings.push_back(status.error().Message());
  config::CreateMultiChecks(out.agent);
  return out;
}

}  // namespace vostrel::testing
