// Project tools and snippets: a tool's output against the same command's
// output thrown away, and re-reading the tools and snippets files.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/app/app.h"
#include "core/base/process.h"
#include "core/syntax/syntax.h"
#include "core/term/sim_screen.h"
#include "core/base/tempdir.h"
#include "core/snippets/snippets.h"
#include "core/tools/run.h"
#include "core/tools/tools.h"
#include "jslang/profile.h"
#include "jslang/scanners.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

constexpr const char* kSeq = "seq 1 1000000";

// The machine is shared: besides the mean, each timing benchmark reports its
// fastest run (min_ms) and the processor time it used, ours (all threads)
// and the children's, per run.
struct Usage {
  double self = 0, children = 0;
  static Usage Now() {
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    rusage s{}, c{};
    getrusage(RUSAGE_SELF, &s);
    getrusage(RUSAGE_CHILDREN, &c);
    return {ms(s.ru_utime) + ms(s.ru_stime), ms(c.ru_utime) + ms(c.ru_stime)};
  }
};
struct Timing {
  Usage start = Usage::Now();
  double min = 1e300;
  void add(Clock::duration d) { min = std::min(min, std::chrono::duration<double, std::milli>(d).count()); }
  void report(benchmark::State& state) const {
    Usage end = Usage::Now();
    double n = static_cast<double>(state.iterations());
    state.counters["min_ms"] = min;
    state.counters["self_cpu_ms"] = (end.self - start.self) / n;
    state.counters["child_cpu_ms"] = (end.children - start.children) / n;
  }
};

