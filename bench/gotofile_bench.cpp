// Go to file over 100,000 paths: each keystroke filtered, ranked and drawn,
// beside fzf --filter on the same list and queries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <time.h>

#include "core/app/picker.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

// paths makes 100,000 paths shaped like a large JavaScript project's, the
// same every run, and writes them to a file for fzf.
const std::vector<std::string>& paths() {
  static const std::vector<std::string> all = [] {
    const char* dirs[] = {"src", "lib", "components", "utils", "node_modules", "packages", "core", "test",
                          "dist", "server", "client", "shared", "api", "hooks", "styles", "types"};
    const char* words[] = {"button", "form", "index", "store", "reducer", "modal", "table", "schema",
                           "parse", "client", "router", "helper", "config", "theme", "query", "layout"};
    const char* exts[] = {".js", ".ts", ".tsx", ".json", ".css", ".md", ".d.ts", ".mjs"};
    std::mt19937 rng(42);
    std::vector<std::string> out;
    out.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      std::string p;
      int depth = 1 + static_cast<int>(rng() % 6);
      for (int d = 0; d < depth; ++d) p += std::string(dirs[rng() % 16]) + (rng() % 3 ? "" : std::to_string(rng() % 50)) + "/";
      p += std::string(words[rng() % 16]) + (rng() % 2 ? std::string(words[rng() % 16]) : "") + std::to_string(i % 97) +
           exts[rng() % 8];
      out.push_back(std::move(p));
    }
    return out;
  }();
  return all;
}

std::string pathsFile() {
  const std::string file = std::string(VELTO_BENCH_DATA) + "/paths-100k.txt";
  if (!std::filesystem::exists(file)) {
    std::filesystem::create_directories(VELTO_BENCH_DATA);
    std::ofstream out(file);
    for (const auto& p : paths()) out << p << '\n';
  }
  return file;
}

double threadCPU() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

const char* kQueries[] = {"compbutn", "src/hooks/query", "tblhelpr.ts"};

// Typing the query a key at a time into the picker: each key refilters
// (from what the shorter query kept) and the dialog is drawn.
void BM_GoToFileTyping(benchmark::State& state) {
  const std::string query = kQueries[state.range(0)];
  term::SimScreen screen(200, 60);
  auto th = theme::Default("");
  // Wall time, and the thread's own CPU time: on a machine shared with
  // other work the two differ by the time the thread waited for a core.
  double worst = 0, total = 0, worstCPU = 0;
  int keys = 0;
  for (auto _ : state) {
    app::Picker p("Go to file", paths(), 0, {0, 0, 200, 60});
    for (char c : query) {
      auto t0 = Clock::now();
      double c0 = threadCPU();
      p.Dialog()->HandleKey(term::KeyEvent{term::Key::Rune, static_cast<char32_t>(c), 0});
      ui::Painter painter(screen);
      p.Dialog()->Draw(painter, th);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      worst = std::max(worst, ms);
      worstCPU = std::max(worstCPU, threadCPU() - c0);
      total += ms;
      ++keys;
    }
    benchmark::DoNotOptimize(p.Shown());
  }
  state.counters["key_mean_ms"] = total / keys;
  state.counters["key_worst_ms"] = worst;
  state.counters["key_worst_cpu_ms"] = worstCPU;
  state.SetLabel(query);
}
BENCHMARK(BM_GoToFileTyping)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(10);

// The whole query at once, from scratch (as fzf does it): the worst case
// for one key, a paste into the filter line.
void BM_GoToFileWholeQuery(benchmark::State& state) {
  const std::string query = kQueries[state.range(0)];
  term::SimScreen screen(200, 60);
  auto th = theme::Default("");
  app::Picker p("Go to file", paths(), 0, {0, 0, 200, 60});
  for (auto _ : state) {
    p.Filter()->SetText("");
    p.Filter()->SetText(query);
    ui::Painter painter(screen);
    p.Dialog()->Draw(painter, th);
    benchmark::DoNotOptimize(p.Shown());
  }
  state.SetLabel(query + ", " + std::to_string(p.Shown()) + " shown");
}
BENCHMARK(BM_GoToFileWholeQuery)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The list streaming in while a filter is set: rg --files hands the
// picker the names a tick at a time (here in pieces of state.range(0)),
// and each piece is ranked into what is shown. The piece's time is what
// that tick costs the user-interface thread.
void BM_GoToFileStreamingFiltered(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  const auto& all = paths();
  double worst = 0, total = 0;
  int pieces = 0;
  for (auto _ : state) {
    app::Picker p("Go to file", {}, 0, {0, 0, 200, 60}, app::Picker::Fill::Screen);
    p.Filter()->SetText("butn");
    for (std::size_t from = 0; from < all.size(); from += piece) {
      std::vector<std::string> more(all.begin() + static_cast<std::ptrdiff_t>(from),
                                    all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + piece)));
      auto t0 = Clock::now();
      p.Append(std::move(more));
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      worst = std::max(worst, ms);
      total += ms;
      ++pieces;
    }
    benchmark::DoNotOptimize(p.Shown());
  }
  state.counters["piece_mean_ms"] = total / pieces;
  state.counters["piece_worst_ms"] = worst;
}
BENCHMARK(BM_GoToFileStreamingFiltered)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// fzf --filter on the same list: its time per query, from scratch (it
// reads the list each time, as a key in it does not).
void BM_FzfFilter(benchmark::State& state) {
  const std::string query = kQueries[state.range(0)];
  const std::string file = pathsFile();
  if (std::system("command -v fzf >/dev/null 2>&1") != 0) {
    state.SkipWithError("fzf is not installed");
    return;
  }
  const std::string cmd = "fzf --filter '" + query + "' < " + file + " > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  state.SetLabel(query);
}
BENCHMARK(BM_FzfFilter)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
