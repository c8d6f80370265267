// Costs of the number conventions that run once per measured line or result.
#include <benchmark/benchmark.h>

#include "common/numbers.h"

namespace {

// Each benchmark calls one number helper per iteration on fixed or simply stepped input and hands
// the result to DoNotOptimize, so the compiler cannot drop the call as unused.
void BM_ParseFloat(benchmark::State& state) {
  const char* texts[] = {"12.5", " 1_000 ", "3.14159", "-0.001", "1e3", "42"};
  size_t i = 0;
  for (auto _ : state) {
    // The 6 must match the length of texts.
    auto v = vostrel::common::ParseFloat(texts[i++ % 6]);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ParseFloat);

void BM_FormatResult(benchmark::State& state) {
  float v = 0.125f;
  for (auto _ : state) {
    auto s = vostrel::common::FormatResult(v);
    benchmark::DoNotOptimize(s);
    // Steps through 0.125, 1.125, 2.125, so successive calls format different values.
    v += 1.0f;
  }
}
BENCHMARK(BM_FormatResult);

void BM_IsParval(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vostrel::common::IsParval("-12345.67"));
}
BENCHMARK(BM_IsParval);

}  // namespace
