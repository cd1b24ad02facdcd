#include "core/term/sim_screen.h"

#include <thread>

#include <gtest/gtest.h>

namespace velto::term {
namespace {

TEST(Color, Names) {
  EXPECT_EQ(ColorFromName("navy"), Color::Palette(4));
  EXPECT_EQ(ColorFromName("grey"), Color::Palette(8));
  EXPECT_EQ(ColorFromName("gray"), Color::Palette(8));
  EXPECT_EQ(ColorFromName("aqua"), Color::Palette(14));
  EXPECT_EQ(ColorFromName("cornflowerblue"), Color::RGB(0x6495ed));
  EXPECT_EQ(ColorFromName("darkslategrey"), Color::RGB(0x2f4f4f));
  EXPECT_FALSE(ColorFromName("Navy").has_value());
  EXPECT_FALSE(ColorFromName("nosuch").has_value());
}

TEST(SimScreen, EventsInOrderAndResize) {
  SimScreen s(10, 4);
  s.InjectRune(U'a');
  s.SetSize(20, 5);
  s.PostEvent(WakeEvent{});
  EXPECT_EQ(Describe(*s.PollEvent()), "'a'");
  EXPECT_EQ(Describe(*s.PollEvent()), "Resize(20x5)");
  EXPECT_EQ(Describe(*s.PollEvent()), "Wake");
  EXPECT_FALSE(s.PollEvent().has_value());
  EXPECT_EQ(s.Width(), 20);
  s.SetContent(1, 0, U'\u2591', Style{});
  EXPECT_EQ(s.Row(0).substr(0, 4), " \xe2\x96\x91");
}

TEST(SimScreen, BlockingPollWakesOnPostFromAnotherThread) {
  SimScreen s;
  s.SetBlocking(true);
  std::jthread t([&] { s.PostEvent(WakeEvent{}); });
  EXPECT_TRUE(s.PollEvent().has_value());
  s.Close();
  EXPECT_FALSE(s.PollEvent().has_value());
}

}  // namespace
}  // namespace velto::term
