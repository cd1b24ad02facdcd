// Project tools and snippets: a tool's output against the same command's
// output thrown away, and re-reading the tools and snippets files.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/base/process.h"
#include "core/base/tempdir.h"
#include "core/snippets/snippets.h"
#include "core/tools/run.h"
#include "core/tools/tools.h"
#include "jslang/profile.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

constexpr const char* kSeq = "seq 1 1000000";

void BM_SeqToDevNull(benchmark::State& state) {
  for (auto _ : state) {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", std::string(kSeq) + " >/dev/null"};
    auto p = Process::Start(spec);
    if (!p) state.SkipWithError(p.error().Text().c_str());
    else (void)p->Wait();
  }
}
BENCHMARK(BM_SeqToDevNull)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The output read into a run, to its end, and the kept lines taken once.
void BM_SeqIntoRun(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    auto r = tools::Run::Start(kSeq, "", [&] {
      std::lock_guard l(mu);
      ++calls;
      cv.notify_all();
    });
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    {
      std::unique_lock l(mu);
      cv.wait(l, [&] { return (*r)->Done().Finished; });
    }
    auto lines = (*r)->Lines();
    benchmark::DoNotOptimize(lines);
    if (lines.back() != "1000000" || (*r)->Dropped() != 990000) state.SkipWithError("wrong output");
  }
}
BENCHMARK(BM_SeqIntoRun)->Unit(benchmark::kMillisecond)->MinTime(1.0);

struct Project {
  TempDir dir;
  profile::Profile p = jslang::Profile();
  Project() {
    setenv("VELTO_JS_SNIPPET_DIR", dir.Path().c_str(), 1);
    std::filesystem::create_directories(dir.Join(".velto-js"));
    std::ofstream tools(dir.Join(".velto-js/tools.toml"));
    for (int i = 0; i < 50; ++i) {
      tools << "[[tool]]\nname = \"Tool ~" << i << "~\"\ncommand = \"npm run task-" << i
            << " -- {{file}} {{flags...}}\"\noutput = \"popup\"\n" << (i % 5 == 0 ? "menu = \"Extra\"\n" : "") << "\n";
    }
    std::ofstream snippets(dir.Join(".velto-js/snippets.toml"));
    for (int i = 0; i < 200; ++i) {
      snippets << "[[snippet]]\nname = \"snippet " << i << "\"\ngroup = \"Group " << i % 8
               << "\"\nlanguages = [\"javascript\"]\nbody = '''\nfunction f" << i
               << "(a, b) {\n  return a + b;\n}'''\n\n";
    }
  }
};

void BM_LoadTools50(benchmark::State& state) {
  Project pr;
  for (auto _ : state) {
    auto f = tools::Load(pr.dir.Path(), pr.p);
    if (!f || f->Tools.size() != 50) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_LoadTools50)->Unit(benchmark::kMicrosecond);

void BM_LoadSnippets200(benchmark::State& state) {
  Project pr;
  for (auto _ : state) {
    auto s = snippets::Load(pr.dir.Path(), pr.p);
    if (!s || s->size() != 200) state.SkipWithError("load failed");
    auto g = snippets::Groups(*s, "javascript");
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_LoadSnippets200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
