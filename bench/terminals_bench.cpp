// The terminal windows' share of each frame: making their titles, with
// many windows open on the same program and nothing changing in them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "core/app/app.h"
#include "core/base/tempdir.h"
#include "core/term/sim_screen.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

// N windows each running sleep (one name, so all but the first are
// numbered), then the titles step of a frame in which nothing happened.
void BM_TerminalTitlesIdleFrame(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  TempDir tmp;
  term::SimScreen screen{160, 50};
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  app::App app(screen, "velto-classic", p, std::filesystem::canonical(tmp.Path()).string());
  for (int i = 0; i < n; ++i) {
    panes::TerminalOptions o;
    o.Shell = "/bin/sleep";
    o.Args = {"600"};
    o.Width = 40;
    o.Height = 10;
    if (!app.Terminals().Open(std::move(o))) {
      state.SkipWithError("cannot start sleep");
      return;
    }
  }
  for (auto _ : state) app.Terminals().RefreshTerminalTitles();
  state.SetLabel(std::to_string(n) + " windows");
  app.Terminals().CloseAll();
}
BENCHMARK(BM_TerminalTitlesIdleFrame)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
