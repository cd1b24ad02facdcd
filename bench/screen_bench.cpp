// Drawing a full frame through the painter and encoding it for the terminal.
#include <benchmark/benchmark.h>

#include "core/term/output.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "core/ui/desktop.h"
#include "core/ui/statusbar.h"

namespace {

using namespace velto;

// A desktop with three overlapping windows and a status line, 200x60.
struct Scene {
  term::SimScreen screen{200, 60};
  theme::Theme theme = theme::Default("");
  ui::Desktop desktop;
  ui::StatusBar status;
  Scene() {
    desktop.SetBounds({0, 1, 200, 58});
    for (int i = 0; i < 3; ++i) {
      auto w = ui::NewWindow("window " + std::to_string(i), nullptr);
      w->SetBounds({i * 30, 2 + i * 5, 120, 40});
      desktop.Add(w);
    }
    status.SetBounds({0, 59, 200, 1});
    status.SetItems({{"F1", "Describe", nullptr}, {"F2", "Save", nullptr}, {"Alt-X", "Exit", nullptr}});
    status.SetExtra("LSP: off");
  }
  void draw() {
    ui::Painter p(screen);
    ui::Painter d = p.Clipped(desktop.Bounds());
    desktop.Draw(d, theme);
    status.Draw(p, theme);
  }
};

// Copies the simulated cells into a grid as the tty backend keeps them.
void toGrid(const term::SimScreen& s, term::CellGrid& g) {
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x) g.Set(x, y, s.RuneAt(x, y), s.StyleAt(x, y));
}

void BM_FullRedrawAndEncode(benchmark::State& state) {
  Scene scene;
  term::CellGrid front, back;
  back.Resize(200, 60);
  term::FrameEncoder enc(term::ColorDepth::TrueColor);
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    scene.draw();
    toGrid(scene.screen, back);
    out.clear();
    enc.Encode(out, front, back, term::CursorState{}, true);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullRedrawAndEncode)->Unit(benchmark::kMicrosecond);

void BM_DrawOnly(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) scene.draw();
}
BENCHMARK(BM_DrawOnly)->Unit(benchmark::kMicrosecond);

// A frame where one cell changed: the diff walk plus the few bytes sent.
void BM_OneCellChange(benchmark::State& state) {
  Scene scene;
  scene.draw();
  term::CellGrid front, back;
  back.Resize(200, 60);
  toGrid(scene.screen, back);
  term::FrameEncoder enc(term::ColorDepth::TrueColor);
  std::string out;
  enc.Encode(out, front, back, term::CursorState{}, false);
  std::size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    back.Set(100, 30, (i++ & 1) ? U'a' : U'b', term::Style{term::Color::RGB(0x123456), term::Color::RGB(0xabcdef), 1});
    out.clear();
    enc.Encode(out, front, back, term::CursorState{}, false);
    bytes = out.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneCellChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
