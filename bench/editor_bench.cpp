// The editor view and the colouring on the 100 MB JavaScript-like file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "bench/jsfile.h"
#include "core/app/app.h"
#include "core/editor/view.h"
#include "core/syntax/syntax.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "jslang/scanners.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

// A view over its own load of the generated file. The constructor reads all of it, about 100 MB,
// so the benchmarks below build an Editor before their loop or with the timer paused. The buffer
// is shared with the view, which lets a benchmark ask it for line counts while the view edits it.
struct Editor {
  term::SimScreen screen{200, 60};
  theme::Theme theme = theme::Default("");
  std::shared_ptr<buffer::Buffer> buf;
  std::shared_ptr<editor::View> view;
  Editor() {
    buf = std::make_shared<buffer::Buffer>(std::move(*buffer::Buffer::Open(bench::JSFile())));
    view = editor::NewView(buf, std::make_shared<editor::Clipboard>());
    // With y = 1 and a height of 58 on a 60-row screen, rows 0 and 59 stay outside the view.
    view->SetBounds({0, 1, 200, 58});
  }
  void draw() {
    ui::Painter p(screen);
    view->Draw(p, theme);
  }
};

void BM_OpenAndFirstDraw(benchmark::State& state) {
  double loadOnly = 0, withDraw = 0;
  for (auto _ : state) {
    // Three clock readings split each round: t0 to t1 is the load alone, t1 to t2 is making the
    // view, the screen and the theme and drawing once. Both are summed over the rounds, so the
    // counters below are means and not the last round's figures.
    auto t0 = Clock::now();
    auto b = std::make_shared<buffer::Buffer>(std::move(*buffer::Buffer::Open(bench::JSFile())));
    auto t1 = Clock::now();
    auto v = editor::NewView(b, std::make_shared<editor::Clipboard>());
    v->SetBounds({0, 1, 200, 58});
    term::SimScreen screen(200, 60);
    ui::Painter p(screen);
    v->Draw(p, theme::Default(""));
    auto t2 = Clock::now();
    loadOnly += std::chrono::duration<double, std::milli>(t1 - t0).count();
    withDraw += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["load_ms"] = loadOnly / static_cast<double>(state.iterations());
  state.counters["view_and_first_draw_ms"] = withDraw / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenAndFirstDraw)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TypeAndDraw(benchmark::State& state) {
  // Static, so a repeated run of this benchmark does not load the file again; it then starts from
  // the text the earlier run left.
  static Editor e;
  int mid = e.buf->LineCount() / 2;
  e.view->GoToLine(mid);
  e.draw();
  std::vector<double> samples;
  int i = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // i % 3 is 0, 1, 2, 0 and so on, which types "/aa/aa". A slash can begin a comment or a
    // regular expression in JavaScript, so the keys can change how the rest of the line is
    // coloured, not just shift it.
    e.view->HandleKey(term::KeyEvent{term::Key::Rune, (i++ % 3) ? U'a' : U'/', 0});
    e.draw();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  // With 2,000 samples this is index 1000, the upper of the two middle values. The fixed iteration
  // count also keeps the vector from being empty here.
  state.counters["median_us"] = samples[samples.size() / 2];
}
BENCHMARK(BM_TypeAndDraw)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The same keystroke through the whole application: routing, the change
// procedure, the tick and a full-screen redraw.
void BM_AppTypeAndDraw(benchmark::State& state) {
  // Declared before the application, which draws on it, and so destroyed after it.
  term::SimScreen screen(200, 60);
  profile::Profile prof;
  prof.Name = "Velto JS";
  prof.Slug = "velto-js";
  app::App a(screen, "velto-classic", prof);
  a.Documents().Open(bench::JSFile());
  a.ActiveView()->GoToLine(a.ActiveView()->Buffer().LineCount() / 2);
  // One full pass before the loop keeps the first layout and draw after opening the file out of
  // the samples.
  a.Tick();
  a.Layout();
  a.Draw();
  std::vector<double> samples;
  for (auto _ : state) {
    auto t0 = Clock::now();
    a.Handle(term::KeyEvent{term::Key::Rune, U'q', 0});
    a.Tick();
    a.Layout();
    a.Draw();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
}
BENCHMARK(BM_AppTypeAndDraw)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// A bracketed paste of 100,000 characters (2,000 lines) into an editor.
void BM_AppPaste(benchmark::State& state) {
  std::u32string text;
  for (int i = 0; i < 2000; ++i) text += U"  const value = compute(a, b) + 1; // note\n";
  text.resize(100000);
  for (auto _ : state) {
    term::SimScreen screen(200, 60);
    profile::Profile prof;
    prof.Name = "Velto JS";
    prof.Slug = "velto-js";
    app::App a(screen, "velto-classic", prof);
    a.Documents().OpenBuffer(std::make_shared<buffer::Buffer>());
    screen.InjectPaste(text);
    (void)a.Run();
  }
}
BENCHMARK(BM_AppPaste)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 10 MB bracketed paste (200,000 lines) as the terminal sends it: raw
// bytes in reads of 4 KiB through the input decoder into an editor.
void BM_AppPaste10MB(benchmark::State& state) {
  std::string text;
  while (text.size() < 10'000'000) text += "  const value = compute(a, b) + 1; // note\n";
  // ESC[200~ and ESC[201~ are the terminal's marks for the start and end of a bracketed paste; the
  // decoder needs both to tell pasted text from typed keys.
  std::string bytes = "\x1b[200~" + text + "\x1b[201~";
  for (auto _ : state) {
    term::SimScreen screen(200, 60);
    profile::Profile prof;
    prof.Name = "Velto JS";
    prof.Slug = "velto-js";
    app::App a(screen, "velto-classic", prof);
    a.Documents().OpenBuffer(std::make_shared<buffer::Buffer>());
    // substr shortens the last piece by itself: 10,000,049 bytes make 2,441 full reads and one of
    // 1,713.
    for (std::size_t i = 0; i < bytes.size(); i += 4096) screen.InjectInput(std::string_view(bytes).substr(i, 4096));
    (void)a.Run();
    // Each line is 43 bytes, so the text holds 232,559 of them. The bound lies below that, yet a
    // paste that was lost or cut well short still fails the run.
    if (a.ActiveView()->Buffer().LineCount() < 200000) state.SkipWithError("the paste did not arrive");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_AppPaste10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// A minified file: one line of 5 MB, typed into near its end.
void BM_TypeInALongLine(benchmark::State& state) {
  auto buf = std::make_shared<buffer::Buffer>();
  std::string text;
  while (text.size() < 5'000'000) text += "var a=function(b){return b*2+\"x\"};";
  buf->SetText(text);
  buf->SetPath("min.js");
  auto view = editor::NewView(buf, std::make_shared<editor::Clipboard>());
  view->SetBounds({0, 1, 200, 58});
  term::SimScreen screen(200, 60);
  auto th = theme::Default("");
  buf->SetCursor({0, CharCol(4'000'000)});
  std::vector<double> samples;
  for (auto _ : state) {
    auto t0 = Clock::now();
    view->HandleKey(term::KeyEvent{term::Key::Rune, U'z', 0});
    ui::Painter p(screen);
    view->Draw(p, th);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
}
BENCHMARK(BM_TypeInALongLine)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_JumpToLastLineAndDraw(benchmark::State& state) {
  std::size_t mem = 0;
  for (auto _ : state) {
    // Loading and the first draw at the top are kept out of the timing. The Editor is new each
    // round, so no round begins with a view that has already been to the last line.
    state.PauseTiming();
    Editor e;
    e.draw();
    state.ResumeTiming();
    e.view->GoToLine(e.buf->LineCount());
    e.draw();
    mem = e.view->Highlighter().MemoryUsage();
  }
  // 1e8 is the size the file is generated to, not its measured length; 25,000,000 bytes of
  // colouring data would read as 0.25.
  state.counters["colour_bytes_per_file_byte"] = static_cast<double>(mem) / 1e8;
}
BENCHMARK(BM_JumpToLastLineAndDraw)->Unit(benchmark::kMillisecond)->Iterations(2);

// The loop shared by the scanner benchmarks: it scans the whole text each round and keeps the
// number of results from the last one, reported as lines. Callers build the text beforehand, so
// generating it is not timed.
void scanAll(benchmark::State& state, const syntax::LineScan& scan, const std::string& text) {
  std::size_t spans = 0;
  for (auto _ : state) {
    auto all = syntax::ScanLines(text, scan);
    spans = all.size();
    // Without this the compiler could treat the scan's result as unused and drop work.
    benchmark::DoNotOptimize(all.data());
  }
  state.counters["lines"] = static_cast<double>(spans);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ScanJavaScript(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count;
  // static makes the 20 MB once for all of them.
  static const std::string text = bench::GenerateJS(20'000'000);
  scanAll(state, jslang::ScanJavaScript, text);
}
BENCHMARK(BM_ScanJavaScript)->Unit(benchmark::kMillisecond);

void BM_ScanJSON(benchmark::State& state) {
  // Built once by a lambda called on the spot. The records mix integers, an exponent, strings, a
  // nested array and a boolean, so the scanner meets several kinds of token on each line.
  static const std::string text = [] {
    std::string t = "[\n";
    for (int i = 0; t.size() < 20'000'000; ++i)
      t += "  {\"id\": " + std::to_string(i) + ", \"name\": \"item " + std::to_string(i) +
           "\", \"price\": 12.5e-1, \"tags\": [\"a\", \"b\"], \"ok\": true},\n";
    return t + "]\n";
  }();
  scanAll(state, jslang::ScanJSON, text);
}
BENCHMARK(BM_ScanJSON)->Unit(benchmark::kMillisecond);

}  // namespace

#include "bench/app_main.h"
