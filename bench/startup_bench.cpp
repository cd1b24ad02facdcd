// Start-up to the first frame and straight exit, through a pseudo-terminal,
// for velto-js and, for comparison, vim -u NONE.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/pty.h"
#include "core/base/process.h"

namespace {

using namespace velto;

// session runs argv on a 200x60 terminal, waits until the output holds
// ready, sends quit and waits for the exit. False on a time-out.
bool session(const std::vector<std::string>& argv, const std::string& ready, const std::string& quit) {
  auto started = bench::StartOnPty(argv, {"TERM=xterm-256color", "HOME=/tmp", "PATH=/usr/bin:/bin"});
  if (!started) return false;
  auto& [proc, master] = *started;
  std::string seen;
  bool sent = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master.Get(), POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    ssize_t n = read(master.Get(), buf, sizeof buf);
    if (n <= 0) break;  // the child closed the terminal: it has exited
    if (!sent) {
      seen.append(buf, static_cast<std::size_t>(n));
      if (seen.find(ready) != std::string::npos) {
        (void)WriteAll(master.Get(), quit);
        sent = true;
      }
    }
  }
  auto st = proc.Wait();
  return sent && st && st->Success();
}

void BM_StartupVelto(benchmark::State& state) {
  for (auto _ : state) {
    if (!session({VELTO_BIN, "-no-lsp"}, "LSP: off", "\x1bx")) state.SkipWithError("velto-js did not start and quit");
  }
}
BENCHMARK(BM_StartupVelto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupVim(benchmark::State& state) {
  auto vim = LookPath("vim");
  if (!vim) {
    state.SkipWithError("no vim");
    return;
  }
  for (auto _ : state) {
    if (!session({*vim, "-u", "NONE", "-N"}, "VIM - Vi IMproved", ":q!\r")) state.SkipWithError("vim did not quit");
  }
}
BENCHMARK(BM_StartupVim)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
