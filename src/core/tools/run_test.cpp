#include "core/tools/run.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "core/tools/tools.h"

namespace velto::tools {
namespace {

using namespace std::chrono_literals;

// A run with a counter of onLine calls, and a wait for its end.
struct Fixture {
  std::atomic<int> calls{0};
  std::unique_ptr<Run> run;

  explicit Fixture(const std::string& command, const std::string& dir = "") {
    auto r = Run::Start(command, dir, [this] { ++calls; });
    if (!r) ADD_FAILURE() << r.error().Text();
    else run = std::move(*r);
  }
  DoneState wait(std::chrono::seconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!run->Done().Finished && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    return run->Done();
  }
  // waitLines waits until at least n lines arrived.
  bool waitLines(std::size_t n) {
    auto end = std::chrono::steady_clock::now() + 30s;
    while (run->Lines().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

// gone reports whether a process that is not our child has ended (a zombie
// waiting for a reaper counts as ended).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all;
  std::getline(stat, all);
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

bool waitGone(pid_t pid) {
  for (int i = 0; i < 5000 && !gone(pid); ++i) std::this_thread::sleep_for(2ms);
  return gone(pid);
}

TEST(Run, PlaceholdersReachTheShellAsArguments) {
  struct Case {
    std::string command;
    std::map<std::string, std::string> values;
    std::vector<std::string> want;
  } cases[] = {
      {"printf '[%s]\\n' {{script, e.g. main.js}}", {{"script, e.g. main.js", "my file.js"}}, {"[my file.js]"}},
      {"printf '[%s]\\n' {{w}}", {{"w", "it's"}}, {"[it's]"}},
      {"printf '[%s]\\n' {{extra flags...}}", {{"extra flags", "--a  --b"}}, {"[--a]", "[--b]"}},
      {"printf '[%s]\\n' {{f}} {{f...}} {{f}}", {{"f", "a b"}}, {"[a b]", "[a]", "[b]", "[a b]"}},
      {"printf '[%s]\\n' start {{q}} {{r...}} end", {}, {"[start]", "[]", "[end]"}},
      {"printf '[%s]\\n' {{q}}", {{"q", "$(echo hi) `id` \"$HOME\" ' ; exit 9"}},
       {"[$(echo hi) `id` \"$HOME\" ' ; exit 9]"}},
  };
  for (const auto& c : cases) {
    std::string filled = Tool{"t", c.command, "", ""}.Fill(c.values);
    Fixture f(filled);
    ASSERT_TRUE(f.run);
    EXPECT_EQ(f.wait().Exit, 0) << filled;
    EXPECT_EQ(f.run->Lines(), c.want) << filled;
    EXPECT_EQ(f.run->Command(), filled);
  }
}

TEST(Run, KeepsTheLastTenThousandLines) {
  Fixture f("seq 1 10050");
  auto d = f.wait();
  EXPECT_TRUE(d.Finished);
  EXPECT_EQ(d.Exit, 0);
  auto lines = f.run->Lines();
  ASSERT_EQ(lines.size(), 10000u);
  EXPECT_EQ(lines.front(), "51");
  EXPECT_EQ(lines.back(), "10050");
  EXPECT_EQ(f.run->Dropped(), 50u);
  EXPECT_EQ(f.run->Ended(), 10050u);
  EXPECT_GE(f.calls.load(), 2);  // at least one batch and the end
  // Lines by number: the dropped ones come back empty, none past the end.
  struct Case {
    std::uint64_t first;
    std::size_t count;
    std::vector<std::string> want;
  } cases[] = {
      {0, 2, {"", ""}},
      {49, 3, {"", "51", "52"}},
      {5000, 2, {"5001", "5002"}},
      {10048, 10, {"10049", "10050"}},
      {10050, 1, {}},
      {20000, 5, {}},
      {100, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(f.run->Lines(c.first, c.count), c.want) << c.first;
}

TEST(Run, LongLinesScrollingPastKeepTheirText) {
  // 12 MB of 1,000-byte lines: the bytes of dropped lines are let go of
  // while the kept ones stay intact.
  Fixture f("seq -f '%01000.0f' 1 12000");
  EXPECT_EQ(f.wait().Exit, 0);
  auto lines = f.run->Lines();
  ASSERT_EQ(lines.size(), 10000u);
  auto padded = [](int n) {
    std::string s = std::to_string(n);
    return std::string(1000 - s.size(), '0') + s;
  };
  EXPECT_EQ(lines.front(), padded(2001));
  EXPECT_EQ(lines[5000], padded(7001));
  EXPECT_EQ(lines.back(), padded(12000));
  EXPECT_EQ(f.run->Dropped(), 2000u);
}

TEST(Run, LongLinesAreBoundedInBytesToo) {
  // 4,000 lines of 50 KB: the line count alone would keep all 200 MB.
  Fixture f("yes \"$(head -c 50000 /dev/zero | tr '\\0' x)\" | head -n 4000");
  EXPECT_EQ(f.wait(60s).Exit, 0);
  EXPECT_LE(f.run->PeakBytes(), MaxBytes);
  auto lines = f.run->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size() * 50'001, MaxBytes);
  EXPECT_GE(lines.size() * 50'001, MaxKeptBytes);
  EXPECT_EQ(f.run->Dropped() + lines.size(), 4'000u);
  EXPECT_EQ(lines.back(), std::string(50'000, 'x'));
  // By number the same: the dropped lines come back empty.
  auto counts = f.run->Counts();
  EXPECT_EQ(counts.Ended, 4'000u);
  EXPECT_EQ(counts.Dropped, f.run->Dropped());
  EXPECT_EQ(f.run->Lines(counts.Dropped - 1, 2), (std::vector<std::string>{"", std::string(50'000, 'x')}));
}

TEST(Run, TextIsTheBytesAsPrinted) {
  Fixture f("printf 'a\\tb\\033[31mc\\302\\233d\\r\\nbad\\377\\n'; printf 'no end'");
  f.wait();
  EXPECT_EQ(f.run->Text(), "a\tb\x1b[31mc\xc2\x9b" "d\r\nbad\xff\nno end");
  // The pop-up's lines show the controls as pictures.
  EXPECT_EQ(f.run->Lines().front(), "a       b\u241b[31mc\ufffd" "d");
}

TEST(Run, ExitCodesAndMergedStreams) {
  struct Case {
    std::string command;
    int exit;
    std::vector<std::string> lines;
  } cases[] = {
      {"true", 0, {}},
      {"echo out; echo err >&2; exit 3", 3, {"out", "err"}},
      {"printf 'a\\r\\nb'", 0, {"a", "b"}},
      {"kill -KILL $$", -1, {}},
  };
  for (const auto& c : cases) {
    Fixture f(c.command);
    auto d = f.wait();
    EXPECT_TRUE(d.Finished) << c.command;
    EXPECT_EQ(d.Exit, c.exit) << c.command;
    EXPECT_EQ(f.run->Lines(), c.lines) << c.command;
  }
}

TEST(Run, MissingCommandShowsTheShellsError) {
  Fixture f("no-such-command-velto-x");
  auto d = f.wait();
  EXPECT_EQ(d.Exit, 127);
  auto lines = f.run->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no-such-command-velto-x"), std::string::npos);
  EXPECT_NE(lines[0].find("not found"), std::string::npos);
}

TEST(Run, StartFailsInAMissingDirectory) {
  TempDir tmp;
  auto r = Run::Start("true", tmp.Join("absent"), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("running true: ")) << r.error().Text();
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
}

TEST(Run, RunsInTheGivenDirectory) {
  TempDir tmp;
  tmp.Write("marker", "x");
  Fixture f("ls", tmp.Path());
  f.wait();
  EXPECT_EQ(f.run->Lines(), std::vector<std::string>{"marker"});
}

TEST(Run, StopKillsTheWholeGroup) {
  Fixture f("sleep 300 & echo $!; wait");
  ASSERT_TRUE(f.waitLines(1));
  pid_t grandchild = std::stoi(f.run->Lines()[0]);
  EXPECT_FALSE(f.run->Done().Finished);
  f.run->Stop();
  auto d = f.wait();
  EXPECT_TRUE(d.Finished);
  EXPECT_EQ(d.Exit, -1);
  EXPECT_TRUE(waitGone(grandchild));
  f.run->Stop();  // a finished run is left alone
  EXPECT_EQ(f.run->Done().Exit, -1);
}

TEST(Run, DestroyingARunningRunKillsItsGroup) {
  pid_t grandchild;
  {
    Fixture f("sleep 300 & echo $!; wait");
    ASSERT_TRUE(f.waitLines(1));
    grandchild = std::stoi(f.run->Lines()[0]);
  }
  EXPECT_TRUE(waitGone(grandchild));
}

TEST(Run, OutputHeldOpenByALeftoverProcessIsClosed) {
  // The leftover runs in a session of its own, out of reach of Stop, and
  // keeps the output pipe open after the shell has exited.
  Fixture f("setsid sleep 300 & echo $!; exit 4");
  auto d = f.wait();
  ASSERT_FALSE(f.run->Lines().empty());
  pid_t leftover = std::stoi(f.run->Lines()[0]);
  EXPECT_TRUE(d.Finished);
  EXPECT_EQ(d.Exit, 4);
  ::kill(leftover, SIGKILL);
}

TEST(Run, OverlongLineIsCutAndReadingGoesOn) {
  Fixture f("head -c 2097152 /dev/zero | tr '\\0' a; echo; printf 'é%.0s' $(seq 1 600000); echo; echo next");
  auto d = f.wait();
  EXPECT_EQ(d.Exit, 0);
  auto lines = f.run->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(MaxLineBytes, 'a') + std::string(CutMark));
  // A cut never splits a character: 1 MiB of two-byte characters.
  EXPECT_EQ(lines[1], [] {
    std::string s;
    for (std::size_t i = 0; i < MaxLineBytes / 2; ++i) s += "é";
    return s + std::string(CutMark);
  }());
  EXPECT_EQ(lines[2], "next");
}

TEST(Run, LinesAroundTheBound) {
  // Lines just at, just over and well over the bound, however the pipe
  // cuts them into pieces, among many short lines that scroll past.
  Fixture f("head -c 1048576 /dev/zero | tr '\\0' a; echo;"
            "head -c 1048577 /dev/zero | tr '\\0' b; echo;"
            "seq 1 20000;"
            "head -c 1100000 /dev/zero | tr '\\0' c; printf '\\r\\n';"
            "seq 1 3; printf 'no end'");
  auto d = f.wait();
  EXPECT_EQ(d.Exit, 0);
  auto lines = f.run->Lines();
  ASSERT_EQ(lines.size(), 10000u);
  EXPECT_EQ(f.run->Dropped(), 2u + 20000u + 1u + 3u + 1u - 10000u);
  EXPECT_EQ(lines[0], std::to_string(20000 - 9995 + 1));
  EXPECT_EQ(lines[9994], "20000");
  EXPECT_EQ(lines[9995], std::string(MaxLineBytes, 'c') + std::string(CutMark));
  EXPECT_EQ(lines[9996], "1");
  EXPECT_EQ(lines[9998], "3");
  EXPECT_EQ(lines[9999], "no end");
  // Taken by number from any line on, the cut line and its mark come out the same.
  const std::uint64_t dropped = f.run->Dropped();
  for (std::size_t at : {9990u, 9995u, 9996u, 9999u}) {
    auto some = f.run->Lines(dropped + at, 3);
    std::vector<std::string> want(lines.begin() + static_cast<long>(at),
                                  lines.begin() + static_cast<long>(std::min<std::size_t>(at + 3, lines.size())));
    EXPECT_EQ(some, want) << at;
  }

  // The first two, kept whole and cut, when little follows them.
  Fixture g("head -c 1048576 /dev/zero | tr '\\0' a; echo; head -c 1048577 /dev/zero | tr '\\0' b; echo; echo z");
  g.wait();
  auto first = g.run->Lines();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], std::string(MaxLineBytes, 'a'));
  EXPECT_EQ(first[1], std::string(MaxLineBytes, 'b') + std::string(CutMark));
  EXPECT_EQ(first[2], "z");
}

// Which characters become what is the sanitiser's table (base); here, that
// a command's lines go through it.
TEST(Run, ControlCharactersBecomeVisible) {
  Fixture f("printf '\\033[2J\\033]0;title\\007cleared\\n'");
  f.wait();
  EXPECT_EQ(f.run->Lines(), std::vector<std::string>{"\u241b[2J\u241b]0;title\u2407cleared"});
}

}  // namespace
}  // namespace velto::tools
