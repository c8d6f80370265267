/*
 * Asks glibc and procfs about the running process; CurrentUsage reports a failure as an error,
 * while ComputerName gives an empty string.
 */
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/os/process.h"

namespace vostrel::common {

int64_t CurrentProcessId() { return ::getpid(); }

std::string ComputerName() {
  // The buffer is zeroed and the call is told one byte less, so a name cut short without a
  // terminator still ends in a null.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

void ReturnFreeMemory() { ::malloc_trim(0); }

Result<ProcessUsage> CurrentUsage() {
  ProcessUsage usage;
  // The second field counts resident pages: what VmRSS shows, without
  // parsing the longer status file.
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return std::unexpected(Error::FromErrno("open", "/proc/self/statm", errno));
  long long size = 0, resident = 0;
  int got = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  if (got != 2) return Fail("unreadable /proc/self/statm");
  // Pages to KiB: with 4096-byte pages each one is 4 KiB, so 2500 resident pages give 10000.
  usage.residentKiB = resident * (::sysconf(_SC_PAGESIZE) / 1024);
  rusage ru{};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return std::unexpected(Error::FromErrno("getrusage", "", errno));
  auto time = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  usage.cpu = time(ru.ru_utime) + time(ru.ru_stime);
  return usage;
}

}  // namespace vostrel::common
