#include <string>
#include <vector>

#include "cmd/entry.h"

int main(int argc, char** argv) {
  return vostrel::cmd::agentMain(std::vector<std::string>(argv + 1, argv + argc));
}
