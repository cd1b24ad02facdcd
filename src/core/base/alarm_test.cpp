/*
 * Checks against the real clock, polling for up to about a second, that a moved alarm fires once,
 * a cancelled one stays quiet and a ticker stops with its destructor.
 */
#include "core/base/alarm.h"

#include <atomic>

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(Alarm, FiresOnceAtTheLastSetMoment) {
  std::atomic<int> fired{0};
  Alarm a([&] { fired++; });
  a.Set(Alarm::Clock::now() + 10s);
  a.Set(Alarm::Clock::now() + 20ms);  // moved earlier
  for (int i = 0; i < 200 && fired == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(a.Armed());
  a.Set(Alarm::Clock::now() + 20ms);
  a.Cancel();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(fired.load(), 1);
}

TEST(Ticker, TicksUntilDestroyed) {
  std::atomic<int> ticks{0};
  {
    Ticker t(10ms, [&] { ticks++; });
    for (int i = 0; i < 200 && ticks < 3; ++i) std::this_thread::sleep_for(5ms);
  }
  // The destructor has joined the thread, so this count is final.
  int after = ticks.load();
  EXPECT_GE(after, 3);
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(ticks.load(), after);
}

}  // namespace
}  // namespace velto
