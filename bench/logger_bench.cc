// One daemon-mode message line against a bare write() of the same bytes to
// the same kind of file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/localtime.h"
#include "logger/logger.h"

namespace {

// Both benchmarks log this text to a file in a temporary directory of their own: one through
// Logger::Message, the other through a plain write() on an open descriptor. Opening, closing and
// removing the files stay outside the timed loops.
const std::string kText = "INFO MultiCheck-3 Command \"/usr/bin/check --fast\" finished with return code 1";

std::string TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vostrel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void BM_LoggerMessage_agent(benchmark::State& state) {
  std::string dir = TempDir();
  auto log = vostrel::logger::Logger::New(dir, true, 30, vostrel::common::SystemClock());
  // log holds a pointer inside a result, hence the double dereference.
  for (auto _ : state) (*log)->Message(kText);
  (*log)->Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoggerMessage_agent)->Name("LoggerMessage/agent");

void BM_LoggerMessage_bare(benchmark::State& state) {
  std::string dir = TempDir();
  int fd = open((dir + "/vostrel.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // The stamp and line are built once before the loop, so the bare side times the write() alone
  // and repeats identical bytes.
  std::string line = vostrel::common::FormatStamp(vostrel::common::LocalFields(std::chrono::system_clock::now())) +
                     " " + kText + "\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
  close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoggerMessage_bare)->Name("LoggerMessage/bare");

}  // namespace
