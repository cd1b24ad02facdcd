// What a user feels, measured through a pseudo-terminal of 200x60 on the
// generated 100 MiB JavaScript-like file: the release binary is started,
// the harness waits for its first frame, types, and reads the frames that
// answer. vim (-u NONE, syntax on) runs the same session beside it when it
// is installed; a cat in raw mode gives the terminal's own echo time,
// measured once per run so that both programs' rows subtract the same one.
//
// Counters (each a median where keys repeat):
//   first_key_ms   start until the first key's answer is written whole
//   vmhwm_mb       peak resident memory at the end, from /proc
//   letter_ms      a letter typed in a line: send to the last byte of the
//                  answer, minus the cat echo of one byte (cat_echo_ms)
//   letter_bytes   bytes written in answer to that letter
//   letter_cpu_ms  CPU time the program spent per letter (all its threads,
//                  over the 30 letters and their answers)
//   end_ms         Ctrl-End (vim: G) until the last frame is written
// VELTO_PTY_BIN=path measures another build of velto-js instead.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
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

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The 100 MiB file, written once beside the other benchmark data.
std::string bigFile() {
  const std::string path = bench::DataPath("100mib.js");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size >= (100 << 20)) return path;
  std::string text = bench::GenerateJS(100 << 20);
  std::ofstream(path + ".part", std::ios::binary) << text;
  std::filesystem::rename(path + ".part", path);
  return path;
}

// Session: one program on its own 200x60 pseudo-terminal.
class Session {
 public:
  bool Start(const std::vector<std::string>& argv, const std::string& dir) {
    started_ = Clock::now();
    auto started = bench::StartOnPty(argv,
                                     {"TERM=xterm-256color", "COLORTERM=truecolor", "HOME=" + dir,
                                      "PATH=/usr/bin:/bin", "LANG=C.UTF-8"},
                                     dir);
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
  // Answer reads the answer to what was sent: everything until the output
  // has been quiet for quiet (after at least one byte), within limit.
  Answer Await(Clock::duration quiet, Clock::duration limit = 20s) {
    Answer a;
    auto deadline = Clock::now() + limit;
    std::size_t before = seen_.size();
    while (Clock::now() < deadline && !eof_) {
      int wait = seen_.size() > before ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count())
                                        : 100;
      if (!readSome(wait)) {
        if (seen_.size() > before) break;
        continue;
      }
      a.last = lastRead_;
    }
    a.bytes = seen_.size();
    return a;
  }

  const std::string& Seen() const { return seen_; }

  // CpuMs is the CPU time the child's threads have used so far. The
  // scheduler's nanosecond counts are read: utime and stime come in ticks
  // of 10 ms, coarser than the whole run of letters.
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

struct Plan {
  std::vector<std::string> argv;
  std::string ready;                   // in the first frame
  std::string firstKey;                // answered by a frame
  std::vector<std::string> toLetters;  // keys, each answered, that make ready to type in a line
  std::string beforeJump;              // a key answered before the jump (vim: leave insert mode)
  std::string jump;                    // Ctrl-End, or the same in vim
};

// catEchoMs is the median time for one byte to come back from cat in raw
// mode, measured on the first call only: every row subtracts the same one.
double catEchoMs(const std::string& dir) {
  static const double once = [&dir] {
    Session s;
    if (!s.Start({"/bin/sh", "-c", "stty raw -echo && echo ready && exec cat"}, dir) || !s.WaitFor("ready"))
      return 0.0;
    std::vector<double> t;
    for (int i = 0; i < 100; ++i) {
      auto sent = s.Send("x");
      auto a = s.Await(20ms, 2s);
      t.push_back(ms(a.last - sent));
    }
    return median(t);
  }();
  return once;
}

void run(benchmark::State& state, const Plan& plan) {
  static const std::string file = bigFile();
  char tmpl[] = "/tmp/velto-pty-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  const double echo = catEchoMs(dir);
  std::vector<double> first, hwm, letter, letterBytes, letterCpu, end;
  for (auto _ : state) {
    Session s;
    std::vector<std::string> argv = plan.argv;
    argv.push_back(file);
    if (!s.Start(argv, dir) || !s.WaitFor(plan.ready, 60s)) {
      state.SkipWithError("no first frame");
      break;
    }
    (void)s.Send(plan.firstKey);
    auto a = s.Await(200ms);
    first.push_back(ms(a.last - s.Started()));
    // Into the first line, a few characters in, each key answered.
    for (const auto& k : plan.toLetters) {
      (void)s.Send(k);
      (void)s.Await(50ms);
    }
    constexpr int kLetters = 30;
    const double cpu = s.CpuMs();
    for (int i = 0; i < kLetters; ++i) {
      auto sent = s.Send(std::string(1, static_cast<char>('a' + i % 26)));
      auto l = s.Await(30ms);
      letter.push_back(ms(l.last - sent) - echo);
      letterBytes.push_back(static_cast<double>(l.bytes));
    }
    letterCpu.push_back((s.CpuMs() - cpu) / kLetters);
    if (!plan.beforeJump.empty()) {
      (void)s.Send(plan.beforeJump);
      (void)s.Await(50ms);
    }
    auto sent = s.Send(plan.jump);
    // vim stops colouring after its redraw time of 2 s; wait long enough to see it.
    auto e = s.Await(500ms, 60s);
    end.push_back(ms(e.last - sent));
    hwm.push_back(s.PeakMemoryMB());
  }
  state.counters["first_key_ms"] = median(first);
  state.counters["vmhwm_mb"] = median(hwm);
  state.counters["letter_ms"] = median(letter);
  state.counters["letter_bytes"] = median(letterBytes);
  state.counters["letter_cpu_ms"] = median(letterCpu);
  state.counters["end_ms"] = median(end);
  state.counters["cat_echo_ms"] = echo;
  std::filesystem::remove_all(dir);
}

void BM_PtyVelto(benchmark::State& state) {
  // VELTO_PTY_BIN names another build to measure (an older one, say).
  const char* other = std::getenv("VELTO_PTY_BIN");
  std::string bin = other && *other ? other : VELTO_BIN;
  // velto answers the first key with the letter typed at the top of the
  // file; its letters are then typed 20 characters into the first line.
  run(state, Plan{{bin, "-no-lsp"}, "LSP: off", "x", std::vector<std::string>(19, "\x1b[C"), "", "\x1b[1;5F"});
}
BENCHMARK(BM_PtyVelto)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PtyVim(benchmark::State& state) {
  auto vim = LookPath("vim");
  if (!vim) {
    state.SkipWithError("vim is not installed");
    return;
  }
  struct stat st;
  ::stat(bigFile().c_str(), &st);
  // vim's first key enters insert mode; Esc (which vim answers only after
  // its time-out) and 20| put it 20 characters into the first line.
  run(state, Plan{{*vim, "-u", "NONE", "-N", "-i", "NONE", "-n", "-c", "syntax on"},
                  std::to_string(st.st_size) + "B",
                  "i",
                  {"\x1b", "20|", "i"},
                  "\x1b",
                  "G"});
}
BENCHMARK(BM_PtyVim)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
