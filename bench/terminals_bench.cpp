// The terminal windows' share of each frame: making their titles, with
// many windows open on the same program, nothing changing in them or one
// renamed by its program.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "core/base/tempdir.h"
#include "core/term/sim_screen.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

// windows opens n windows on the same program (all but the first are
// numbered).
bool windows(app::App& app, int n, const std::string& program, std::vector<std::string> args) {
  for (int i = 0; i < n; ++i) {
    panes::TerminalOptions o;
    o.Shell = program;
    o.Args = args;
    o.Width = 40;
    o.Height = 10;
    if (!app.Terminals().Open(std::move(o))) return false;
  }
  return true;
}

profile::Profile benchProfile() {
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  return p;
}

// N windows each running sleep, then the titles step of a frame in which
// nothing happened.
void BM_TerminalTitlesIdleFrame(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  TempDir tmp;
  term::SimScreen screen{160, 50};
  app::App app(screen, "velto-classic", benchProfile(), std::filesystem::canonical(tmp.Path()).string());
  if (!windows(app, n, "/bin/sleep", {"600"})) {
    state.SkipWithError("cannot start sleep");
    return;
  }
  for (auto _ : state) app.Terminals().RefreshTerminalTitles();
  state.SetLabel(std::to_string(n) + " windows");
  app.Terminals().CloseAll();
}
BENCHMARK(BM_TerminalTitlesIdleFrame)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// The titles step of a frame after one of N windows (running cat) was
// renamed by its program: cat is sent the title sequence between the timed
// steps, and the output is shown before the step is timed.
void BM_TerminalTitlesAfterOneChanged(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  TempDir tmp;
  term::SimScreen screen{160, 50};
  app::App app(screen, "velto-classic", benchProfile(), std::filesystem::canonical(tmp.Path()).string());
  if (!windows(app, n, "/bin/cat", {})) {
    state.SkipWithError("cannot start cat");
    return;
  }
  auto v = app.Terminals().Active();
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string want = flip ? "a" : "b";
    flip = !flip;
    v->Paste("\x1b]0;" + want + "\x07\n");
    auto until = Clock::now() + std::chrono::seconds(5);
    while (v->Title() != want && Clock::now() < until) {
      app.Terminals().UpdateTerminals();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (v->Title() != want) {
      state.SkipWithError("cat did not set the title");
      break;
    }
    state.ResumeTiming();
    app.Terminals().RefreshTerminalTitles();
  }
  state.SetLabel(std::to_string(n) + " windows");
  app.Terminals().CloseAll();
}
BENCHMARK(BM_TerminalTitlesAfterOneChanged)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
