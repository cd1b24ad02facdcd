/*
 * Runs a harness's target over seed inputs and then, for a set time, over random mutations of
 * them, keeping the input that brings the process down. Each input is copied into a global before
 * the target sees it, so that a signal handler, the sanitizer's callback, the terminate handler, a
 * failed check or the watchdog thread can all write it out through one function. Main sets the
 * crash directory and installs these hooks before the first input runs.
 */
#include "fuzz/driver.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace velto::fuzz {

namespace {

namespace fs = std::filesystem;

// The input being run, kept where a dying process can still write it out.
std::string gCurrent;
// Set by Main before any input runs; an empty value turns saving off.
std::string gCrashDir;
std::string gName;
// Set by the first report, so one death that passes through several hooks is written and announced
// once.
std::atomic<bool> gSaved{false};
std::atomic<long long> gStarted{0};  // steady-clock milliseconds when the input started; 0 between inputs

// Folds the bytes into a 64-bit hash, with overflow wrapping. The same input gives the same file
// name, so a repeated crash overwrites its file instead of adding another.
std::uint64_t fnv(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// saveCurrent writes the running input to the crash directory with plain
// system calls: it may run in a signal handler or a sanitizer's last breath.
void saveCurrent(const char* why) {
  if (gSaved.exchange(true) || gCrashDir.empty()) return;
  char path[4096];
  std::snprintf(path, sizeof path, "%s/crash-%016llx", gCrashDir.c_str(),
                static_cast<unsigned long long>(fnv(gCurrent)));
  ::mkdir(gCrashDir.c_str(), 0755);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const char* p = gCurrent.data();
    std::size_t n = gCurrent.size();
    // A write may take only part of the data, so it goes on from where the last one stopped and
    // gives up on an error.
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w <= 0) break;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    ::close(fd);
  }
  char msg[4300];
  int len = std::snprintf(msg, sizeof msg, "fuzz %s: %s; input (%zu bytes) written to %s\n", gName.c_str(), why,
                          gCurrent.size(), path);
  if (len > 0) {
    // snprintf returns the length it wanted, which can exceed the buffer, so the count is capped
    // at the 4299 characters that fit.
    ssize_t w = ::write(2, msg, static_cast<std::size_t>(std::min<int>(len, sizeof msg - 1)));
    (void)w;
  }
}

void onDeath() { saveCurrent("sanitizer report"); }

// After saving, the default action is restored and the signal raised again, so the process still
// dies of that signal and its parent sees it.
void onSignal(int sig) {
  saveCurrent(strsignal(sig));
  signal(sig, SIG_DFL);
  raise(sig);
}

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The start time is set only after the copy, so the watchdog never times a half-copied input. The
// target gets a view of the global, which the next run overwrites, so it must not keep it.
void runOne(const Harness& h, std::string_view in) {
  gCurrent.assign(in);
  gStarted = nowMs();
  h.target(gCurrent);
  gStarted = 0;
}

std::vector<std::string> loadSeeds(const std::vector<std::string>& paths) {
  std::vector<std::string> seeds;
  auto add = [&](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    seeds.push_back(ss.str());
  };
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(p, ec))
        if (e.is_regular_file()) files.push_back(e.path());
      // Directory order is unspecified; sorting keeps the pool's order stable, so that the same
      // seed number picks the same inputs.
      std::sort(files.begin(), files.end());
      for (const auto& f : files) add(f);
    } else if (fs::is_regular_file(p, ec)) {
      add(p);
    }
  }
  return seeds;
}

class Mutator {
 public:
  // Keeps references to the harness and the pool, so both must outlive the mutator.
  Mutator(std::uint64_t seed, const Harness& h, const std::vector<std::string>& pool)
      : rng_(seed), h_(h), pool_(pool) {}

  // Applies one to six mutations to a random seed, or to an empty string when there are none. The
  // cut to maxLen applies here only; Main runs the seeds themselves at full length.
  std::string Next() {
    std::string s = pool_.empty() ? std::string() : pool_[pick(pool_.size())];
    int rounds = 1 + static_cast<int>(pick(6));
    for (int i = 0; i < rounds; ++i) mutate(s);
    if (s.size() > h_.maxLen) s.resize(h_.maxLen);
    return s;
  }

