// The main function of the benchmarks that drive the application: the
// allocator tuned and the languages registered as the program does. Included
// once, at the end of the benchmark's source.
#pragma once

#include <benchmark/benchmark.h>

#include "core/base/tune.h"
#include "core/syntax/syntax.h"
#include "jslang/scanners.h"

int main(int argc, char** argv) {
  velto::TuneMalloc(argv);
  velto::syntax::RegisterBuiltins();
  velto::jslang::RegisterLanguages();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
