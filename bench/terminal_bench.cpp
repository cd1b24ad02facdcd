// Throughput of the terminal emulator (parser and screen) on the kinds of
// output children write: plain lines, text dense with colour changes, and a
// full-screen program's redraws. Fed in 8 KiB reads, as the view's reader does.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "core/terminal/parser.h"

namespace {

using namespace velto;

constexpr std::size_t Size = 8 << 20;

void feed(benchmark::State& state, const std::string& data, int w = 200, int h = 60) {
  terminal::Screen screen(w, h);
  terminal::Parser parser(screen);
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += 8192) {
      parser.Write(std::string_view(data).substr(at, 8192));
    }
    benchmark::DoNotOptimize(screen.Cursor());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}

// Lines of 20 to 120 printable characters, as from cat of a source file or a log.
std::string plainLines() {
  std::mt19937 rng(1);
  std::string out;
  while (out.size() < Size) {
    int n = std::uniform_int_distribution<int>(20, 120)(rng);
    for (int i = 0; i < n; ++i) out += static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(rng));
    out += "\r\n";
  }
  return out;
}

// A colour change every few characters, as from ls --color or a test runner.
std::string colourDense() {
  std::mt19937 rng(2);
  static const char* sgr[] = {"\x1b[0m", "\x1b[01;34m", "\x1b[32m", "\x1b[1;31m", "\x1b[38;5;208m",
                              "\x1b[48;2;30;30;30m", "\x1b[4m", "\x1b[22;39m"};
  std::string out;
  int col = 0;
  while (out.size() < Size) {
    out += sgr[std::uniform_int_distribution<int>(0, 7)(rng)];
    int n = std::uniform_int_distribution<int>(2, 8)(rng);
    for (int i = 0; i < n; ++i) out += static_cast<char>(std::uniform_int_distribution<int>('a', 'z')(rng));
    col += n;
    if (col > 100) {
      out += "\r\n";
      col = 0;
    }
  }
  return out;
}

// A full-screen program repainting: cursor positioning, erases, inserted and
// deleted lines, a scroll region, short runs of coloured text.
std::string redraws() {
  std::mt19937 rng(3);
  std::string out = "\x1b[?1049h";
  while (out.size() < Size) {
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0:
        out += fmt::format("\x1b[{};{}H", std::uniform_int_distribution<int>(1, 60)(rng),
                           std::uniform_int_distribution<int>(1, 200)(rng));
        break;
      case 1: out += "\x1b[K"; break;
      case 2: out += fmt::format("\x1b[{}X", std::uniform_int_distribution<int>(1, 40)(rng)); break;
      case 3: out += "\x1b[2;58r\x1b[58;1H\n\x1b[r"; break;
      case 4: out += fmt::format("\x1b[{}L\x1b[{}M", std::uniform_int_distribution<int>(1, 3)(rng), 1); break;
      default:
        out += fmt::format("\x1b[3{}m", std::uniform_int_distribution<int>(0, 7)(rng));
        for (int i = std::uniform_int_distribution<int>(5, 40)(rng); i > 0; --i) out += 'x';
        break;
    }
  }
  return out;
}

// Text with wide characters and accented letters among ASCII.
std::string wideText() {
  std::string out;
  while (out.size() < Size) out += "src/\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9 \xf0\x9f\x98\x80 done\r\n";
  return out;
}

void BM_PlainLines(benchmark::State& state) { feed(state, plainLines()); }
void BM_ColourDense(benchmark::State& state) { feed(state, colourDense()); }
void BM_FullScreenRedraws(benchmark::State& state) { feed(state, redraws()); }
void BM_WideText(benchmark::State& state) { feed(state, wideText()); }

// Memory of a screen with a full 2000-line scrollback at 200 columns.
void BM_ScrollbackMemory(benchmark::State& state) {
  std::string line(199, 'x');
  line += "\r\n";
  std::size_t bytes = 0;
  for (auto _ : state) {
    terminal::Screen screen(200, 60);
    terminal::Parser parser(screen);
    for (int i = 0; i < 2100; ++i) parser.Write(line);
    bytes = screen.MemoryBytes();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_PlainLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScreenRedraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollbackMemory)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