 private:
  // Gives an index from 0 to n - 1; zero is handled apart because n - 1 would wrap around.
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void mutate(std::string& s) {
    switch (pick(10)) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << pick(8));
        break;
      case 1:  // any byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 2:  // insert bytes
        // The + 1 lets the insertion point be the very end, which also makes this work on an empty
        // string.
        s.insert(pick(s.size() + 1), std::string(1 + pick(4), static_cast<char>(pick(256))));
        break;
      case 3: {  // delete a run
        if (s.empty()) break;
        std::size_t at = pick(s.size());
        // The run stays inside the string: with 20 bytes and at = 15, it removes 1 to 5 bytes.
        s.erase(at, 1 + pick(std::min<std::size_t>(16, s.size() - at)));
        break;
      }
      case 4:
      case 5:  // a token of the grammar
        if (!h_.dictionary.empty()) s.insert(pick(s.size() + 1), h_.dictionary[pick(h_.dictionary.size())]);
        break;
      case 6: {  // repeat a piece (deep nesting, long runs)
        if (s.empty()) break;
        std::size_t at = pick(s.size()), len = 1 + pick(std::min<std::size_t>(32, s.size() - at));
        std::string piece = s.substr(at, len);
        std::size_t times = 1 + pick(64);
        std::string rep;
        // Stops once the repeats reach maxLen, since anything longer would be cut in Next anyway.
        for (std::size_t k = 0; k < times && rep.size() < h_.maxLen; ++k) rep += piece;
        s.insert(at, rep);
        break;
      }
      case 7: {  // splice another seed
        if (pool_.empty()) break;
        const std::string& o = pool_[pick(pool_.size())];
        if (o.empty()) break;
        std::size_t from = pick(o.size());
        s.insert(pick(s.size() + 1), o.substr(from, 1 + pick(o.size() - from)));
        break;
      }
      case 8:  // a number at its edges
        s.insert(pick(s.size() + 1), kNumbers[pick(std::size(kNumbers))]);
        break;
      default: {  // cut
        if (!s.empty()) s.resize(pick(s.size() + 1));
        break;
      }
    }
  }

  static constexpr const char* kNumbers[] = {"0", "-1", "1", "255", "256", "65535", "65536", "2147483647",
                                             "2147483648", "-2147483648", "4294967296", "99999999999999999999",
                                             "1e308", "nan", "0x7fffffff"};

  std::mt19937_64 rng_;
  const Harness& h_;
  const std::vector<std::string>& pool_;
};

void usage(const char* prog) {
  std::fprintf(stderr, "usage: %s [-seconds N] [-crashes DIR] [-seed N] [-hang SECONDS] PATH...\n", prog);
}

}  // namespace

// Saves with its own reason before aborting; the SIGABRT handler then finds the input already
// saved and only lets the process die.
void Check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  saveCurrent("invariant broken");
  std::abort();
}

// Returns 0 when every input passed and 2 on a bad command line; a hang ends the process with 3.
int Main(int argc, char** argv, const Harness& h) {
  double seconds = 0;
  long long hang = 10;
  std::uint64_t seed = std::random_device{}();
  std::vector<std::string> paths;
  gName = h.name;
  gCrashDir = "fuzz/regressions/" + h.name;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and advances i, so the loop does not read it
    // again as an option or path.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage(argv[0]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-seconds") seconds = std::atof(value().c_str());
    else if (a == "-crashes") gCrashDir = value();
    else if (a == "-seed") seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "-hang") hang = std::atoll(value().c_str());
    else if (!a.empty() && a[0] == '-') {
      usage(argv[0]);
      return 2;
    } else paths.push_back(a);
  }

  __sanitizer_set_death_callback(onDeath);
  // The sanitizers report faults (and call onDeath); an abort is ours to catch.
  signal(SIGABRT, onSignal);
  std::set_terminate([] {
    saveCurrent("uncaught exception");
    std::abort();
  });
  // A hang is a fault too: a watchdog keeps the input that never finished.
  std::jthread watchdog([hang](std::stop_token st) {
    while (!st.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      long long s = gStarted.load();
      // The start time is read once, so the main thread resetting it to 0 between the two tests
      // cannot look like a huge delay. With the default of 10, an input is a hang once it has run
      // over 10,000 ms.
      if (s != 0 && nowMs() - s > hang * 1000) {
        saveCurrent("hang");
        // The main thread is still inside the target, so the process leaves without running
        // destructors or exit handlers.
        std::_Exit(3);
      }
    }
  });

  std::vector<std::string> seeds = loadSeeds(paths);
  for (const auto& s : seeds) runOne(h, s);
  runOne(h, "");
  // The extra one is the empty input, run even when no seeds are given.
  std::size_t runs = seeds.size() + 1;
  if (seconds > 0) {
    Mutator m(seed, h, seeds);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      // The clock is read once per 64 inputs to keep its cost low, so a run may end slightly late.
      for (int k = 0; k < 64; ++k) runOne(h, m.Next());
      runs += 64;
    }
  }
  std::fprintf(stderr, "fuzz %s: %zu inputs (%zu seeds, seed %llu), no faults\n", h.name.c_str(), runs, seeds.size(),
               static_cast<unsigned long long>(seed));
  return 0;
}

}  // namespace velto::fuzz
