// The text buffer on a 100 MB JavaScript-like file.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <memory>
#include <string>

#include "bench/jsfile.h"
#include "core/base/tune.h"
#include "core/buffer/buffer.h"

namespace {

using namespace velto;

buffer::Buffer& shared() {
  static std::unique_ptr<buffer::Buffer> b = [] {
    auto r = buffer::Buffer::Open(bench::JSFile());
    return std::make_unique<buffer::Buffer>(std::move(*r));
  }();
  return *b;
}

std::size_t fileSize() {
  struct stat st;
  ::stat(bench::JSFile().c_str(), &st);
  return static_cast<std::size_t>(st.st_size);
}

void BM_Open(benchmark::State& state) {
  std::string path = bench::JSFile();
  std::size_t mem = 0;
  int lines = 0;
  for (auto _ : state) {
    auto b = buffer::Buffer::Open(path);
    if (!b) state.SkipWithError("open failed");
    mem = b->MemoryUsage();
    lines = b->LineCount();
  }
  state.counters["lines"] = lines;
  state.counters["bytes_per_file_byte"] = static_cast<double>(mem) / static_cast<double>(fileSize());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first screens of a file loaded in the background: until the call
// returns with its beginning (the reader is stopped right after).
void BM_OpenInBackground(benchmark::State& state) {
  std::string path = bench::JSFile();
  for (auto _ : state) {
    auto b = buffer::Buffer::OpenInBackground(path, {});
    if (!b || !b->Loading()) state.SkipWithError("not loading in the background");
    state.PauseTiming();
    b->CancelLoad();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenInBackground)->Unit(benchmark::kMillisecond)->Iterations(20);

// The whole file through the background reader, taken as the loop takes it
// each time the reader wakes it: what the reading costs against BM_Open.
void BM_OpenInBackgroundWhole(benchmark::State& state) {
  std::string path = bench::JSFile();
  std::mutex mu;
  std::condition_variable cv;
  int wakes = 0;
  for (auto _ : state) {
    buffer::BackgroundLoad how;
    how.Wake = [&] {
      std::lock_guard lock(mu);
      ++wakes;
      cv.notify_one();
    };
    auto b = buffer::Buffer::OpenInBackground(path, how);
    if (!b) state.SkipWithError("open failed");
    while (b->Loading()) {
      int seen;
      {
        std::lock_guard lock(mu);
        seen = wakes;
      }
      if (!b->TakeLoaded()) state.SkipWithError("load failed");
      std::unique_lock lock(mu);
      if (b->Loading()) cv.wait(lock, [&] { return wakes != seen; });
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
}
BENCHMARK(BM_OpenInBackgroundWhole)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_TypeInTheMiddle(benchmark::State& state) {
  // Runs of 40 characters, each merged into one undo step as typing is.
  auto& b = shared();
  int mid = b.LineCount() / 2;
  int i = 0;
  for (auto _ : state) {
    if (i % 40 == 0) b.SetCursor({mid + i / 40 % 5000, CharCol(10)});
    b.InsertRune(U'x');
    ++i;
  }
}
BENCHMARK(BM_TypeInTheMiddle);

void BM_TypeWordsInTheMiddle(benchmark::State& state) {
  // Each word a new undo step: a cursor move between words ends the run.
  auto& b = shared();
  int mid = b.LineCount() / 2 + 17;
  int i = 0;
  for (auto _ : state) {
    b.SetCursor({mid + (i++ % 1000), CharCol(5)});
    b.InsertRune(U'y');
  }
}
BENCHMARK(BM_TypeWordsInTheMiddle);

void BM_EnterInTheMiddle(benchmark::State& state) {
  auto& b = shared();
  int mid = b.LineCount() / 2 + 101;
  b.SetCursor({mid, CharCol(20)});
  for (auto _ : state) b.InsertNewlineAndIndent();
}
BENCHMARK(BM_EnterInTheMiddle);

void BM_UndoPaste1000(benchmark::State& state) {
  auto& b = shared();
  std::string paste;
  for (int i = 0; i < 25; ++i) paste += "const pasted = someCall(1, 2, 3); //\n";
  paste.resize(1000);
  int mid = b.LineCount() / 3;
  for (auto _ : state) {
    state.PauseTiming();
    b.SetCursor({mid, CharCol(4)});
    b.Insert(paste);
    state.ResumeTiming();
    b.Undo();
  }
}
BENCHMARK(BM_UndoPaste1000)->Unit(benchmark::kMicrosecond);

// A 10 MB paste (232,559 lines) into an empty buffer: the edit the
// application makes once a bracketed paste has arrived.
void BM_Insert10MB(benchmark::State& state) {
  std::string text;
  while (text.size() < 10'000'000) text += "  const value = compute(a, b) + 1; // note\n";
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<buffer::Buffer>();
    state.ResumeTiming();
    b->Insert(text);
    benchmark::DoNotOptimize(b->LineCount());
    state.PauseTiming();
    if (b->LineCount() != 232560) state.SkipWithError("the paste did not arrive whole");
    b.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Insert10MB)->Unit(benchmark::kMillisecond);

void BM_Text(benchmark::State& state) {
  auto& b = shared();
  std::size_t n = 0;
  for (auto _ : state) {
    std::string t = b.Text();
    n = t.size();
    benchmark::DoNotOptimize(t.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Text)->Unit(benchmark::kMillisecond);

void BM_FindAbsent(benchmark::State& state) {
  auto& b = shared();
  for (auto _ : state) {
    auto r = b.Find("absentNeedle_zq", {0, CharCol(0)}, state.range(0) != 0);
    if (r) state.SkipWithError("found");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
  state.SetLabel(state.range(0) ? "match case" : "fold case");
}
BENCHMARK(BM_FindAbsent)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  auto& b = shared();
  for (auto _ : state) {
    if (!b.SaveAs(bench::DataPath("save.js"))) state.SkipWithError("save failed");
  }
  std::remove(bench::DataPath("save.js").c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3);

// statusKB reads a field of /proc/self/status, in KiB.
double statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stod(line.substr(std::string_view(field).size()));
  return 0;
}

// Reloading the file after another program changed it (a line added at
// the end), or after it was only touched: the peak memory the reload adds,
// per byte of the file. The buffer's own text is the 1.13 or so it holds.
void BM_ReloadPeak(benchmark::State& state) {
  const bool changed = state.range(0) != 0;
  const std::string path = bench::DataPath("reload.js");
  std::filesystem::copy_file(bench::JSFile(), path, std::filesystem::copy_options::overwrite_existing);
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto b = buffer::Buffer::Open(path);
    if (!b) {
      state.SkipWithError("open failed");
      break;
    }
    if (changed) std::ofstream(path, std::ios::app) << "\nconst added = 1;\n";
    // Writing 5 to clear_refs starts the peak again from what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = statusKB("VmRSS:");
    state.ResumeTiming();
    auto r = b->Reload();
    state.PauseTiming();
    if (!r || *r != changed) state.SkipWithError("reload did not answer as expected");
    peak = (statusKB("VmHWM:") - before) * 1024.0 / static_cast<double>(fileSize());
    state.ResumeTiming();
  }
  state.counters["added_peak_per_file_byte"] = peak;
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReloadPeak)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  velto::TuneMalloc(argv);  // as the program does
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
