// The agent's entry behind the platform's main function.
#pragma once

#include <string>
#include <vector>

namespace vostrel::cmd {

// Runs the agent with the command-line arguments after the program's path,
// as UTF-8, and returns the process exit code.
int AgentMain(std::vector<std::string> arguments);

}  // namespace vostrel::cmd
