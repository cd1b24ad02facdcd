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
    // Row 0 stays outside the desktop and row 59 is left to the status line: 1 + 58 = 59.
    desktop.SetBounds({0, 1, 200, 58});
    for (int i = 0; i < 3; ++i) {
      auto w = ui::NewWindow("window " + std::to_string(i), nullptr);
      // The windows start at columns 0, 30 and 60 and rows 2, 7 and 12, so each later one covers
      // part of those before it; the last ends at column 180 and row 52, inside the desktop.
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
    // The desktop draws through the clipped painter, but the status line needs the unclipped one
    // because its row lies below the desktop's bounds.
    desktop.Draw(d, theme);
    status.Draw(p, theme);
  }
};

// Copies the simulated cells into a grid as the tty backend keeps them.
void toGrid(const term::SimScreen& s, term::CellGrid& g) {
  // The loop takes its size from s alone, so callers first resize g to the same 200x60.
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
    // Each pass draws the same scene, so the last frame's size is reported rather than an average.
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullRedrawAndEncode)->Unit(benchmark::kMicrosecond);

void BM_DrawOnly(benchmark::State& state) {
  Scene scene;
  // Without the grid copy and the encoding, the gap to BM_FullRedrawAndEncode shows what those two
  // steps cost.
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
  // The first frame is encoded before the loop, which keeps its cost out of the timing.
  enc.Encode(out, front, back, term::CursorState{}, false);
  std::size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    // The letter alternates, b on pass 0, a on pass 1, because writing the same cell twice would
    // leave the diff nothing to find.
    back.Set(100, 30, (i++ & 1) ? U'a' : U'b', term::Style{term::Color::RGB(0x123456), term::Color::RGB(0xabcdef), 1});
    out.clear();
    enc.Encode(out, front, back, term::CursorState{}, false);
    bytes = out.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneCellChange)->Unit(benchmark::kMicrosecond);

// A letter typed into a line 20 columns in, then deleted again, in a scene
// of coloured text lines inside a window frame: what each frame writes.
void BM_LetterInALine(benchmark::State& state) {
  const term::Style text{term::Color::RGB(0xc0c0c0), term::Color::RGB(0x00005f), 0};
  const term::Style keyword = text.Foreground(term::Color::Palette(11)).With(term::AttrBold);
  const term::Style frame = text.Foreground(term::Color::Palette(15));
  term::CellGrid front, back;
  back.Resize(200, 60);
  const std::u32string line = U"  const value = compute(alpha, 'text', beta); // a comment after it";
  // Rewrites row y in full: 197 text columns plus three fixed ones make 200. The letter goes in at
  // index 20, turning "compute" into "compxute" and moving the rest of the line one column right.
  auto draw = [&](int y, bool typed) {
    std::u32string l = line;
    if (typed) l.insert(20, 1, U'x');
    for (int x = 0; x < 197; ++x) {
      // Padding with spaces also erases the leftover cell: the line has 67 characters, 68 with the
      // letter, so deleting it must blank column 67.
      char32_t c = x < static_cast<int>(l.size()) ? l[static_cast<std::size_t>(x)] : U' ';
      // Columns 2 to 6 hold "const"; they lie before the insertion point, so the keyword style
      // never has to move.
      back.Set(x, y, c, x >= 2 && x < 7 ? keyword : text);
    }
    back.Set(197, y, U'\u2551', frame);
    back.Set(198, y, U'\u2591', term::Style{term::Color::Palette(8), term::Color::Palette(0), 0});
    back.Set(199, y, U'\u2591', term::Style{term::Color::Palette(8), term::Color::Palette(0), 0});
  };
  for (int y = 0; y < 60; ++y) draw(y, false);
  term::FrameEncoder enc(term::ColorDepth::TrueColor);
  term::CursorState cursor{true, 20, 30, term::CursorShape::Default, term::Color()};
  std::string out;
  enc.Encode(out, front, back, cursor, false);
  std::size_t bytes = 0, frames = 0;
  bool typed = false;
  for (auto _ : state) {
    // Odd passes insert and even passes delete, so row 30 differs from the previous frame every
    // time.
    typed = !typed;
    draw(30, typed);
    cursor.x = typed ? 21 : 20;
    out.clear();
    enc.Encode(out, front, back, cursor, false);
    // Insert and delete frames can differ in size, so bytes are summed here and divided by the
    // frame count at the end.
    bytes += out.size();
    ++frames;
  }
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_LetterInALine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
