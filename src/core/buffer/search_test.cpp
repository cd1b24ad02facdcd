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
      {{0, CharCol(0)}, "x", Range{{0, CharCol(0)}, {0, CharCol(1)}}},  // from exactly the start of an occurrence
      {{0, CharCol(1)}, "x", Range{{1, CharCol(4)}, {1, CharCol(5)}}},
      {{2, CharCol(7)}, "x", Range{{2, CharCol(8)}, {2, CharCol(9)}}},
      {{2, CharCol(9)}, "x", Range{{0, CharCol(0)}, {0, CharCol(1)}}},  // past the last: wraps to the first
      {{3, CharCol(0)}, "x", Range{{0, CharCol(0)}, {0, CharCol(1)}}},
      {{0, CharCol(0)}, "", std::nullopt},
      {{0, CharCol(0)}, "x\ntwo", std::nullopt},
      {{0, CharCol(0)}, "nowhere", std::nullopt},
      {{1, CharCol(0)}, "three", Range{{2, CharCol(0)}, {2, CharCol(5)}}},
      {{99, CharCol(99)}, "one", Range{{0, CharCol(2)}, {0, CharCol(5)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(b.Find(c.needle, c.from, true), c.want) << c.needle;
}

TEST(Search, BackwardWithWrapAround) {
  Buffer b = withText("abc abc\nxx\nabc");
  struct Case {
    Position from;
    std::optional<Range> want;
  } cases[] = {
      {{0, CharCol(7)}, Range{{0, CharCol(4)}, {0, CharCol(7)}}},  // from the end of an occurrence: that one
      {{0, CharCol(6)}, Range{{0, CharCol(0)}, {0, CharCol(3)}}},  // one before its end: the previous one
      {{0, CharCol(2)}, Range{{2, CharCol(0)}, {2, CharCol(3)}}},  // none before: wraps to the end
      {{1, CharCol(1)}, Range{{0, CharCol(4)}, {0, CharCol(7)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(b.FindPrevious("abc", c.from, true), c.want);
  EXPECT_EQ(b.FindPrevious("", {1, CharCol(1)}, true), std::nullopt);
}

TEST(Search, CaseFoldingKeepsColumns) {
  Buffer b = withText("\xc3\xa4 \xc4\xb0x Stra\xc3\x9f" "e HELLO\nhello");
  EXPECT_EQ(b.Find("\xc3\x84", {0, CharCol(0)}, false), (Range{{0, CharCol(0)}, {0, CharCol(1)}}));  // Ä finds ä
  EXPECT_EQ(b.Find("\xc3\x84", {0, CharCol(0)}, true), std::nullopt);
  EXPECT_EQ(b.Find("hello", {0, CharCol(0)}, false), (Range{{0, CharCol(12)}, {0, CharCol(17)}}));
  EXPECT_EQ(b.Find("hello", {0, CharCol(0)}, true), (Range{{1, CharCol(0)}, {1, CharCol(5)}}));
  EXPECT_EQ(b.Find("ix", {0, CharCol(0)}, false), (Range{{0, CharCol(2)}, {0, CharCol(4)}}));  // İ folds to i, one character
  EXPECT_EQ(b.FindPrevious("HELLO", {1, CharCol(5)}, false), (Range{{1, CharCol(0)}, {1, CharCol(5)}}));
  EXPECT_EQ(b.FindPrevious("STRA", {1, CharCol(0)}, false), (Range{{0, CharCol(5)}, {0, CharCol(9)}}));
}

TEST(Search, AcrossManyBlocks) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "const value" + std::to_string(i) + " = \xc3\xa9l\xc3\xa9ment;\n";
  text += "needle here";
  Buffer b = withText(text);
  EXPECT_EQ(b.Find("needle", {10, CharCol(0)}, true), (Range{{50000, CharCol(0)}, {50000, CharCol(6)}}));
  EXPECT_EQ(b.Find("value49999 ", {0, CharCol(0)}, true), (Range{{49999, CharCol(6)}, {49999, CharCol(17)}}));
  EXPECT_EQ(b.Find("ment;", {30000, CharCol(0)}, true), (Range{{30000, CharCol(22)}, {30000, CharCol(27)}}));
  EXPECT_EQ(b.FindPrevious("value123 ", {50000, CharCol(0)}, true), (Range{{123, CharCol(6)}, {123, CharCol(15)}}));
  EXPECT_EQ(b.Find("value7 ", {20000, CharCol(0)}, true), (Range{{7, CharCol(6)}, {7, CharCol(13)}}));  // wraps
}

Pattern compiled(std::string_view text, SearchOptions o) {
  auto p = Pattern::Compile(text, o);
  EXPECT_TRUE(p.has_value()) << text;
  return std::move(*p);
}

TEST(PatternSearch, BothWaysWithWrapAroundAndCharacterColumns) {
  // Columns count characters: "é" and "😀" take more than one byte each.
  Buffer b = withText("é id1 x\nid22\n😀 id333");
  Pattern p = compiled("id(\\d+)", {.Regex = true});
  struct Case {
    Position from;
    bool forward;
    std::optional<Range> want;
  } cases[] = {
      {{0, CharCol(0)}, true, Range{{0, CharCol(2)}, {0, CharCol(5)}}},
      {{0, CharCol(3)}, true, Range{{1, CharCol(0)}, {1, CharCol(4)}}},
      {{2, CharCol(9)}, true, Range{{0, CharCol(2)}, {0, CharCol(5)}}},  // wraps to the top
      {{2, CharCol(2)}, true, Range{{2, CharCol(2)}, {2, CharCol(7)}}},
      {{2, CharCol(7)}, false, Range{{2, CharCol(2)}, {2, CharCol(7)}}},  // one that ends at the start position
      {{2, CharCol(6)}, false, Range{{1, CharCol(0)}, {1, CharCol(4)}}},
      {{0, CharCol(4)}, false, Range{{2, CharCol(2)}, {2, CharCol(7)}}},  // wraps to the bottom
  };
  for (const auto& c : cases) {
    auto r = c.forward ? b.FindMatch(p, c.from) : b.FindMatchPrevious(p, c.from);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want) << c.from.Line << ":" << c.from.Col.value << (c.forward ? " forward" : " backward");
  }
  Pattern none = compiled("nowhere", {});
  EXPECT_EQ(*b.FindMatch(none, {1, CharCol(1)}), std::nullopt);
  EXPECT_EQ(*b.FindMatchPrevious(none, {1, CharCol(1)}), std::nullopt);
}

TEST(PatternSearch, ReplaceAllIsOneUndoStepWithEachOption) {
  const std::string text = "Foo foo food\nnone here\nfoo_bar FOO\n(foo)";
  struct Case {
    std::string pattern;
    SearchOptions opts;
    std::string replacement;
    std::size_t count;
    std::string want;
  } cases[] = {
      {"foo", {}, "x", 6, "x x xd\nnone here\nx_bar x\n(x)"},
      {"foo", {.MatchCase = true}, "x", 4, "Foo x xd\nnone here\nx_bar FOO\n(x)"},
      {"foo", {.WholeWords = true}, "x", 4, "x x food\nnone here\nfoo_bar x\n(x)"},
      {"(f)(o+)", {.MatchCase = true, .Regex = true}, "$2$1", 4, "Foo oof oofd\nnone here\noof_bar FOO\n(oof)"},
      {"^", {.Regex = true}, "> ", 4, "> Foo foo food\n> none here\n> foo_bar FOO\n> (foo)"},
      {"o*", {.MatchCase = true, .Regex = true}, "-", 0, ""},  // counted below: empty matches step on
  };
  for (const auto& c : cases) {
    if (c.count == 0) continue;
    Buffer b = withText(text);
    b.SetCursor({1, CharCol(3)});
    std::size_t depth = b.UndoDepth();
    auto n = b.ReplaceAll(compiled(c.pattern, c.opts), c.replacement);
    ASSERT_TRUE(n.has_value()) << c.pattern;
    EXPECT_EQ(*n, c.count) << c.pattern;
    EXPECT_EQ(b.Text(), c.want) << c.pattern;
    EXPECT_EQ(b.UndoDepth(), depth + 1) << c.pattern;
    EXPECT_EQ(b.Cursor(), (Position{1, CharCol(3)})) << c.pattern;
    ASSERT_TRUE(b.Undo());
    EXPECT_EQ(b.Text(), text) << c.pattern;
  }
  // As JavaScript's "xoob".replace(/o*/g, "-"): "-x--b-".
  Buffer b = withText("xoob");
  EXPECT_EQ(*b.ReplaceAll(compiled("o*", {.Regex = true}), "-"), 4u);
  EXPECT_EQ(b.Text(), "-x--b-");
  // No match: nothing changes, no undo step.
  Buffer same = withText(text);
  std::uint64_t rev = same.Revision();
  EXPECT_EQ(*same.ReplaceAll(compiled("zzz", {}), "y"), 0u);
  EXPECT_EQ(same.UndoDepth(), 1u);  // the text's own
  EXPECT_EQ(same.Revision(), rev);
}

TEST(PatternSearch, ReplacementForOnlyAnExactMatch) {
  Buffer b = withText("let a1 = a22;");
  Pattern p = compiled("a(\\d+)", {.Regex = true});
  EXPECT_EQ(*b.ReplacementFor(p, {{0, CharCol(4)}, {0, CharCol(6)}}, "b$1"), std::optional<std::string>("b1"));
  EXPECT_EQ(*b.ReplacementFor(p, {{0, CharCol(4)}, {0, CharCol(5)}}, "b$1"), std::nullopt);  // a part of a match
  EXPECT_EQ(*b.ReplacementFor(p, {{0, CharCol(3)}, {0, CharCol(6)}}, "b$1"), std::nullopt);
}

TEST(PatternSearch, RunawayPatternOnABigTextStopsAndChangesNothing) {
  // Ten thousand lines of a's that each end in b: every line makes (a+)+$
  // try every split of its run.
  std::string text;
  for (int i = 0; i < 10000; ++i) text += std::string(60, 'a') + "b\n";
  Buffer b = withText(text);
  Pattern p = compiled("(a+)+$", {.Regex = true});
  std::uint64_t rev = b.Revision();
  auto found = b.FindMatch(p, {0, CharCol(0)});
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(Is(found.error(), ErrRunaway));
  auto n = b.ReplaceAll(p, "x");
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(Is(n.error(), ErrRunaway));
  EXPECT_EQ(b.Revision(), rev);
  EXPECT_EQ(b.UndoDepth(), 1u);
}

}  // namespace
}  // namespace velto::buffer
