// Find in files on a generated tree of 20,000 files (300 MB), from the
// search's start to the last result drawn, beside ripgrep alone writing the
// same output to a file; the first result on screen; the longest turn of the
// loop while results come (what a key waits at most); the memory the results
// take. And replace all in a 100 MB buffer beside the search alone.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/app/app.h"
#include "core/app/find_in_files.h"
#include "core/base/process.h"
#include "core/buffer/buffer.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "core/ui/painter.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 20'000;
constexpr int kLinesPerFile = 250;  // about 15 KB a file, 300 MB in all
// One line in every kRareEvery holds "needleRare" (1,000 in the tree), one
// in every kManyEvery "needleMany" (100,000).
constexpr int kRareEvery = kFiles * kLinesPerFile / 1'000;
constexpr int kManyEvery = kFiles * kLinesPerFile / 100'000;

// tree writes the tree once into the build tree's bench data.
const std::string& tree() {
  static const std::string dir = [] {
    std::string d = std::string(VELTO_BENCH_DATA) + "/search-tree";
    if (std::filesystem::exists(d + "/.complete")) return d;
    std::filesystem::remove_all(d);
    long long line = 0;
    for (int f = 0; f < kFiles; ++f) {
      std::string sub = d + "/pkg" + std::to_string(f / 100) + "/src";
      if (f % 100 == 0) std::filesystem::create_directories(sub);
      std::string text;
      text.reserve(kLinesPerFile * 64);
      for (int l = 0; l < kLinesPerFile; ++l, ++line) {
        std::string one = "export const value" + std::to_string(line) + " = compute(" + std::to_string(l) + ", 'text');";
        if (line % kRareEvery == 7) one += " // needleRare";
        if (line % kManyEvery == 3) one += " // needleMany";
        if (one.size() < 59) one.append(59 - one.size(), ' ');
        text += one;
        text += '\n';
      }
      std::ofstream(sub + "/file" + std::to_string(f) + ".js") << text;
    }
    std::ofstream(d + "/.complete") << "";
    return d;
  }();
  return dir;
}

const char* kPatterns[] = {"needleRare", "needleMany"};

projectsearch::Query query(int i) { return {.Text = kPatterns[i], .Options = {.MatchCase = true}}; }

long rssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("VmRSS:")) return std::stol(l.substr(6));
  return 0;
}

