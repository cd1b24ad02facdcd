// Loading a theme through its inheritance chain.
#include <benchmark/benchmark.h>

#include "core/theme/theme.h"

namespace {

void BM_LoadDarcula(benchmark::State& state) {
  // darcula -> velto-dark -> velto-classic
  for (auto _ : state) {
    // The load is inside the loop, so each pass times the whole chain, not just the first one.
    auto t = velto::theme::Load("darcula", "");
    if (!t) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_LoadDarcula)->Unit(benchmark::kMicrosecond);

void BM_StyleLookupWithFallback(benchmark::State& state) {
  // Loaded once before the loop, so only the lookup of the dotted name is timed.
  auto t = velto::theme::Default("");
  for (auto _ : state) benchmark::DoNotOptimize(t.Style("window.frame.active.extra"));
}
BENCHMARK(BM_StyleLookupWithFallback);

}  // namespace

BENCHMARK_MAIN();
