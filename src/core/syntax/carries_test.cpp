/*
 * Drives Carries and a plain vector through the same random edits and compares them, then checks
 * that long runs of one value cost little memory. The fixed seed 5 makes each run repeat the same
 * 3000 steps, so a failing step number can be replayed.
 */
#include "core/syntax/carries.h"

#include <random>

#include <gtest/gtest.h>

namespace velto::syntax {
namespace {

// Any sequence of writes, insertions and erasures leaves the same values as
// a plain vector; a text whose lines all carry one value takes no room.
TEST(Carries, MatchAPlainVector) {
  std::mt19937 rng(5);
  Carries c;
  std::vector<Carry> model(1, 0);
  c.assign(30000, 4);
  model.assign(30000, 4);
  for (int step = 0; step < 3000; ++step) {
    std::size_t n = model.size();
    std::size_t at = rng() % n;
    // A third of the draws force 4, the value the text starts with, so edits keep restoring
    // uniform stretches as well as breaking them.
    Carry v = rng() % 3 == 0 ? 4 : static_cast<Carry>(rng() % 300);
    switch (rng() % 5) {
      case 0:
        c.set(at, v);
        model[at] = v;
        break;
      case 1: {
        std::size_t m = std::min<std::size_t>(n - at, rng() % 9000);
        std::vector<Carry> vals(m, v);
        if (rng() % 2)
          for (auto& x : vals) x = rng() % 4 ? 4 : 9;
        c.write(at, vals.data(), m);
        std::copy(vals.begin(), vals.end(), model.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
      case 2: {
        std::size_t m = rng() % 5000;
        c.insert(at, m, v);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), m, v);
        break;
      }
      case 3: {
        // The bound n - at - 1 keeps at least one line alive, so the next rng() % n never divides
        // by zero.
        std::size_t m = std::min<std::size_t>(n - at - 1, rng() % 5000);
        c.erase(at, m);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at), model.begin() + static_cast<std::ptrdiff_t>(at + m));
        break;
      }
      default:
        c.insert(n, 1, v);  // at the end
        model.push_back(v);
    }
    ASSERT_EQ(c.size(), model.size()) << step;
    for (int probe = 0; probe < 50; ++probe) {
      std::size_t i = rng() % model.size();
      ASSERT_EQ(c.get(i), model[i]) << "step " << step << " line " << i;
    }
  }
  for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(c.get(i), model[i]) << i;
  std::vector<Carry> same(model.size(), 4);
  c.write(0, same.data(), same.size());
  EXPECT_LT(c.MemoryUsage(), 64 * 1024u) << "one value everywhere";
}

TEST(Carries, MillionsOfLinesOfOneValueTakeLittleRoom) {
  Carries c;
  c.assign(2'500'001, 4);
  // 102,400 bytes for 2,500,001 lines is far below one byte a line, which storage per line could
  // not meet.
  EXPECT_LT(c.MemoryUsage(), 100 * 1024u);
  c.set(1'000'000, 5);
  EXPECT_EQ(c.get(1'000'000), 5u);
  EXPECT_EQ(c.get(999'999), 4u);
  // One differing line may add at most 32,768 bytes.
  EXPECT_LT(c.MemoryUsage(), 100 * 1024u + 2 * 8192 * 2);
}

}  // namespace
}  // namespace velto::syntax
