/*
 * Puts the local time, the text as OneLine returns it and the line break into one string, so that
 * the output takes a single call.
 */
#include "cmd/console.h"

#include "common/localtime.h"
#include "common/os/clock.h"
#include "common/os/output.h"
#include "common/text.h"

namespace vostrel::cmd {

void Console(common::Clock& clock, std::string_view text) {
  std::string line = common::FormatStamp(common::LocalFields(clock.Wall()));
  line.push_back(' ');
  std::string escaped;
  line.append(common::OneLine(text, escaped));
  line.push_back('\n');
  common::WriteStdout(line);
}

}  // namespace vostrel::cmd
