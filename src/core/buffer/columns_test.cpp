#include "core/buffer/columns.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "core/base/unicode.h"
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
    int width = 0;  // of the last character that is not a mark
    for (char32_t c : l) {
      int w = c == U'\t' ? tab - at.back() % tab : unicode::CharWidth(c);
      if (c == unicode::VS16) w = width == 1 ? 1 : 0;
      if (c == U'\t') width = 0;
      else if (c == unicode::VS16 && w == 1) width = 2;
      else if (w > 0) width = w;
      at.push_back(at.back() + w);
      bytes.push_back(bytes.back() + (c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4));
    }
  }
  int screen(int col) const { return at[static_cast<std::size_t>(col)]; }
  int runeAt(int sc) const {
    // the first character whose span ends beyond sc; a widening VS16's span
    // belongs to the character before it and its marks
    auto i = static_cast<std::size_t>(std::upper_bound(at.begin() + 1, at.end(), sc) - (at.begin() + 1));
    if (i < l.size() && l[i] == unicode::VS16)
      while (i > 0 && (l[i] == unicode::VS16 || at[i + 1] == at[i] || unicode::CharWidth(l[i]) == 0)) --i;
    return static_cast<int>(i);
  }
};

// Long lines with tabs, characters of every length in UTF-8 and every
// display width (wide ones, combining marks, selectors that widen): after
// every edit, each column function agrees with a walk over the whole line.
TEST(ColumnIndex, AgreesWithAWalkOverTheLineThroughEdits) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* pieces[] = {"a",      "\t",           "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\x89", "xyz",
                          "\t\t",   "\xe4\xb8\xad" /* 中 */, "\xcc\x81" /* combining acute */,
                          "\xef\xb8\x8f" /* VS16 */, "\xe2\x9c\x8c" /* ✌ */};
  constexpr int kPieces = sizeof(pieces) / sizeof(pieces[0]);
  std::string text;
  while (text.size() < 3 * ColumnIndex::kMinLine) text += pieces[pick(kPieces)];
  Buffer b;
  b.SetText("first line\n" + text + "\nlast");
  for (int round = 0; round < 40; ++round) {
    Naive n{b.LineRunes(1)};
    int len = static_cast<int>(n.l.size());
    ASSERT_EQ(b.LineLen(1).value, len) << round;
    for (int k = 0; k < 20; ++k) {
      int col = pick(len + 1);
      ASSERT_EQ(b.DisplayColumn(1, CharCol(col)).value, n.screen(col)) << round << " col " << col;
      int sc = pick(n.screen(len) + 10);
      ASSERT_EQ(b.CharColumn(1, DisplayCol(sc)).value, n.runeAt(sc)) << round << " screen " << sc;
      Buffer::Place p = b.ScreenPlace(1, DisplayCol(sc));
      ASSERT_EQ(p.Col.value, n.runeAt(sc));
      ASSERT_EQ(p.Screen.value, n.screen(p.Col.value));
      ASSERT_EQ(static_cast<std::size_t>(p.Byte.value), n.bytes[static_cast<std::size_t>(p.Col.value)]);
    }
    // An edit inside the line, sometimes across a chunk's edge, sometimes a
    // deletion; now and then one that splits and joins lines again.
    int at = pick(len + 1), span = pick(3) == 0 ? pick(std::min(len - at, 70000) + 1) : pick(3);
    std::string ins = pick(2) ? std::string(pieces[pick(kPieces)]) + pieces[pick(kPieces)] : "";
    Position p = b.ReplaceRange({1, CharCol(at)}, {1, CharCol(at + span)}, ins);
    std::u32string want = n.l.substr(0, at) + utf8::Decode(ins) + n.l.substr(static_cast<std::size_t>(at + span));
    ASSERT_EQ(b.LineRunes(1), want) << round;
    ASSERT_EQ(p, (Position{1, CharCol(at + static_cast<int>(utf8::Decode(ins).size()))}));
    if (round % 10 == 9) {
      b.ReplaceRange({1, CharCol(5)}, {1, CharCol(5)}, "\n");
      b.ReplaceRange({1, CharCol(5)}, {2, CharCol(0)}, "");
    }
    if (round % 15 == 7) {
      ASSERT_TRUE(b.Undo());
    }
  }
}

// A VS16 widens the character before it even where a chunk would begin:
// once in the text as loaded, once typed at a chunk's start.
TEST(ColumnIndex, ASelectorAtAChunksEdgeWidensTheCharacterBeforeIt) {
  const std::string vs16 = "\xef\xb8\x8f";
  const std::size_t k = ColumnIndex::kChunk;
  std::string loaded = std::string(k - 1, 'x') + "a" + vs16 + std::string(2 * ColumnIndex::kMinLine, 'y');
  std::string typed = std::string(k, 'x') + std::string(2 * ColumnIndex::kMinLine, 'y');
  Buffer b;
  b.SetText(loaded + "\n" + typed);
  auto check = [&](int line) {
    Naive n{b.LineRunes(line)};
    int len = static_cast<int>(n.l.size());
    EXPECT_EQ(b.DisplayColumn(line, CharCol(len)).value, n.screen(len)) << line;
    EXPECT_EQ(b.DisplayColumn(line, CharCol(len - 5)).value, n.screen(len - 5)) << line;
    int sc = n.screen(static_cast<int>(k));
    EXPECT_EQ(b.CharColumn(line, DisplayCol(sc)).value, n.runeAt(sc)) << line;
  };
  check(0);
  EXPECT_EQ(b.DisplayColumn(0, CharCol(static_cast<int>(k) + 1)).value, static_cast<int>(k) + 1);  // after "a" + VS16
  EXPECT_EQ(b.CharColumn(0, DisplayCol(static_cast<int>(k))).value, static_cast<int>(k) - 1);      // the right half of "a"
  b.DisplayColumn(1, CharCol(5));  // the index exists before the edit
  b.ReplaceRange({1, CharCol(static_cast<int>(k))}, {1, CharCol(static_cast<int>(k))}, vs16);
  check(1);
  EXPECT_EQ(b.DisplayColumn(1, CharCol(static_cast<int>(k) + 2)).value, static_cast<int>(k) + 2);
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
  b.SetCursor({0, CharCol(8)});
  std::uint64_t rev = b.Revision();
  b.Insert("ij");  // 10 bytes: refused
  b.Delete();      // joining the lines: 10 bytes, refused
  b.ReplaceRange({1, CharCol(0)}, {1, CharCol(0)}, "0123456789\n");  // a new line of 10 bytes
  EXPECT_EQ(b.Text(), "abcdefgh\nxy\n");
  EXPECT_EQ(b.Revision(), rev);
  b.Insert("i");  // 9 bytes: fine, and where the cursor is
  EXPECT_EQ(b.Text(), "abcdefghi\nxy\n");
  b.ReplaceRange({1, CharCol(1)}, {1, CharCol(1)}, "\xc3\xa9\xc3\xa9\xc3\xa9\n");  // 7 bytes then "y"
  EXPECT_EQ(b.Line(1), "x\xc3\xa9\xc3\xa9\xc3\xa9");
}

}  // namespace
}  // namespace velto::buffer
