/*
 * Drives Pump against real shell children and checks its bounds, its merged wakes, how the output
 * ends and what Stop guarantees. Each test moves the child's pipe ends into PumpOptions, so the
 * pump owns them from then on while the child object keeps the process. Hooks run on the reading
 * thread, which is why they touch only atomics. The child and the variables the hooks capture are
 * declared before the pump, so that it is destroyed first and joins its threads while they still
 * exist.
 */
#include "core/base/pump.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "core/base/process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// child is a shell script with pipes for its input and output.
struct child {
  Process proc;
  // Without input the child reads from the null device, so there is no pipe end to hand to a pump.
  // The Process member kills and reaps a script that still runs when the test ends.
  explicit child(const std::string& script, bool input = true)
      : proc(*Process::Start([&] {
          ProcessSpec cmd;
          cmd.argv = {"/bin/sh", "-c", script};
          cmd.in = input ? Stdio::MakePipe() : Stdio::Null();
          cmd.out = Stdio::MakePipe();
          return cmd;
        }())) {}
};

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  // The condition is tried before the clock is looked at, so it is tested at least once, and a
  // true result wins even past the limit.
  for (auto end = Clock::now() + limit; !pred();) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// takeAll takes output until the end, looking whenever woken.
std::string takeAll(Pump& p, std::atomic<int>& wakes) {
  std::string out;
  // No count equals -1, so the first round takes without waiting for a wake.
  int seen = -1;
  for (auto end = Clock::now() + 20s; Clock::now() < end;) {
    if (wakes.load() == seen) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // The count is read before Take: a wake that comes during Take then differs from seen and
    // causes another round. Read afterwards, that wake would be lost, and with it perhaps the end.
    seen = wakes.load();
    if (p.Take(out, ~std::size_t{0}).Ended) return out;
  }
  ADD_FAILURE() << "the output did not end";
  return out;
}

TEST(Pump, OutputWaitsInABoundedBufferAndEndsWithAWake) {
  child c("head -c 3000000 /dev/zero | tr '\\0' x; printf end");
  std::atomic<int> wakes{0};
  PumpOptions o;
  o.Output = std::move(c.proc.Stdout());
  o.Wake = [&] { ++wakes; };
  o.BufferLimit = 100'000;
  auto p = Pump::Start(std::move(o));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  // Nobody looks: one wake, and the reader stops at the bound.
  ASSERT_TRUE(eventually([&] { return wakes.load() > 0; }));
  // Far longer than the 16 ms default of Every, so a second wake would have time to show if the
  // pump did not wait for the owner to look.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wakes.load(), 1);
  std::string first;
  auto taken = (*p)->Take(first, ~std::size_t{0});
  EXPECT_GT(taken.Bytes, 0u);
  EXPECT_LE(taken.Bytes, 100'000u);
  std::string rest = takeAll(**p, wakes);
  // 3,000,000 bytes of x and the 3 of "end": the pauses at the full buffer lose and repeat
  // nothing.
  EXPECT_EQ(first.size() + rest.size(), 3'000'003u);
  EXPECT_TRUE(rest.ends_with("xend"));
}

TEST(Pump, WakesAreMergedWhileTheOwnerDoesNotLook) {
  child c("yes | head -c 20000000");
  std::atomic<int> wakes{0};
  PumpOptions o;
  o.Output = std::move(c.proc.Stdout());
  o.Wake = [&] { ++wakes; };
  std::atomic<bool> ended{false};
  std::atomic<std::size_t> bytes{0};
  o.Sink = [&](std::string_view s) { bytes += s.size(); };
  o.Ended = [&] { ended = true; };
  auto p = Pump::Start(std::move(o));
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  // Ended runs after the last Sink call, so the count is already complete here. The last wake
  // comes only after Ended, so the wakes have to be waited for.
  EXPECT_EQ(bytes.load(), 20'000'000u);
  // Hundreds of reads: one wake, none again until the owner looks, but for
  // the last output and the end, which are always told.
  ASSERT_TRUE(eventually([&] { return wakes.load() == 3; }));
  (*p)->Look();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wakes.load(), 3);
}

