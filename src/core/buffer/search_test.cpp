/*
 * Checks Find and FindPrevious on buffers built from literal text, comparing whole ranges with
 * hand-counted character columns. The cases cover wrapping in both directions, case folding that
 * changes byte lengths, and text large enough to fill many blocks.
 */
#include <gtest/gtest.h>

#include "core/buffer/buffer.h"

namespace velto::buffer {
namespace {

Buffer withText(std::string_view t) {
  Buffer b;
  b.SetText(t);
  return b;
}

TEST(Search, ForwardWithWrapAround) {
  Buffer b = withText("x one\ntwo x\nthree x x\nlast");
  struct Case {
    Position from;
    std::string needle;
    std::optional<Range> want;
  } cases[] = {
      {{0, 0}, "x", Range{{0, 0}, {0, 1}}},  // from exactly the start of an occurrence
      {{0, 1}, "x", Range{{1, 4}, {1, 5}}},
      {{2, 7}, "x", Range{{2, 8}, {2, 9}}},
      {{2, 9}, "x", Range{{0, 0}, {0, 1}}},  // past the last: wraps to the first
      {{3, 0}, "x", Range{{0, 0}, {0, 1}}},
      {{0, 0}, "", std::nullopt},
      {{0, 0}, "x\ntwo", std::nullopt},
      {{0, 0}, "nowhere", std::nullopt},
      {{1, 0}, "three", Range{{2, 0}, {2, 5}}},
      {{99, 99}, "one", Range{{0, 2}, {0, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(b.Find(c.needle, c.from, true), c.want) << c.needle;
}

TEST(Search, BackwardWithWrapAround) {
  Buffer b = withText("abc abc\nxx\nabc");
  struct Case {
    Position from;
    std::optional<Range> want;
  } cases[] = {
      {{0, 7}, Range{{0, 4}, {0, 7}}},  // from the end of an occurrence: that one
      {{0, 6}, Range{{0, 0}, {0, 3}}},  // one before its end: the previous one
      {{0, 2}, Range{{2, 0}, {2, 3}}},  // none before: wraps to the end
      {{1, 1}, Range{{0, 4}, {0, 7}}},
  };
  for (const auto& c : cases) EXPECT_EQ(b.FindPrevious("abc", c.from, true), c.want);
  EXPECT_EQ(b.FindPrevious("", {1, 1}, true), std::nullopt);
}

TEST(Search, CaseFoldingKeepsColumns) {
  // The literal is split after \x9f because the following e is a hex digit and would be read as
  // part of the escape.
  Buffer b = withText("\xc3\xa4 \xc4\xb0x Stra\xc3\x9f" "e HELLO\nhello");
  EXPECT_EQ(b.Find("\xc3\x84", {0, 0}, false), (Range{{0, 0}, {0, 1}}));  // Ä finds ä
  EXPECT_EQ(b.Find("\xc3\x84", {0, 0}, true), std::nullopt);
  // Ä, İ and ß take two bytes each but one column, so HELLO starts at column 12.
  EXPECT_EQ(b.Find("hello", {0, 0}, false), (Range{{0, 12}, {0, 17}}));
  EXPECT_EQ(b.Find("hello", {0, 0}, true), (Range{{1, 0}, {1, 5}}));
  EXPECT_EQ(b.Find("ix", {0, 0}, false), (Range{{0, 2}, {0, 4}}));  // İ folds to i, one character
  EXPECT_EQ(b.FindPrevious("HELLO", {1, 5}, false), (Range{{1, 0}, {1, 5}}));
  EXPECT_EQ(b.FindPrevious("STRA", {1, 0}, false), (Range{{0, 5}, {0, 9}}));
}

// The line count puts the matches in different blocks, so block offsets must be turned into
// whole-buffer line numbers.
TEST(Search, AcrossManyBlocks) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "const value" + std::to_string(i) + " = \xc3\xa9l\xc3\xa9ment;\n";
  text += "needle here";
  Buffer b = withText(text);
  EXPECT_EQ(b.Find("needle", {10, 0}, true), (Range{{50000, 0}, {50000, 6}}));
  EXPECT_EQ(b.Find("value49999 ", {0, 0}, true), (Range{{49999, 6}, {49999, 17}}));
  // Each é before "ment;" is two bytes: the match starts at byte 24 but column 22.
  EXPECT_EQ(b.Find("ment;", {30000, 0}, true), (Range{{30000, 22}, {30000, 27}}));
  // The trailing space keeps longer numbers such as value1230 and value12399, which a backward
  // search would meet first, from matching.
  EXPECT_EQ(b.FindPrevious("value123 ", {50000, 0}, true), (Range{{123, 6}, {123, 15}}));
  EXPECT_EQ(b.Find("value7 ", {20000, 0}, true), (Range{{7, 6}, {7, 13}}));  // wraps
}

}  // namespace
}  // namespace velto::buffer
