#include "core/buffer/columns.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "core/base/utf8.h"
#include "core/buffer/buffer.h"

namespace velto::buffer {
namespace {

// naive answers what the column functions must, from a walk over the whole
// line: the screen column where each character starts.
struct Naive {
  std::u32string l;
  std::vector<int> at;             // at[i]: screen column of character i; at[len]: the line's width
  std::vector<std::size_t> bytes;  // bytes[i]: byte offset of character i
  explicit Naive(std::u32string line, int tab = 8) : l(std::move(line)) {
    at.push_back(0);
    bytes.push_back(0);
    for (char32_t c : l) {
      at.push_back(c == U'\t' ? at.back() + tab - at.back() % tab : at.back() + 1);
      bytes.push_back(bytes.back() + (c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4));
    }
  }
  int screen(int col) const { return at[static_cast<std::size_t>(col)]; }
  int runeAt(int sc) const {
    // the first character whose span ends beyond sc
    return static_cast<int>(std::upper_bound(at.begin() + 1, at.end(), sc) - (at.begin() + 1));
  }
};

// Long lines with tabs and characters of every width in UTF-8: after every
// edit, each column function agrees with a walk over the whole line.
TEST(ColumnIndex, AgreesWithAWalkOverTheLineThroughEdits) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* pieces[] = {"a", "\t", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\x89", "xyz", "\t\t"};
  std::string text;
  while (text.size() < 3 * ColumnIndex::kMinLine) text += pieces[pick(7)];
  Buffer b;
  b.SetText("first line\n" + text + "\nlast");
  for (int round = 0; round < 40; ++round) {
    Naive n{b.LineRunes(1)};
    int len = static_cast<int>(n.l.size());
    ASSERT_EQ(b.LineLen(1), len) << round;
    for (int k = 0; k < 20; ++k) {
      int col = pick(len + 1);
      ASSERT_EQ(b.DisplayColumn(1, col), n.screen(col)) << round << " col " << col;
      int sc = pick(n.screen(len) + 10);
      ASSERT_EQ(b.RuneColumn(1, sc), n.runeAt(sc)) << round << " screen " << sc;
      Buffer::Place p = b.ScreenPlace(1, sc);
      ASSERT_EQ(p.Col, n.runeAt(sc));
      ASSERT_EQ(p.Screen, n.screen(p.Col));
      ASSERT_EQ(p.Byte, n.bytes[static_cast<std::size_t>(p.Col)]);
    }
    // An edit inside the line, sometimes across a chunk's edge, sometimes a
    // deletion; now and then one that splits and joins lines again.
    int at = pick(len + 1), span = pick(3) == 0 ? pick(std::min(len - at, 70000) + 1) : pick(3);
    std::string ins = pick(2) ? std::string(pieces[pick(7)]) + pieces[pick(7)] : "";
    Position p = b.ReplaceRange({1, at}, {1, at + span}, ins);
    std::u32string want = n.l.substr(0, at) + utf8::Decode(ins) + n.l.substr(static_cast<std::size_t>(at + span));
    ASSERT_EQ(b.LineRunes(1), want) << round;
    ASSERT_EQ(p, (Position{1, at + static_cast<int>(utf8::Decode(ins).size())}));
    if (round % 10 == 9) {
      b.ReplaceRange({1, 5}, {1, 5}, "\n");
      b.ReplaceRange({1, 5}, {2, 0}, "");
    }
    if (round % 15 == 7) {
      ASSERT_TRUE(b.Undo());
    }
  }
}

TEST(LineLimit, AFileWithALongerLineIsRefused) {
  TempDir d;
  d.Write("ok.txt", "short\n" + std::string(99, 'x') + "\n");
  d.Write("long.txt", "short\n" + std::string(100, 'x') + "\nend\n");
  d.Write("crlf.txt", std::string(99, 'x') + "\r\n");
  d.Write("invalid.txt", std::string(40, '\xff') + "\n");
  EXPECT_TRUE(CheckLineLengths(d.Read("ok.txt"), 100).has_value());
  EXPECT_TRUE(CheckLineLengths(d.Read("crlf.txt"), 100).has_value());
  auto s = CheckLineLengths(d.Read("long.txt"), 100);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "line 2 is 100 bytes long; lines of 100 bytes or more are not supported");
}

TEST(LineLimit, AnEditThatWouldMakeALongerLineIsNotMade) {
  Buffer b;
  b.SetLineLimit(10);
  b.SetText("abcdefgh\nxy\n");
  b.SetCursor({0, 8});
  std::uint64_t rev = b.Revision();
  b.Insert("ij");  // 10 bytes: refused
  b.Delete();      // joining the lines: 10 bytes, refused
  b.ReplaceRange({1, 0}, {1, 0}, "0123456789\n");  // a new line of 10 bytes
  EXPECT_EQ(b.Text(), "abcdefgh\nxy\n");
  EXPECT_EQ(b.Revision(), rev);
  b.Insert("i");  // 9 bytes: fine, and where the cursor is
  EXPECT_EQ(b.Text(), "abcdefghi\nxy\n");
  b.ReplaceRange({1, 1}, {1, 1}, "\xc3\xa9\xc3\xa9\xc3\xa9\n");  // 7 bytes then "y"
  EXPECT_EQ(b.Line(1), "x\xc3\xa9\xc3\xa9\xc3\xa9");
}

}  // namespace
}  // namespace velto::buffer
