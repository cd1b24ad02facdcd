#include <gtest/gtest.h>

#include <random>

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

// oneSplice does what replacing all did as a single ReplaceRange over the
// lines from the first match to the last: the text made by replacing each
// match (found with FindMatch) put in with one splice.
void oneSplice(Buffer& b, const Pattern& p, std::string_view rep) {
  std::vector<std::pair<Range, std::string>> found;
  Position from{0, CharCol(0)};
  for (;;) {
    auto r = *b.FindMatch(p, from);
    if (!r || (!found.empty() && !found.back().first.Start.Before(r->Start))) break;
    found.emplace_back(*r, **b.ReplacementFor(p, *r, rep));
    if (r->End != r->Start) {
      from = r->End;
    } else if (r->End.Col < b.LineLen(r->End.Line)) {
      from = {r->End.Line, r->End.Col + 1};
    } else if (r->End.Line + 1 < b.LineCount()) {
      from = {r->End.Line + 1, CharCol(0)};
    } else {
      break;
    }
  }
  if (found.empty()) return;
  Buffer made;
  made.SetText(b.Text());
  int first = found.front().first.Start.Line, last = found.back().first.Start.Line;
  const int lineCount = b.LineCount();
  EXPECT_TRUE(made.ReplaceRanges(std::move(found)));
  int newLast = last + made.LineCount() - lineCount;
  std::string lines;
  for (int l = first; l <= newLast; ++l) lines += (l > first ? "\n" : "") + made.Line(l);
  Position cursor = b.Cursor();
  b.ReplaceRange({first, CharCol(0)}, {last, b.LineLen(last)}, lines);
  b.SetCursor(cursor);
}

TEST(PatternSearch, ReplaceAllMatchesOneSpliceWithUndoRedoAndMarks) {
  struct Case {
    std::string pattern;
    SearchOptions opts;
    std::string replacement;
  } cases[] = {
      {"ab", {.MatchCase = true}, "X"},      {"a", {}, ""},
      {"a(b)", {.Regex = true}, "$1\n$&"},   {"^", {.Regex = true}, "> "},
      {"b$", {.Regex = true}, "\xc3\xa9\n"}, {"a", {.MatchCase = true}, "\xff"},
  };
  const std::string pieces[] = {"a", "b", "ab", " ", "\xc3\xa9", "\n", "\n", "Ab"};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const Case& c = cases[round % std::size(cases)];
    std::string text;
    // A few texts of several blocks, the rest within one.
    const bool several = round < static_cast<int>(std::size(cases));
    for (int n = several ? 60000 : std::uniform_int_distribution<>(0, 400)(rng); n > 0; --n) {
      text += pieces[rng() % std::size(pieces)];
    }
    Buffer got = withText(text), want = withText(text);
    if (several) {
      ASSERT_GT(got.Store().BlockCount(), 1u);
    }
    auto place = [&](const Buffer& b) {
      int l = static_cast<int>(rng() % b.LineCount());
      return Position{l, CharCol(static_cast<int>(rng() % (b.LineLen(l).value + 1)))};
    };
    Position cursor = place(got);
    got.SetCursor(cursor);
    want.SetCursor(cursor);
    std::vector<std::shared_ptr<Position>> gotMarks, wantMarks;
    for (int m = 0; m < 6; ++m) {
      Position at = place(got);
      gotMarks.push_back(got.Mark(at));
      wantMarks.push_back(want.Mark(at));
    }
    // Typing before, which replacing all must not join.
    got.Insert("ab");
    want.Insert("ab");
    std::uint64_t rev = got.Revision();
    Pattern p = compiled(c.pattern, c.opts);
    std::size_t depth = got.UndoDepth();
    ASSERT_TRUE(got.ReplaceAll(p, c.replacement).has_value());
    oneSplice(want, p, c.replacement);
    auto same = [&](const char* when) {
      SCOPED_TRACE(::testing::Message() << when << " round " << round << " pattern " << c.pattern);
      ASSERT_EQ(got.Text(), want.Text());
      EXPECT_EQ(got.Cursor(), want.Cursor());
      EXPECT_EQ(got.Modified(), want.Modified());
      EXPECT_EQ(got.UndoDepth(), want.UndoDepth());
      for (std::size_t m = 0; m < gotMarks.size(); ++m) EXPECT_EQ(*gotMarks[m], *wantMarks[m]) << "mark " << m;
      for (int l = 0; l < got.LineCount(); ++l) ASSERT_EQ(got.Store().MaybeNonASCII(l) || IsASCII(got.LineView(l)), true);
    };
    same("replaced");
    EXPECT_LE(got.UndoDepth(), depth + 1);
    // The change log tells what the one splice told.
    auto gc = got.ChangesSince(rev), wc = want.ChangesSince(rev);
    ASSERT_TRUE(gc && wc);
    ASSERT_EQ(gc->size(), wc->size());
    for (std::size_t i = 0; i < gc->size(); ++i) {
      EXPECT_EQ((*gc)[i].line, (*wc)[i].line);
      EXPECT_EQ((*gc)[i].removed, (*wc)[i].removed);
      EXPECT_EQ((*gc)[i].added, (*wc)[i].added);
    }
    for (int cycle = 0; cycle < 2; ++cycle) {
      EXPECT_EQ(got.Undo(), want.Undo());
      same("undone");
      EXPECT_EQ(got.Redo(), want.Redo());
      same("redone");
    }
    // Editing after and undoing back to the step that set the text comes
    // back to that text.
    got.Insert("\nz");
    want.Insert("\nz");
    same("typed after");
    while (got.UndoDepth() > 1) ASSERT_TRUE(got.Undo() && want.Undo());
    same("all undone");
    EXPECT_EQ(got.Text(), text);
  }
}

TEST(PatternSearch, ReplaceAllHoldsNoMoreThanTheOldAndTheNewText) {
  std::string text;
  std::size_t matches = 0;
  for (int i = 0; text.size() < (4u << 20); ++i, matches += i % 16 == 1) {
    text += "let value = compute(" + std::to_string(i) + (i % 16 ? ");\n" : "); // needle\n");
  }
  Buffer b = withText(text);
  // Replacing all adds one text, the old one kept for undoing, whichever
  // side of the step the buffer is on.
  const std::size_t before = b.MemoryUsage(), one = b.Store().MemoryUsage();
  ASSERT_EQ(*b.ReplaceAll(compiled("needle", {}), "thread"), matches);
  std::string want = text;
  for (std::size_t at = 0; (at = want.find("needle", at)) != std::string::npos;) want.replace(at, 6, "thread");
  EXPECT_EQ(b.Text(), want);
  EXPECT_LT(b.MemoryUsage() - before, one + one / 4);
  ASSERT_TRUE(b.Undo());
  EXPECT_LT(b.MemoryUsage() - before, one + one / 4);
  EXPECT_EQ(b.Text(), text);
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
