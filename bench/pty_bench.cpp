// What a user feels, measured through pseudo-terminals of 200x60: the
// release binary is started on a generated JavaScript-like file, the
// harness waits for its first frame, types at a typist's pace, and reads the
// frames that answer. Each run has two programs side by side, so that both
// meet the machine as it is at the same moments: velto and vim (-u NONE,
// syntax on), or velto with the language server and velto without. Each
// gets a letter every 50 ms, the other's a half beat later, and which goes
// first alternates. A cat in raw mode gives the terminal's own echo time.
//
// Runs, named file/column:
//   BM_Pty/200kb and BM_Pty/100mib, typing at column 0 and 20 characters
//   into the first line, velto beside vim; BM_Pty/lsp/5mb/col20, velto with
//   the real language server beside velto -no-lsp, on a project's 5 MB file.
//   VELTO_PTY_1GB=1 adds BM_Pty/1gib (the file is generated once into the
//   build tree's bench-data, never into the sources).
//
// Counters, each with the program's prefix (velto_, vim_, lsp_, nolsp_):
//   first_screen_ms   start until the first frame shows what it waits for
//   first_key_ms      start until the first key's answer is seen (velto: a
//                     letter drawn; vim: insert mode shown)
//   vmhwm_mb          peak resident memory at the end, from /proc
//   letter_ms         a letter: from the send to the last byte of the
//                     answer (median), and its p90 (letter_p90_ms); the
//                     echo of cat is cat_echo_ms
//   letter_bytes      bytes written in answer to a letter (median)
//   letter_cpu_ms     CPU time the program spends per letter, all threads,
//                     from one letter's send to its next one's (median, and
//                     letter_cpu_p90_ms); letter_cpu_mean_ms is the total
//                     over all letters divided by their number
//   end_ms            Ctrl-End (vim: G) until the last frame is written
// Typing starts once both programs are idle (their CPU time stands still),
// so the letters measure the letters, not work left over from the start.
// VELTO_PTY_BIN=path measures another build of velto-js instead.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/jsfile.h"
#include "bench/pty.h"
#include "core/base/process.h"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// quantile answers the value below which the fraction q of v lies.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}
double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// generated answers the path of a generated file of about bytes bytes in the
// benchmarks' data directory, writing it when it is missing or short.
std::string generated(const std::string& name, std::size_t bytes) {
  const std::string path = bench::DataPath(name);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= bytes) return path;
  bench::WriteJS(path, bytes);
  return path;
}

// lspProject answers a project directory (a jsconfig.json and file.js of
// about 5 MB) for the sessions with the language server.
std::string lspProject() {
  const std::string dir = bench::DataPath("pty-lsp");
  std::filesystem::create_directories(dir);
  if (!std::filesystem::exists(dir + "/jsconfig.json"))
    std::ofstream(dir + "/jsconfig.json") << R"({"compilerOptions":{"checkJs":false},"include":["*.js"]})";
  const std::string file = dir + "/file.js";
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || st.st_size < 5'000'000) bench::WriteJS(file, 5'000'000);
  return dir;
}

