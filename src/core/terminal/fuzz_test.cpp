// Random and truncated byte streams through the parser: no crash, bounded
// memory, and a screen that stays consistent whatever the child sends.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "core/base/unicode.h"
#include "core/terminal/parser.h"

namespace velto::terminal {
namespace {

// checkConsistent asserts the screen's invariants.
void checkConsistent(const Screen& s) {
  // A width or height below one would make the cursor and region checks below impossible to meet,
  // so the size is checked first.
  auto size = s.Size();
  ASSERT_GE(size.Width, 1);
  ASSERT_GE(size.Height, 1);
  auto c = s.Cursor();
  // The column must stay below the width even after a write into the last cell, so a pending wrap
  // may not show up as Col == Width.
  ASSERT_TRUE(c.Row >= 0 && c.Row < size.Height && c.Col >= 0 && c.Col < size.Width);
  ASSERT_TRUE(s.ScrollTop() >= 0 && s.ScrollTop() <= s.ScrollBottom() && s.ScrollBottom() < size.Height);
  // A scroll region spans at least two rows; only a screen one row high may have equal top and
  // bottom.
  ASSERT_TRUE(s.ScrollTop() < s.ScrollBottom() || size.Height == 1);
  ASSERT_LE(s.ScrollbackLen(), s.MaxScrollback());
  for (int r = 0; r < size.Height; ++r) {
    const Line& l = s.Line(r);
    ASSERT_EQ(static_cast<int>(l.size()), size.Width);
    for (std::size_t i = 0; i < l.size(); ++i) {
      // A wide character fills two cells, its own and a tail to the right. This branch checks that
      // a tail follows a width-2 rune, and the check further down that such a rune has its tail,
      // so neither half can be left alone by an erase, insert or resize.
      if (l[i].Tail()) {
        ASSERT_TRUE(i > 0 && !l[i - 1].Tail() && unicode::CharWidth(l[i - 1].Rune) == 2) << r << "," << i;
        continue;
      }
      ASSERT_LE(l[i].Rune, 0x10FFFFu);
      if (unicode::CharWidth(l[i].Rune) == 2) {
        ASSERT_TRUE(i + 1 < l.size() && l[i + 1].Tail()) << r << "," << i;
      }
    }
  }
}

// fragment returns a piece of terminal output: mostly well-formed sequences,
// some of them damaged.
std::string fragment(std::mt19937& rng) {
  // Literals such as "\x1b" "7" are split because a hex escape takes in every hex digit that
  // follows: "\x1b7" would be one escape, not ESC and a 7. M and P are no hex digits and need no
  // split.
  static const char* pieces[] = {
      "\x1b[", "\x1b]0;", "\x1b]2;", "\x1bP", "\x1b_", "\x07", "\x1b\\", "\x1b", ";", ":", "?", ">", "1049h", "1049l",
      "47h", "2004h", "1h", "7l", "7h", "25l", "m", "H", "J", "K", "r", "L", "M", "@", "P", "X", "S", "T", "b", "d",
      "G", "A", "B", "C", "D", "E", "F", "s", "u", "\x1b" "7", "\x1b" "8", "\x1b" "c", "\x1bM", "\x1b" "D", "\x1b(",
      "38;5;", "48;2;", "38:2::", "58;5;", "58:2::", "\r", "\n", "\t", "\x08", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
      "\xcc\x81", "\xe4",
      "\xff", "\x80", "\xc3", "\xed\xa0\x80", "hello", " ", "\x18", "\x1a", "\x7f", "99999999999", "4294967295",
  };
  std::uniform_int_distribution<int> kind(0, 9);
  int k = kind(rng);
  // Of ten equally likely kinds, six give a listed piece, two a number from 0 to 300 and two raw
  // bytes, so introducers, parameters and finals often meet by chance.
  if (k < 6) return pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
  if (k < 8) return std::to_string(std::uniform_int_distribution<int>(0, 300)(rng));
  std::string raw(std::uniform_int_distribution<int>(1, 16)(rng), '\0');
  for (char& c : raw) c = static_cast<char>(rng());
  return raw;
}

TEST(ParserFuzz, RandomStreamsKeepTheScreenConsistent) {
  // The seed is fixed but the loop runs by the clock, so a faster machine goes further along the
  // same stream.
  std::mt19937 rng(20261214);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::uniform_int_distribution<int> dim(1, 90);
    // Widths run from 1 to 90 and heights from 1 to 31 (90 / 3 + 1), which takes in one-column
    // screens where a wide character cannot fit.
    Screen s(dim(rng), dim(rng) / 3 + 1);
    s.SetMaxScrollback(50);
    Parser p(s);
    for (int chunk = 0; chunk < 200; ++chunk) {
      std::string data;
      int n = std::uniform_int_distribution<int>(1, 30)(rng);
      for (int i = 0; i < n; ++i) data += fragment(rng);
      // Cut anywhere: a sequence or a character may end one read and begin the next.
      std::size_t cut = std::uniform_int_distribution<std::size_t>(0, data.size())(rng);
      p.Write(std::string_view(data).substr(0, cut));
      p.Write(std::string_view(data).substr(cut));
      // Resizes fall after chunks 0, 37, 74, 111, 148 and 185, often while the parser is in the
      // middle of a sequence.
      if (chunk % 37 == 0) s.Resize(dim(rng), dim(rng) / 3 + 1);
      // A failed ASSERT only leaves the helper it stands in; this wrapper ends the test as well.
      ASSERT_NO_FATAL_FAILURE(checkConsistent(s));
      // MaxTitle counts characters, and one takes up to four bytes in UTF-8.
      ASSERT_LE(p.Title().size(), Parser::MaxTitle * 4);
      ASSERT_LT(s.MemoryBytes(), 4u << 20);
    }
    ++rounds;
  }
  EXPECT_GT(rounds, 0);
}

// Feeds the same bytes to two parsers, once whole and once byte by byte, and compares the results.
// It holds only if all progress within a sequence or character lives in the parser and runs of
// ASCII write the same cells as single bytes.
TEST(ParserFuzz, SplittingAtEveryByteChangesNothing) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string data;
    for (int i = 0; i < 40; ++i) data += fragment(rng);
    Screen whole(30, 8), split(30, 8);
    Parser pw(whole), ps(split);
    pw.Write(data);
    for (char c : data) ps.Write(std::string_view(&c, 1));
    ASSERT_EQ(whole.Cursor(), split.Cursor()) << testing::PrintToString(data);
    ASSERT_EQ(whole.Style(), split.Style()) << testing::PrintToString(data);
    ASSERT_EQ(pw.Title(), ps.Title()) << testing::PrintToString(data);
    for (int r = 0; r < 8; ++r) ASSERT_EQ(whole.Line(r), split.Line(r)) << r << testing::PrintToString(data);
    ASSERT_EQ(whole.ScrollbackLen(), split.ScrollbackLen());
  }
}

TEST(ParserFuzz, HostileInputsAreBounded) {
  Screen s(80, 24);
  Parser p(s);
  // Endless string, endless parameters, endless repeat, a lone ESC at the end.
  p.Write("\x1b]0;");
  for (int i = 0; i < 1000; ++i) p.Write(std::string(4096, 'x'));
  p.Write("\x07" "after");
  EXPECT_EQ(s.RowText(0), "after");
  EXPECT_EQ(p.Title(), "");
  p.Write("\x1b[");
  // The million digits and thousand separators must neither overflow a parameter nor grow the
  // list.
  for (int i = 0; i < 1000; ++i) p.Write(std::string(1000, '9') + ";");
  p.Write("m");
  // The x gives the repeat command a character to repeat.
  p.Write("x\x1b[4294967295b");
  // On 24 rows both margins clamp to the last row, so the region request is dropped.
  p.Write("\x1b[99999999;99999999r\x1b[4294967295L\x1b[4294967295@\x1b[4294967295S");
  checkConsistent(s);
  p.Write("\x1b");
  p.Write("[2J");
  EXPECT_EQ(s.RowText(0), "");
  EXPECT_LT(s.MemoryBytes(), 10u << 20);
}

}  // namespace
}  // namespace velto::terminal
