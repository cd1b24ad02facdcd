/*
 * Checks that the end of a context, by cancel or by deadline, reaches the contexts derived from it
 * and releases threads blocked on them.
 */
#include "core/base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelPropagatesToChildrenAndWakesWaiters) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  std::atomic<int> called{0};
  child.OnCancel([&] { called++; });
  // The thread waits on its own copy of the child, so the join below returns only if cancelling
  // the parent wakes waiters there too.
  std::jthread waiter([c = child] { c.Wait(); });
  EXPECT_FALSE(child.Done());
  cancel();
  waiter.join();
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled));
  EXPECT_EQ(child.Err()->Text(), "context canceled");
  EXPECT_EQ(called.load(), 1);
  cancelChild();  // a second cancel changes nothing
  EXPECT_EQ(called.load(), 1);
  EXPECT_FALSE(Context::Background().Done());
}

TEST(Context, DeadlineEndsTheWait) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  // The child asks for 10 s but its parent ends after 20 ms, so the 5 s wait below must succeed
  // early.
  auto [child, cancelChild] = Context::WithTimeout(ctx, 10s);
  EXPECT_TRUE(child.Deadline() <= ctx.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_EQ(child.Err()->Text(), "context deadline exceeded");
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  // A child of an ended context is born ended.
  auto [late, cancelLate] = Context::WithCancel(ctx);
  EXPECT_TRUE(late.Done());
}

}  // namespace
}  // namespace velto