TEST(Pump, AStreamWakesAtMostOncePerPeriodAndAlwaysAtTheEnd) {
  child c("i=0; while [ $i -lt 40 ]; do echo $i; sleep 0.01; i=$((i+1)); done");
  std::atomic<int> wakes{0};
  PumpOptions o;
  o.Output = std::move(c.proc.Stdout());
  o.Wake = [&] { ++wakes; };
  o.Every = 50ms;
  auto p = Pump::Start(std::move(o));
  ASSERT_TRUE(p.has_value());
  auto t0 = Clock::now();
  std::string out = takeAll(**p, wakes);
  // With Every at 50 ms there are 20 periods a second: a run of 0.5 s may have 10 wakes for the
  // periods and 3 more, 13 in all.
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_TRUE(out.ends_with("39\n")) << out;
  // The first output's, one per period, and the last output's and the end's.
  EXPECT_LE(wakes.load(), static_cast<int>(secs * 20) + 3) << wakes.load() << " wakes in " << secs << " s";
}

TEST(Pump, WritesNeverWaitForAChildThatDoesNotRead) {
  child c("sleep 30");
  PumpOptions o;
  o.Input = std::move(c.proc.Stdin());
  o.Output = std::move(c.proc.Stdout());
  o.InputLimit = 1 << 20;
  auto p = Pump::Start(std::move(o));
  ASSERT_TRUE(p.has_value());
  const std::string block(200'000, 'a');
  auto t0 = Clock::now();
  int queued = 0;
  Sent last = Sent::Queued;
  for (int i = 0; i < 20 && last == Sent::Queued; ++i) {
    last = (*p)->Write(block);
    queued += last == Sent::Queued;
  }
  EXPECT_LT(Clock::now() - t0, 1s);
  // Past the bound nothing more is queued; the pipe took a part of it.
  EXPECT_EQ(last, Sent::Full);
  // Five blocks make 1,000,000 bytes, under the limit of 1,048,576 even if the writer has moved
  // nothing yet. A sixth fits only if the pipe has taken 151,424 bytes by then.
  EXPECT_GE(queued, 5);
  EXPECT_LE((*p)->Queued(), 1u << 20);
  t0 = Clock::now();
  (*p)->Stop();
  // The writing thread is waiting for room in a full pipe; the stop eventfd in the same poll is
  // what lets it end without the child reading.
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_EQ((*p)->Write("x"), Sent::Closed);
}

TEST(Pump, InputReachesTheChildAndAGoneChildClosesIt) {
  child c("read line; echo \"got $line\"");
  std::atomic<int> wakes{0};
  PumpOptions o;
  o.Input = std::move(c.proc.Stdin());
  o.Output = std::move(c.proc.Stdout());
  o.Wake = [&] { ++wakes; };
  auto p = Pump::Start(std::move(o));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ((*p)->Write("hello\n"), Sent::Queued);
  EXPECT_EQ(takeAll(**p, wakes), "got hello\n");
  (void)c.proc.Wait();
  // A write after the child's exit may still be queued. The writing thread then fails on the
  // broken pipe and marks the input closed, and only later calls answer Closed.
  EXPECT_TRUE(eventually([&] { return (*p)->Write(std::string(100'000, 'x')) == Sent::Closed; }));
}

TEST(Pump, OutputHeldOpenByALeftoverProcessEndsAfterTheLinger) {
  child c("sleep 30 & echo started", false);
  std::atomic<int> wakes{0};
  PumpOptions o;
  o.Output = std::move(c.proc.Stdout());
  // The shell exits at once, but sleep holds the output open for 30 s. takeAll gives up after 20
  // s, so the end it sees must come from this descriptor and the 100 ms linger, not from end of
  // file.
  o.Exited = Fd(static_cast<int>(::syscall(SYS_pidfd_open, c.proc.Pid(), 0)));
  o.Linger = 100ms;
  o.Wake = [&] { ++wakes; };
  auto p = Pump::Start(std::move(o));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(takeAll(**p, wakes), "started\n");
  (void)c.proc.SignalGroup(SIGKILL);
}

TEST(Pump, NoHookRunsAfterStop) {
  child c("yes");
  std::atomic<int> calls{0};
  std::atomic<bool> stopped{false};
  PumpOptions o;
  o.Output = std::move(c.proc.Stdout());
  o.Sink = [&](std::string_view) {
    if (stopped) ADD_FAILURE() << "sink after Stop";
    ++calls;
  };
  o.Wake = [&] {
    if (stopped) ADD_FAILURE() << "wake after Stop";
  };
  auto p = Pump::Start(std::move(o));
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(eventually([&] { return calls.load() > 10; }));
  (*p)->Stop();
  // Set only after Stop has returned: hooks may still run while it joins the threads, and those
  // calls are allowed.
  stopped = true;
  int after = calls.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), after);
}

}  // namespace
}  // namespace velto
