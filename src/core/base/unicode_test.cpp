#include "core/base/unicode.h"

#include <gtest/gtest.h>

namespace velto::unicode {
namespace {

// Text from outside on its way to the screen: cleaned under either policy,
// made one line, cut or fitted to a width from either end.
TEST(ScreenText, Table) {
  enum Op { Shown, Kept, One, CutTo, Head, Tail };
  struct Case {
    Op op;
    std::string in;
    int width;
    std::string want;
  } cases[] = {
      {Shown, "plain é ✓ 中文", 0, "plain é ✓ 中文"},
      {Shown, "a\tb", 0, "a b"},
      {Shown, "\x1b[31mred\x1b]0;t\x07", 0, "\uFFFD[31mred\uFFFD]0;t\uFFFD"},
      {Shown, "two\nlines\r", 0, "two\uFFFDlines\uFFFD"},
      {Shown, "del\x7f c1\xc2\x9b" "x", 0, "del\uFFFD c1\uFFFDx"},
      {Shown, "bad\xff\xe2\x82", 0, "bad\uFFFD\uFFFD\uFFFD"},
      {Kept, "plain é ✓", 0, "plain é ✓"},
      {Kept, "a\tbc\td", 0, "a       bc      d"},
      {Kept, "中\tx", 0, "中      x"},  // tab stops count columns
      {Kept, "\x1b[31mred\x1b[0m", 0, "\u241b[31mred\u241b[0m"},
      {Kept, "bell\a del\x7f", 0, "bell\u2407 del\u2421"},
      {Kept, "c1\xc2\x9b" "x", 0, "c1\ufffdx"},
      {Kept, "bad\xff", 0, "bad\xff"},  // kept as it came
      {One, "a\nb\tc\x1b[2Jd", 0, "a b c [2Jd"},
      {One, "npm\n  test", 0, "npm test"},
      {One, "x:3:    indented  text", 0, "x:3:    indented  text"},
      {One, "\n  first  \r\n\r\n\tsecond\n", 0, "first second"},
      {One, "a\xc2\x85" "b\xe2\x80\xa8" "c", 0, "a b c"},
      {One, "c1\xc2\x9b" "x bad\xff", 0, "c1 x bad\uFFFD"},
      {CutTo, "abcdef", 3, "abc"},
      {CutTo, "中文字", 5, "中文"},
      {CutTo, "e\u0301xyz", 1, "e\u0301"},
      {CutTo, "abc", 0, ""},
      {Head, "abcdef", 6, "abcdef"},
      {Head, "abcdef", 4, "abc…"},
      {Head, "中文字", 5, "中文…"},
      {Head, "中文字", 4, "中…"},
      {Head, "e\u0301xyz", 2, "e\u0301…"},
      {Head, "abc", 0, ""},
      {Tail, "/home/user/project", 18, "/home/user/project"},
      {Tail, "/home/user/project", 10, "…r/project"},
      {Tail, "中文字x", 4, "…字x"},
      {Tail, "中文字x", 3, "…x"},
      {Tail, "abc\u0301", 2, "…c\u0301"},
      {Tail, "xe\u0301b", 2, "…b"},  // a mark never starts the tail
  };
  for (const auto& c : cases) {
    std::string got;
    switch (c.op) {
      case Shown: got = Sanitize(c.in, Policy::Shown); break;
      case Kept: got = Sanitize(c.in, Policy::Kept); break;
      case One: got = OneLine(c.in); break;
      case CutTo: got = Cut(c.in, c.width); break;
      case Head: got = Fit(c.in, c.width); break;
      case Tail: got = Fit(c.in, c.width, Keep::Tail); break;
    }
    EXPECT_EQ(got, c.want) << "case " << (&c - cases) << ": " << c.in;
    if (c.op == CutTo || c.op == Head || c.op == Tail) {
      EXPECT_LE(DisplayWidth(got), c.width) << c.in;
    }
  }
}

// Offsets into a text land on the same characters in its sanitised form,
// tab stops counted from the text's start.
TEST(Unicode, SanitizeCarriesOffsetsOver) {
  struct Case {
    Policy policy;
    std::string in;
    std::vector<std::size_t> offsets, want;
  } cases[] = {
      {Policy::Kept, "plain text", {0, 5, 10, 99}, {0, 5, 10, 10}},
      {Policy::Kept, "ab\tfoo", {1, 4, 99}, {1, 9, 11}},
      {Policy::Kept, "\x1b[1mx\tfoo", {0, 1, 5, 7}, {0, 3, 7, 11}},
      {Policy::Shown, "\x1b[1m\xc3\xa9\xffz", {1, 4, 6, 7, 8}, {3, 6, 8, 11, 12}},
  };
  for (const auto& c : cases) {
    auto offsets = c.offsets;
    std::string out = Sanitize(c.in, c.policy, offsets);
    EXPECT_EQ(out, Sanitize(c.in, c.policy)) << c.in;
    EXPECT_EQ(offsets, c.want) << c.in << " -> " << out;
  }
}

}  // namespace
}  // namespace velto::unicode
