// Loading a configuration of 1024 checks with two rules each.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "config/load.h"

namespace {

// Times config::Load on a generated XML file with one server and 1024 log-file checks, each with a
// regexp rule, a column rule and a calculation. The file is written once into a fresh temporary
// directory before timing starts, and the benchmark removes that directory at the end.
std::string WriteConfig() {
  std::string dir = (std::filesystem::temp_directory_path() / "vostrel-bench-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so dir then holds the real name.
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  std::ofstream f(dir + "/vostrel.xml");
  f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vostrel>\n"
       "  <common logdir=\"/var/log/vostrel\" keepdays=\"30\" sender=\"UDP\"/>\n"
       "  <server host=\"127.0.0.1\" port=\"9888\" objcode=\"bench-host-0001\"/>\n";
  for (int i = 1; i <= 1024; ++i) {
    f << "  <check parnum=\"" << i << "\" parname=\"check" << i
      << "\" uom=\"ms\" step=\"60\" active=\"yes\" group=\"logfile\" type=\"finde_digit\""
         " sendback=\"max\" default=\"0\" path=\"/var/log/app"
      << i << ".log\">\n"
      << "    <rule regexp=\"took (\\d+)ms\"/>\n    <rule delimiter=\" \" column=\"0\"/>\n"
      << "    <calc operation=\"/ 1000\"/>\n  </check>\n";
  }
  f << "</vostrel>\n";
  return dir;
}

void BM_Load1024Checks(benchmark::State& state) {
  std::string dir = WriteConfig();
  std::string path = dir + "/vostrel.xml";
  for (auto _ : state) {
    auto loaded = vostrel::config::Load(path, [](std::string_view) {});
    // Guards against timing a load that failed or lost checks. The result is freed at the end of
    // each pass, within the timed work.
    if (!loaded || loaded->agent.Checks.size() != 1024) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
  // The size must be read before the directory is removed.
  state.SetLabel(std::to_string(std::filesystem::file_size(path)) + " bytes");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Load1024Checks)->Unit(benchmark::kMillisecond);

}  // namespace
