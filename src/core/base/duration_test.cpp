/*
 * Checks duration parsing, its exact error texts and the canonical output, each from a table of
 * cases.
 */
#include "core/base/duration.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(Duration, Parse) {
  struct Case {
    const char* in;
    Duration want;
  } cases[] = {
      {"0", 0ns}, {"500ms", 500ms}, {"2s", 2s}, {"1m30s", 90s}, {"-1.5h", -90min},
      {"1.5s", 1500ms}, {"10us", 10us}, {"10\u00b5s", 10us}, {"3ns", 3ns}, {".5s", 500ms},
      {"+2m", 2min}, {"1h2m3s4ms", 1h + 2min + 3s + 4ms},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d.has_value()) << c.in << ": " << d.error().Text();
    EXPECT_EQ(*d, c.want) << c.in;
  }
}

TEST(Duration, ParseErrors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"2", "time: missing unit in duration \"2\""},
      {"2x", "time: unknown unit \"x\" in duration \"2x\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"99999999999999999999h", "time: invalid duration \"99999999999999999999h\""},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_FALSE(d.has_value()) << c.in;
    EXPECT_EQ(d.error().Text(), c.want);
  }
}

TEST(Duration, Format) {
  struct Case {
    Duration in;
    const char* want;
  } cases[] = {
      {0ns, "0s"}, {2s, "2s"}, {90s, "1m30s"}, {500ms, "500ms"}, {60s, "1m0s"},
      {1500us, "1.5ms"}, {3ns, "3ns"}, {2us, "2\u00b5s"}, {-90min, "-1h30m0s"}, {3601s + 500ms, "1h0m1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want);
}

}  // namespace
}  // namespace velto