// ripgrep alone, the same command line, its output written to a file.
void BM_RipgrepAloneToAFile(benchmark::State& state) {
  const std::string& dir = tree();
  auto args = projectsearch::Args(query(static_cast<int>(state.range(0))));
  std::string out = std::string(VELTO_BENCH_DATA) + "/rg-out.json";
  for (auto _ : state) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProcessSpec cmd;
    cmd.argv = {*LookPath("rg")};
    cmd.argv.insert(cmd.argv.end(), args->begin(), args->end());
    cmd.dir = dir;
    cmd.in = Stdio::Null();
    cmd.out = Stdio::FromFd(fd);
    cmd.err = Stdio::Null();
    auto p = Process::Start(cmd);
    ::close(fd);
    benchmark::DoNotOptimize(p->Wait());
  }
  state.counters["output_MB"] = static_cast<double>(std::filesystem::file_size(out)) / 1e6;
  state.SetLabel(kPatterns[state.range(0)]);
}
BENCHMARK(BM_RipgrepAloneToAFile)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The editor's own loop over a simulated screen, as the program runs it:
// each wake from the search's reading thread takes a turn (tick, layout,
// draw). From Start to the last results drawn.
void BM_FindInFilesToTheLastResultDrawn(benchmark::State& state) {
  const std::string& dir = tree();
  profile::Profile prof;
  prof.Name = "Velto JS";
  prof.Slug = "velto-js";
  double first = 0, worstTurn = 0;
  long rssGrowth = 0;
  std::uint64_t matches = 0, kept = 0;
  for (auto _ : state) {
    term::SimScreen screen(200, 60);
    screen.SetBlocking(true);
    app::App a(screen, "velto-classic", prof, dir);
    long rss0 = rssKiB();
    auto t0 = Clock::now();
    a.FindInFiles().Start(query(static_cast<int>(state.range(0))));
    bool shown = false;
    for (;;) {
      auto turn = Clock::now();
      a.Tick();
      a.Layout();
      a.Draw();
      auto now = Clock::now();
      worstTurn = std::max(worstTurn, std::chrono::duration<double, std::milli>(now - turn).count());
      auto v = a.FindInFiles().View();
      if (!shown && v->HitCount() > 0) {
        shown = true;
        first += std::chrono::duration<double, std::milli>(now - t0).count();
      }
      if (v->GetProgress().Finished) {
        matches = v->GetProgress().Matches;
        kept = v->HitCount();
        break;
      }
      if (auto ev = screen.PollEvent()) a.Handle(*ev);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    rssGrowth = std::max(rssGrowth, rssKiB() - rss0);
  }
  state.counters["first_result_ms"] = first / static_cast<double>(state.iterations());
  state.counters["longest_turn_ms"] = worstTurn;
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["rss_growth_MB"] = static_cast<double>(rssGrowth) / 1024.0;
  state.SetLabel(kPatterns[state.range(0)]);
}
BENCHMARK(BM_FindInFilesToTheLastResultDrawn)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

// A 100 MB buffer of 1.6 million lines, one in 16 holding "needle":
// 100,000 matches.
buffer::Buffer& big() {
  static buffer::Buffer b = [] {
    std::string text;
    text.reserve(100 << 20);
    for (int i = 0; text.size() < (100u << 20); ++i) {
      std::string line = "let value" + std::to_string(i) + " = compute(" + std::to_string(i % 1000) + ");";
      if (i % 16 == 5) line += " // needle here";
      if (line.size() < 63) line.append(63 - line.size(), ' ');
      text += line;
      text += '\n';
    }
    buffer::Buffer out;
    out.SetText(text);
    return out;
  }();
  return b;
}

struct replaceCase {
  const char* pattern;
  SearchOptions opts;
  const char* replacement;
};
const replaceCase kReplace[] = {{"needle", {.MatchCase = true}, "thread"},
                                {"ne(ed)le", {.MatchCase = true, .Regex = true}, "n$1"}};

// One frame of the results window alone: 60 rows of matches in lines of
// 200 characters, half of them with a tab and an escape before the match
// (the text that has to be made safe to draw), the rest plain.
void BM_ResultsWindowFrame(benchmark::State& state) {
  app::ResultsView view;
  std::vector<projectsearch::Hit> hits;
  for (int i = 0; i < 2000; ++i) {
    projectsearch::Hit h;
    h.Path = "src/module" + std::to_string(i / 20) + "/file" + std::to_string(i % 20) + ".js";
    h.Line = i + 1;
    h.Text = std::string(i % 2 ? "\t\x1b[1m" : "  ") + std::string(38, 'x') + "needleMany" + std::string(150, 'y');
    h.MatchStart = h.Text.find("needleMany");
    h.MatchEnd = h.MatchStart + 10;
    h.Column = static_cast<std::int64_t>(h.MatchStart) + 1;
    hits.push_back(std::move(h));
  }
  view.Add(std::move(hits));
  view.SetBounds({0, 0, 200, 61});
  term::SimScreen screen(200, 61);
  auto th = theme::Default("");
  for (auto _ : state) {
    ui::Painter p(screen);
    view.Draw(p, th);
  }
}
BENCHMARK(BM_ResultsWindowFrame)->Unit(benchmark::kMicrosecond);

// The search alone: every match of the pattern found, line by line, as
// replacing all finds them.
void BM_SearchAll100MB(benchmark::State& state) {
  const auto& c = kReplace[state.range(0)];
  auto p = *Pattern::Compile(c.pattern, c.opts);
  buffer::Buffer& b = big();
  std::size_t n = 0;
  for (auto _ : state) {
    n = 0;
    for (int l = 0; l < b.LineCount(); ++l) {
      std::string_view line = b.LineView(l);
      for (std::size_t at = 0; *p.Find(line, at); ++n) at = std::max(p.Group(0).End, at + 1);
    }
  }
  state.counters["matches"] = static_cast<double>(n);
  state.SetLabel(c.pattern);
}
BENCHMARK(BM_SearchAll100MB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReplaceAll100MB(benchmark::State& state) {
  const auto& c = kReplace[state.range(0)];
  auto p = *Pattern::Compile(c.pattern, c.opts);
  buffer::Buffer& b = big();
  std::size_t n = 0;
  for (auto _ : state) {
    n = *b.ReplaceAll(p, c.replacement);
    state.PauseTiming();
    b.Undo();
    state.ResumeTiming();
  }
  state.counters["replaced"] = static_cast<double>(n);
  state.SetLabel(c.pattern);
}
BENCHMARK(BM_ReplaceAll100MB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(5);

// What replacing all cannot go below: the 100 MB copied once into memory
// not yet touched (the search comes on top).
void BM_Copy100MBIntoNewMemory(benchmark::State& state) {
  std::string text = big().Text();
  for (auto _ : state) {
    auto copy = std::make_unique_for_overwrite<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Copy100MBIntoNewMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same copy into blocks of 32 KiB, as the line store holds text: memory
// from the heap rather than one mapping of its own, so no large pages.
void BM_Copy100MBIntoNewBlocks(benchmark::State& state) {
  std::string text = big().Text();
  constexpr std::size_t kBlock = 32 * 1024;
  for (auto _ : state) {
    std::vector<std::string> blocks;
    blocks.reserve(text.size() / kBlock + 1);
    for (std::size_t at = 0; at < text.size(); at += kBlock) blocks.emplace_back(text, at, kBlock);
    benchmark::DoNotOptimize(blocks.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Copy100MBIntoNewBlocks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

#include "app_main.h"