// The same command run by the shell with its output thrown away: straight
// to /dev/null (the reference), and into a pipe that cat empties as fast as
// it can (the floor that any reader of the output through a pipe stands on).
void BM_SeqByShell(benchmark::State& state, const char* thrownAway) {
  Timing t;
  for (auto _ : state) {
    auto t0 = Clock::now();
    ProcessSpec cmd;
    cmd.argv = {"/bin/sh", "-c", std::string(kSeq) + thrownAway};
    auto p = Process::Start(cmd);
    if (!p) state.SkipWithError(p.error().Text().c_str());
    else (void)p->Wait();
    t.add(Clock::now() - t0);
  }
  t.report(state);
}
BENCHMARK_CAPTURE(BM_SeqByShell, ToDevNull, " >/dev/null")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_SeqByShell, ThroughCat, " | cat >/dev/null")->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The floor of this design: the command writing into a pipe as large as a
// run's, emptied by the plainest reader (blocking reads, bytes thrown away).
void BM_SeqIntoDrainedPipe(benchmark::State& state) {
  Timing t;
  std::string buf(256 * 1024, '\0');
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto pp = MakePipe();
    if (!pp) {
      state.SkipWithError(pp.error().Text().c_str());
      break;
    }
    (void)::fcntl(pp->read.Get(), F_SETPIPE_SZ, 1 << 20);
    ProcessSpec cmd;
    cmd.argv = {"/bin/sh", "-c", kSeq};
    cmd.out = Stdio::FromFd(pp->write.Get());
    auto p = Process::Start(cmd);
    pp->write.Close();
    if (!p) {
      state.SkipWithError(p.error().Text().c_str());
      break;
    }
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(pp->read.Get(), buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
    (void)p->Wait();
    if (total != 6888896) state.SkipWithError("wrong output");
    t.add(Clock::now() - t0);
  }
  t.report(state);
}
BENCHMARK(BM_SeqIntoDrainedPipe)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The output read into a run, to its end, and the kept lines taken once.
void BM_SeqIntoRun(benchmark::State& state) {
  Timing t;
  for (auto _ : state) {
    auto t0 = Clock::now();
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
    t.add(Clock::now() - t0);
  }
  t.report(state);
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

// peakRSS is the process's peak resident set, in MiB.
double peakRSS() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// InProject runs the application on a simulated screen with a project of
// its own.
struct InProject {
  Project pr;
  term::SimScreen screen{120, 40};
  std::unique_ptr<app::App> app;
  InProject() {
    syntax::RegisterBuiltins();
    jslang::RegisterLanguages();
    app = std::make_unique<app::App>(screen, "velto-classic", pr.p, pr.dir.Path());
  }
  ui::Menu menu(const std::string& label) {
    for (const auto& m : app->MenuBar().Menus())
      if (m.Label == label) return m;
    return {};
  }
};

// The whole path through the application: the tool chosen from its menu,
// its output read into the pop-up while the loop runs (woken by the run,
// drawing frames, answering a key), until the dialog's title says it is done.
void BM_SeqIntoPopup(benchmark::State& state) {
  InProject ip;
  std::ofstream(ip.pr.dir.Join(".velto-js/tools.toml")) << "[[tool]]\nname = \"Seq\"\ncommand = \"" << kSeq << "\"\n";
  app::App& app = *ip.app;
  app.Tick();
  ip.screen.SetBlocking(true);
  double rssBefore = peakRSS();
  Timing t;
  double keyMs = 0;
  int answered = 0;
  for (auto _ : state) {
    auto m = ip.menu("~J~avaScript");
    m.OnOpen(m);
    auto start = Clock::now();
    m.Items.front().Action();
    bool pressed = false;
    Clock::time_point pressedAt;
    while (true) {
      app.Tick();
      app.Layout();
      if (!ip.screen.EventsPending()) app.Draw();
      auto d = app.Tools().OutputDialog();
      if (d && d->Title().ends_with("\u2014 ok")) break;
      auto list = app.Tools().OutputList();
      if (!pressed && list && list->Count() > 1) {
        ip.screen.InjectKey(term::Key::Up);
        pressed = true;
        pressedAt = Clock::now();
      }
      auto ev = ip.screen.PollEvent();
      if (!ev) break;
      app.Handle(*ev);
      if (pressed && pressedAt != Clock::time_point{} && list &&
          list->Selected() != list->Count() - 1) {
        keyMs += std::chrono::duration<double, std::milli>(Clock::now() - pressedAt).count();
        ++answered;
        pressedAt = {};
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    t.add(Clock::now() - start);
    auto list = app.Tools().OutputList();
    std::vector<std::string> last = list ? list->Rows(list->Count() - 1, 1) : std::vector<std::string>{};
    if (last != std::vector<std::string>{"1000000"}) {
      std::string why = "output not shown: " + (list ? std::to_string(list->Count()) + " rows, last " +
                                                         (last.empty() ? "none" : last[0]) + ", title " +
                                                         app.Tools().OutputDialog()->Title()
                                                   : std::string("no list"));
      state.SkipWithError(why.c_str());
      break;
    }
    ip.screen.InjectKey(term::Key::Esc);
    while (app.Tools().OutputDialog()) {
      auto ev = ip.screen.PollEvent();
      if (!ev) break;
      app.Handle(*ev);
    }
    app.Tick();
  }
  t.report(state);
  state.counters["keys_answered"] = answered;
  state.counters["key_answer_ms"] = answered ? keyMs / answered : -1;
  state.counters["peak_rss_growth_MiB"] = peakRSS() - rssBefore;
}
BENCHMARK(BM_SeqIntoPopup)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// Opening the Snippets and the JavaScript menus: each reads its files again.
void BM_OpenMenus(benchmark::State& state) {
  InProject ip;
  std::ofstream(ip.pr.dir.Join("a.js")) << "x\n";
  ip.app->Documents().Open(ip.pr.dir.Join("a.js"));
  ip.app->Tick();
  std::string label = state.range(0) == 0 ? "S~n~ippets" : "~J~avaScript";
  std::size_t want = state.range(0) == 0 ? 8 + 3 : 40 + 3;  // groups or tools, a separator and two file items
  for (auto _ : state) {
    auto m = ip.menu(label);
    m.OnOpen(m);
    if (m.Items.size() != want) state.SkipWithError("wrong items");
    benchmark::DoNotOptimize(m);
  }
  state.SetLabel(label);
}
BENCHMARK(BM_OpenMenus)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
