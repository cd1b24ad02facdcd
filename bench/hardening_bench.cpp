// Costs that outside input once made grow without bound: opening many files
// at once, and typing on one very long line that holds a non-ASCII character.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/app/app.h"
#include "core/buffer/buffer.h"
#include "core/editor/view.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "jslang/profile.h"

namespace {

using namespace velto;
namespace fs = std::filesystem;

// Opening n files on the command line up to the first frame.
void BM_OpenManyFiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  fs::path dir = fs::path(VELTO_BENCH_DATA) / ("open-" + std::to_string(n));
  fs::create_directories(dir);
  std::vector<std::string> files;
  for (int i = 0; i < n; ++i) {
    std::string f = (dir / ("f" + std::to_string(i) + ".js")).string();
    std::ofstream(f) << "let x = " << i << ";\n";
    files.push_back(f);
  }
  for (auto _ : state) {
    term::SimScreen screen(120, 40);
    app::App a(screen, "velto-classic", jslang::Profile());
    a.Documents().OpenAll(files);
    screen.Close();  // the loop draws the first frame, then finds the input ended
    (void)a.Run();
  }
  state.counters["per_file_us"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenManyFiles)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One key typed (and the frame drawn) in the middle of a line of n bytes
// that holds one non-ASCII character near its start.
void BM_TypeOnALongLine(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  auto b = std::make_shared<buffer::Buffer>();
  std::string line(n, 'a');
  line.replace(10, 2, "\xc3\xa9");
  b->SetText(line);
  auto v = editor::NewView(b, std::make_shared<editor::Clipboard>());
  v->SetBounds({0, 1, 120, 38});
  term::SimScreen screen(120, 40);
  theme::Theme t = theme::Default("");
  CharCol mid(b->LineLen(0).value / 2);
  b->SetCursor({0, mid});
  {
    ui::Painter p(screen);
    v->Draw(p, t);  // builds the column index once
  }
  for (auto _ : state) {
    b->InsertRune(U'x');
    ui::Painter p(screen);
    v->Draw(p, t);
  }
}
BENCHMARK(BM_TypeOnALongLine)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