// Session: one program on its own 200x60 pseudo-terminal.
class Session {
 public:
  bool Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& path) {
    started_ = Clock::now();
    auto started = bench::StartOnPty(
        argv, {"TERM=xterm-256color", "COLORTERM=truecolor", "HOME=" + dir, "PATH=" + path, "LANG=C.UTF-8"}, dir);
    if (!started) return false;
    proc_.emplace(std::move(started->proc));
    master_ = std::move(started->master);
    return true;
  }

  ~Session() {
    if (proc_) {
      (void)proc_->Kill();
      (void)proc_->Wait();
    }
  }

  Clock::time_point Started() const { return started_; }

  // WaitFor reads until the output since the last send holds marker.
  bool WaitFor(const std::string& marker, Clock::duration limit = 20s) {
    auto deadline = Clock::now() + limit;
    while (seen_.find(marker) == std::string::npos) {
      if (Clock::now() > deadline || eof_) return false;
      (void)readSome(100);
    }
    return true;
  }

  // Send writes keys and forgets what was read so far.
  Clock::time_point Send(std::string_view keys) {
    drain();
    seen_.clear();
    auto t = Clock::now();
    (void)WriteAll(master_.Get(), keys);
    return t;
  }

  struct Answer {
    Clock::time_point last{};  // when its last byte arrived
    std::size_t bytes = 0;
  };
  // Await reads the answer to what was sent: everything until the output
  // has been quiet for quiet (after at least one byte), within limit.
  Answer Await(Clock::duration quiet, Clock::duration limit = 20s) {
    Answer a;
    auto deadline = Clock::now() + limit;
    std::size_t before = seen_.size();
    const int quietMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count());
    while (Clock::now() < deadline && !eof_) {
      if (!readSome(seen_.size() > before ? quietMs : 100)) {
        if (seen_.size() > before) break;
        continue;
      }
      a.last = lastRead_;
    }
    a.bytes = seen_.size();
    return a;
  }

  // Idle waits, within limit, until the program's CPU time has stood still
  // for a quarter of a second, reading (and dropping) what it writes.
  void Idle(Clock::duration limit) {
    auto deadline = Clock::now() + limit;
    double was = CpuMs();
    while (Clock::now() < deadline && !eof_) {
      auto until = Clock::now() + 250ms;
      while (Clock::now() < until) (void)readSome(10);
      double now = CpuMs();
      if (now - was < 1.0) return;
      was = now;
    }
  }

  // CpuMs is the CPU time the child's threads have used so far. The
  // scheduler's nanosecond counts are read: utime and stime come in ticks
  // of 10 ms, coarser than a letter.
  double CpuMs() const {
    double ns = 0;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(proc_->Pid()) + "/task";
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream in(t.path() / "schedstat");
      double run = 0;
      if (in >> run) ns += run;
    }
    return ns / 1e6;
  }

  // PeakMemoryMB reads VmHWM of the child.
  double PeakMemoryMB() const {
    std::ifstream in("/proc/" + std::to_string(proc_->Pid()) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

 private:
  // readSome waits up to waitMs for output and appends it; false when none came.
  bool readSome(int waitMs) {
    pollfd fd{master_.Get(), POLLIN, 0};
    if (poll(&fd, 1, waitMs) <= 0) return false;
    char buf[65536];
    ssize_t n = read(master_.Get(), buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;  // the child has closed the terminal
      return false;
    }
    lastRead_ = Clock::now();
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  void drain() {
    while (readSome(0)) {
    }
  }

  std::optional<Process> proc_;
  Fd master_;
  std::string seen_;
  Clock::time_point started_, lastRead_;
  bool eof_ = false;
};

constexpr auto kPace = 50ms;  // between letters: a typist, not a paste
constexpr int kLetters = 40;
const std::string kPath = "/usr/bin:/bin";

struct Plan {
  std::vector<std::string> argv;       // the file is added at the end
  std::string dir;                     // working directory; a fresh one when empty
  std::string path = kPath;            // PATH
  std::string ready;                   // in the first frame
  std::string settled;                 // when set, waited for before typing (the server is ready)
  std::string firstKey;                // answered by a frame
  std::string firstAnswer;             // in that frame: the answer is seen when it comes
  std::vector<std::string> toLetters;  // keys, each answered, that make ready to type in a line
  std::string beforeJump;              // a key answered before the jump (vim: leave insert mode)
  std::string jump;                    // Ctrl-End, or the same in vim
};

// catEchoMs is the median time for one byte to come back from cat in raw
// mode at the letters' pace, measured on the first call only.
double catEchoMs(const std::string& dir) {
  static const double once = [&dir] {
    Session s;
    if (!s.Start({"/bin/sh", "-c", "stty raw -echo && echo ready && exec cat"}, dir, kPath) || !s.WaitFor("ready"))
      return 0.0;
    std::vector<double> t;
    for (int i = 0; i < kLetters; ++i) {
      auto sent = s.Send("x");
      auto a = s.Await(20ms, 2s);
      t.push_back(ms(a.last - sent));
      std::this_thread::sleep_until(sent + kPace);
    }
    return median(t);
  }();
  return once;
}

// One program's part in a run: its plan, its file and what was measured.
struct Side {
  std::string name;  // the counters' prefix
  Plan plan;
  std::string file;
  std::vector<double> screen, first, hwm, letter, bytes, cpu, cpuMean, end;
};

// start brings a side's session to where its letters go: the first frame,
// the first key, the keys into the line, and an idle program.
bool start(benchmark::State& state, Side& side, Session& s, const std::string& scratch) {
  std::vector<std::string> argv = side.plan.argv;
  argv.push_back(side.file);
  const std::string dir = side.plan.dir.empty() ? scratch : side.plan.dir;
  if (!s.Start(argv, dir, side.plan.path) || !s.WaitFor(side.plan.ready, 120s)) {
    state.SkipWithError((side.name + ": no first frame").c_str());
    return false;
  }
  side.screen.push_back(ms(Clock::now() - s.Started()));
  // The answer is told by what it shows, not by the output going quiet:
  // while a file loads the status line keeps changing.
  (void)s.Send(side.plan.firstKey);
  if (!s.WaitFor(side.plan.firstAnswer, 120s)) {
    state.SkipWithError((side.name + ": the first key was not answered").c_str());
    return false;
  }
  side.first.push_back(ms(Clock::now() - s.Started()));
  if (!side.plan.settled.empty() && !s.WaitFor(side.plan.settled, 120s)) {
    state.SkipWithError((side.name + ": never settled: " + side.plan.settled).c_str());
    return false;
  }
  for (const auto& k : side.plan.toLetters) {
    (void)s.Send(k);
    (void)s.Await(50ms);
  }
  return true;
}

// finish jumps to the end and reads the peak memory.
void finish(Side& side, Session& s) {
  if (!side.plan.beforeJump.empty()) {
    (void)s.Send(side.plan.beforeJump);
    (void)s.Await(50ms);
  }
  auto sent = s.Send(side.plan.jump);
  // vim stops colouring after its redraw time of 2 s; wait long enough to see it.
  auto e = s.Await(500ms, 60s);
  side.end.push_back(ms(e.last - sent));
  side.hwm.push_back(s.PeakMemoryMB());
}

// runPair runs two programs side by side, so that both meet the machine as
// it is at the same moments: each gets a letter every kPace, the second half
// a beat after the first, and which goes first alternates.
void runPair(benchmark::State& state, Side& a, Side& b) {
  char tmpl[] = "/tmp/velto-pty-XXXXXX";
  const std::string scratch = mkdtemp(tmpl);
  const double echo = catEchoMs(scratch);
  for (auto _ : state) {
    Session sa, sb;
    if (!start(state, a, sa, scratch) || !start(state, b, sb, scratch)) break;
    sa.Idle(60s);
    sb.Idle(60s);
    sa.Idle(60s);  // what b did may have kept a busy
    Side* sides[2] = {&a, &b};
    Session* sessions[2] = {&sa, &sb};
    std::vector<double> cpuAt[2];
    const auto beat = Clock::now();
    for (int i = 0; i < kLetters; ++i) {
      for (int k = 0; k < 2; ++k) {
        const int j = (i + k) % 2;  // a first on even letters, b on odd ones
        Session& s = *sessions[j];
        std::this_thread::sleep_until(beat + i * kPace + k * kPace / 2);
        // A program's letter costs what it used from its send to its next.
        cpuAt[j].push_back(s.CpuMs());
        auto sent = s.Send(std::string(1, static_cast<char>('a' + i % 26)));
        auto l = s.Await(20ms, 2s);
        sides[j]->letter.push_back(ms(l.last - sent));
        sides[j]->bytes.push_back(static_cast<double>(l.bytes));
      }
    }
    std::this_thread::sleep_until(beat + kLetters * kPace);
    for (int j = 0; j < 2; ++j) {
      cpuAt[j].push_back(sessions[j]->CpuMs());
      for (std::size_t i = 0; i + 1 < cpuAt[j].size(); ++i) sides[j]->cpu.push_back(cpuAt[j][i + 1] - cpuAt[j][i]);
      sides[j]->cpuMean.push_back((cpuAt[j].back() - cpuAt[j].front()) / kLetters);
    }
    finish(a, sa);
    finish(b, sb);
  }
  for (Side* side : {&a, &b}) {
    const std::string& n = side->name;
    state.counters[n + "_first_screen_ms"] = median(side->screen);
    state.counters[n + "_first_key_ms"] = median(side->first);
    state.counters[n + "_vmhwm_mb"] = median(side->hwm);
    state.counters[n + "_letter_ms"] = median(side->letter);
    state.counters[n + "_letter_p90_ms"] = quantile(side->letter, 0.9);
    state.counters[n + "_letter_bytes"] = median(side->bytes);
    state.counters[n + "_letter_cpu_ms"] = median(side->cpu);
    state.counters[n + "_letter_cpu_p90_ms"] = quantile(side->cpu, 0.9);
    state.counters[n + "_letter_cpu_mean_ms"] = median(side->cpuMean);
    state.counters[n + "_end_ms"] = median(side->end);
  }
  state.counters["cat_echo_ms"] = echo;
  std::filesystem::remove_all(scratch);
}

std::string veltoBin() {
  const char* other = std::getenv("VELTO_PTY_BIN");
  return other && *other ? other : VELTO_BIN;
}

// velto: the first key, a letter in the first screen ("§", which the file
// and the screen have nowhere else), is answered when it is drawn; the
// letters then go in at the column asked for, in the first line.
Plan veltoPlan(int column) {
  std::vector<std::string> moves(column == 0 ? 1 : column - 1, column == 0 ? "\x1b[D" : "\x1b[C");
  Plan p;
  p.argv = {veltoBin(), "-no-lsp"};
  p.ready = "LSP: off";
  p.firstKey = "\u00a7";
  p.firstAnswer = "\u00a7";
  p.toLetters = moves;
  p.jump = "\x1b[1;5F";
  return p;
}

// vim: the first key enters insert mode; for a column further in, Esc
// (which vim answers only after its time-out) and N| go there first.
Plan vimPlan(const std::string& vim, const std::string& file, int column) {
  struct stat st;
  ::stat(file.c_str(), &st);
  std::vector<std::string> moves;
  if (column > 0) moves = {"\x1b", std::to_string(column + 1) + "|", "i"};
  Plan p;
  p.argv = {vim, "-u", "NONE", "-N", "-i", "NONE", "-n", "-c", "syntax on"};
  p.ready = std::to_string(st.st_size) + "B";
  p.firstKey = "i";
  p.firstAnswer = "-- INSERT --";
  p.toLetters = moves;
  p.beforeJump = "\x1b";
  p.jump = "G";
  return p;
}

void registerAll() {
  struct File {
    std::string name;
    std::size_t bytes;
  };
  std::vector<File> files = {{"200kb", 200'000}, {"100mib", 100u << 20}};
  if (const char* big = std::getenv("VELTO_PTY_1GB"); big && *big && std::string(big) != "0")
    files.push_back({"1gib", std::size_t{1} << 30});
  auto vim = LookPath("vim");
  for (const auto& f : files) {
    for (int column : {0, 20}) {
      const std::string name = "BM_Pty/" + f.name + "/col" + std::to_string(column);
      benchmark::RegisterBenchmark(name.c_str(), [f, column, vim](benchmark::State& st) {
        if (!vim) {
          st.SkipWithError("vim is not installed");
          return;
        }
        const std::string file = generated(f.name + ".js", f.bytes);
        Side velto{"velto", veltoPlan(column), file, {}, {}, {}, {}, {}, {}, {}, {}};
        Side other{"vim", vimPlan(*vim, file, column), file, {}, {}, {}, {}, {}, {}, {}, {}};
        runPair(st, velto, other);
      })->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
    }
  }
  // The same letters with the language server attached and without it, side
  // by side on a project's 5 MB file; the server is found on PATH beside node.
  benchmark::RegisterBenchmark("BM_Pty/lsp/5mb/col20", [](benchmark::State& st) {
    const std::string dir = lspProject();
    Plan with = veltoPlan(20), without = veltoPlan(20);
    with.dir = without.dir = dir;
    with.argv = {veltoBin()};
    with.path = std::string(VELTO_NODE_BIN) + ":" + kPath;
    with.ready = "LSP: ";
    with.settled = "LSP: ready";
    Side a{"lsp", with, dir + "/file.js", {}, {}, {}, {}, {}, {}, {}, {}};
    Side b{"nolsp", without, dir + "/file.js", {}, {}, {}, {}, {}, {}, {}, {}};
    runPair(st, a, b);
  })->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
