// The project tree on a directory of 100,000 files.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/filetree/filetree.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"

namespace {

using namespace velto;

std::string bigDir() {
  const std::string dir = std::string(VELTO_BENCH_DATA) + "/tree";
  // The highest-numbered file is created last, so finding it means an earlier run got through the
  // whole loop; a directory left half filled is filled again.
  if (std::filesystem::exists(dir + "/f99999.js")) return dir;
  std::filesystem::create_directories(dir);
  // Each unnamed stream creates an empty file and closes it at once, so no descriptors pile up.
  for (int i = 0; i < 100000; ++i) std::ofstream(dir + "/f" + std::to_string(i) + ".js");
  return dir;
}

void BM_OpenTreeAndDraw(benchmark::State& state) {
  std::string dir = bigDir();
  term::SimScreen screen(200, 60);
  auto th = theme::Default("");
  for (auto _ : state) {
    // The view is built anew on each pass, so reading the directory is part of the time, as is
    // destroying the view.
    filetree::View v(std::move(*filetree::New(dir)));
    v.SetBounds({1, 2, 60, 50});
    ui::Painter p(screen);
    v.Draw(p, th);
  }
}
BENCHMARK(BM_OpenTreeAndDraw)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScrollTreeOneRow(benchmark::State& state) {
  std::string dir = bigDir();
  term::SimScreen screen(200, 60);
  auto th = theme::Default("");
  filetree::View v(std::move(*filetree::New(dir)));
  v.SetBounds({1, 2, 60, 50});
  v.SetFocused(true);
  for (auto _ : state) {
    // At 200 iterations the presses stay far from the end of the 100,000 rows.
    v.HandleKey({term::Key::Down, 0, 0});
    ui::Painter p(screen);
    v.Draw(p, th);
  }
}
BENCHMARK(BM_ScrollTreeOneRow)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
