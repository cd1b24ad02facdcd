#include "core/buffer/text_store.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace velto::buffer {
namespace {

// The model: a plain list of lines.
struct Model {
  std::vector<std::string> lines{""};
  // Splits text at line feeds, then joins what stood before the start to the first piece and what
  // stood after the end to the last. Replacing (0, 1) to (0, 2) of "abc" with "x\ny" gives "ax"
  // and "yc".
  void replace(std::size_t l1, std::size_t b1, std::size_t l2, std::size_t b2, const std::string& text) {
    std::string head = lines[l1].substr(0, b1), tail = lines[l2].substr(b2);
    std::vector<std::string> ins;
    std::size_t pos = 0;
    for (;;) {
      std::size_t nl = text.find('\n', pos);
      ins.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    // Text without a line feed yields a single piece, which is both front and back, so it receives
    // head and tail alike.
    ins.front() = head + ins.front();
    ins.back() += tail;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(l1), lines.begin() + static_cast<std::ptrdiff_t>(l2) + 1);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(l1), ins.begin(), ins.end());
  }
  std::string range(std::size_t l1, std::size_t b1, std::size_t l2, std::size_t b2) const {
    if (l1 == l2) return lines[l1].substr(b1, b2 - b1);
    std::string out = lines[l1].substr(b1);
    for (std::size_t l = l1 + 1; l < l2; ++l) out += "\n" + lines[l];
    return out + "\n" + lines[l2].substr(0, b2);
  }
  std::string joined() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    return out;
  }
};

// expectBlocksIndexed checks what search reads: every line found at its
// start in its block, and every byte of a block answered by its line.
void expectBlocksIndexed(const TextStore& s) {
  for (std::size_t b = 0; b < s.BlockCount(); ++b) {
    const std::string_view text = s.BlockText(b);
    const std::int64_t first = s.BlockFirstLine(b);
    const std::int64_t end = b + 1 < s.BlockCount() ? s.BlockFirstLine(b + 1) : s.LineCount();
    for (std::int64_t k = 0; k < end - first; ++k) {
      const std::size_t at = s.LineStart(b, k);
      const std::string_view line = s.Line(first + k);
      ASSERT_EQ(text.substr(at, line.size() + 1), std::string(line) + "\n") << "block " << b << " line " << k;
      for (std::size_t off : {at, at + line.size()})
        ASSERT_EQ(s.LineAt(b, off), std::make_pair(first + k, at)) << "block " << b << " offset " << off;
    }
  }
}

// expectSame compares a store with the model: its lines, its blocks and
// its ASCII flags, which are exact for lines of up to 4096 bytes.
void expectSame(const TextStore& s, const Model& m) {
  ASSERT_EQ(s.LineCount(), static_cast<std::int64_t>(m.lines.size()));
  for (std::size_t i = 0; i < m.lines.size(); ++i) {
    ASSERT_EQ(s.Line(static_cast<std::int64_t>(i)), m.lines[i]) << "line " << i;
    const bool wide = !IsASCII(m.lines[i]);
    if (wide || m.lines[i].size() <= 4096) {
      ASSERT_EQ(s.MaybeNonASCII(static_cast<std::int64_t>(i)), wide) << "line " << i;
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectBlocksIndexed(s));
  std::string all;
  s.AppendAll(all, "\n");
  ASSERT_EQ(all, m.joined());
}

std::string randomText(std::mt19937& rng, std::size_t maxLen) {
  static const char* pieces[] = {"a", "b", "xyz", " ", "\n", "\xc3\xa9", "\xe2\x82\xac", "\n\n", "{", "\t"};
  std::string out;
  // n is a lower bound for the length: whole pieces of up to three bytes are added until it is
  // reached, so the result can be two bytes longer and no character is cut.
  std::size_t n = rng() % (maxLen + 1);
  while (out.size() < n) out += pieces[rng() % std::size(pieces)];
  return out;
}

// Random edits, small and large (large ones split and merge blocks),
// compared with the model after each step.
TEST(TextStore, MatchesAPlainListOfLines) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 4; ++round) {
    TextStore s;
    Model m;
    std::string start = randomText(rng, 100000);
    s.Assign(start);
    m.lines.clear();
    m.lines.push_back("");
    // Inserting into the single empty line lets the model split the starting text by its own
    // replace.
    m.replace(0, 0, 0, 0, start);
    expectSame(s, m);
    for (int step = 0; step < 200; ++step) {
      std::size_t l1 = rng() % m.lines.size();
      // About a third of the steps may reach up to 4999 lines ahead, enough to cross blocks; the
      // others span at most three lines.
      std::size_t l2 = std::min(m.lines.size() - 1, l1 + (rng() % 3 == 0 ? rng() % 5000 : rng() % 3));
      std::size_t b1 = rng() % (m.lines[l1].size() + 1);
      std::size_t b2 = rng() % (m.lines[l2].size() + 1);
      if (l1 == l2 && b2 < b1) std::swap(b1, b2);
      // About one step in twenty allows up to 80000 bytes, more than the 64 KiB at which a block
      // is split.
      std::string text = randomText(rng, rng() % 20 == 0 ? 80000 : 20);
      // Keep positions on character boundaries, as the buffer does.
      auto boundary = [&](std::size_t l, std::size_t& b) {
        while (b > 0 && b < m.lines[l].size() && (static_cast<unsigned char>(m.lines[l][b]) & 0xC0) == 0x80) --b;
      };
      boundary(l1, b1);
      boundary(l2, b2);
      if (l1 == l2 && b2 < b1) std::swap(b1, b2);
      // Range is compared before the edit, while the positions still refer to the current text.
      ASSERT_EQ(s.Range(static_cast<std::int64_t>(l1), b1, static_cast<std::int64_t>(l2), b2),
                m.range(l1, b1, l2, b2));
      s.Replace(static_cast<std::int64_t>(l1), b1, static_cast<std::int64_t>(l2), b2, text);
      m.replace(l1, b1, l2, b2, text);
      // The full comparison walks every line, so it runs at every fortieth step and after the
      // loop; the steps between check Range and the line count.
      if (step % 40 == 0) expectSame(s, m);
      ASSERT_EQ(s.LineCount(), static_cast<std::int64_t>(m.lines.size()));
    }
    expectSame(s, m);
  }
}

// Lines longer than a block, and blocks grown to the last offset a line
// start can have: edits before, inside and after such lines, each compared
// with the model.
TEST(TextStore, LongLinesAndFullBlocks) {
  struct Edit {
    std::size_t l1, b1, l2, b2;
    std::string text;
  };
  auto lines = [](int n, std::size_t len, int wideEvery) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += (wideEvery && i % wideEvery == 0 ? std::string("\xC3\xA9") : std::string()) + std::string(len, 'a') + "\n";
    return out;
  };
  const std::string longLine(100000, 'x');
  // 327 lines of 100 bytes and an empty last line: one block of 32,701 bytes.
  const std::string full = lines(327, 99, 0);
  struct Case {
    const char* name;
    std::string start;
    std::vector<Edit> edits;
  } cases[] = {
      {"a long line after short ones in its block",
       lines(300, 99, 7) + longLine + "\n" + lines(300, 20, 5) + "end",
       {{10, 3, 10, 3, "\xC3\xA9"},               // typed in a short line before the long one
        {10, 0, 10, 0, std::string(5000, 'y')},  // the long line now starts past 32 KiB
        {300, 70000, 300, 70000, "\n"},          // cut inside the long line, past 64 KiB
        {300, 70000, 301, 0, ""},                // and joined again
        {301, 0, 301, 0, "\xE2\x82\xAC"},
        {299, 99, 300, 0, ""},                   // a short line joined to the long one
        {0, 0, 299, 0, ""}}},
      {"a long line alone",
       longLine,
       {{0, 50000, 0, 50000, "q"},
        {0, 99999, 0, 99999, "\n\n"},
        {0, 0, 0, 0, lines(2000, 10, 3)},
        {1000, 5, 2000, 60000, "\xC3\xA9\n"}}},
      {"a block grown to the last start that fits",
       full,
       {{0, 0, 0, 0, std::string(65536 - 32701, 'y')},  // 64 KiB: line 327 starts at 65,535
        {0, 0, 0, 0, "z"},                              // one byte more
        {0, 0, 0, 1, ""},
        {327, 0, 327, 0, lines(400, 50, 9)},
        {5, 10, 5, 10, "\n\xC3\xA9\n"},
        {0, 0, 0, 65536 - 32701, ""}}},
      {"many lines pasted into a block",
       lines(200, 30, 4),
       {{100, 5, 100, 5, lines(5000, 40, 11)}, {50, 0, 4000, 0, ""}, {10, 2, 12, 3, lines(3, 70000, 2)}}},
      {"an edit across two blocks that is cut again into two",
       std::string(100000, 'a') + "\n" + std::string(50000, 'b') + "\nend",
       // The joined block is 66,004 bytes with its last line at 61,002: cut in two.
       {{0, 40000, 1, 45000, std::string(20000, 'x') + "\n" + std::string(1000, 'y') + "\nz"},
        {2, 1, 3, 0, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextStore s;
    s.Assign(c.start);
    Model m;
    m.replace(0, 0, 0, 0, c.start);
    ASSERT_NO_FATAL_FAILURE(expectSame(s, m));
    for (std::size_t i = 0; i < c.edits.size(); ++i) {
      SCOPED_TRACE(i);
      const Edit& e = c.edits[i];
      ASSERT_LT(e.l2, m.lines.size());
      ASSERT_LE(e.b2, m.lines[e.l2].size());
      s.Replace(static_cast<std::int64_t>(e.l1), e.b1, static_cast<std::int64_t>(e.l2), e.b2, e.text);
      m.replace(e.l1, e.b1, e.l2, e.b2, e.text);
      ASSERT_NO_FATAL_FAILURE(expectSame(s, m));
    }
  }
}

TEST(TextStore, LargeTextIsSplitIntoBlocks) {
  TextStore s;
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "line " + std::to_string(i) + "\n";
  text += "last";
  s.Assign(text);
  // The text is a little over 1 MB, so blocks of about 32 KiB number more than thirty.
  EXPECT_GT(s.BlockCount(), 20u);
  EXPECT_EQ(s.LineCount(), 100001);
  EXPECT_EQ(s.Line(54321), "line 54321");
  EXPECT_EQ(s.Line(100000), "last");
  // Deleting everything leaves one empty line.
  s.Replace(0, 0, 100000, 4, "");
  // What remains after byte 4 of "last" is its stored line feed, which becomes the one empty line.
  EXPECT_EQ(s.LineCount(), 1);
  EXPECT_EQ(s.Line(0), "");
  EXPECT_EQ(s.BlockCount(), 1u);
}

// expectSameLines compares two stores line by line, ASCII flags too.
void expectSameLines(const TextStore& got, const TextStore& want) {
  ASSERT_EQ(got.LineCount(), want.LineCount());
  for (std::int64_t i = 0; i < want.LineCount(); ++i) {
    ASSERT_EQ(got.Line(i), want.Line(i)) << i;
    ASSERT_EQ(got.MaybeNonASCII(i), want.MaybeNonASCII(i)) << i;
  }
}

// expectCompact checks that a built store holding bytes of text keeps no
// room beyond it: two bytes a line for its start, a bit for its ASCII flag,
// and a little for each block.
void expectCompact(const TextStore& s, std::size_t bytes) {
  const auto lines = static_cast<std::size_t>(s.LineCount());
  EXPECT_LE(s.MemoryUsage(), bytes + 1 + 2 * lines + lines / 8 + 256 * (s.BlockCount() + 1));
}

// A store built from pieces of any size holds the same lines as one
// assigned the whole text, and edits alike afterwards.
TEST(TextStoreBuilder, PiecesOfAnySizeMakeTheSameStore) {
  std::mt19937 rng(11);
  for (int round = 0; round < 12; ++round) {
    std::string text;
    int lines = static_cast<int>(rng() % 4000);
    for (int l = 0; l < lines; ++l) {
      text += std::string(rng() % 300 == 0 ? rng() % 70000 : rng() % 60, static_cast<char>('a' + l % 26));
      if (rng() % 9 == 0) text += "\xC3\xA9";
      text += '\n';
    }
    if (round % 2) text += "last";
    TextStore::Builder b;
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t n = std::min<std::size_t>(text.size() - pos, round % 3 == 0 ? 1 + rng() % 7 : rng() % 100000);
      b.Append(std::string_view(text).substr(pos, n));
      pos += n;
    }
    TextStore built = b.Finish(), whole;
    whole.Assign(text);
    ASSERT_NO_FATAL_FAILURE(expectSameLines(built, whole));
    std::string a, c;
    built.AppendAll(a, "\n");
    EXPECT_EQ(a, text);
    // The same text in other blocks is the same; one byte changed is not.
    EXPECT_TRUE(built.SameText(whole));
    if (!text.empty()) {
      std::string changed = text;
      changed[rng() % changed.size()] ^= 1;
      TextStore other;
      other.Assign(changed);
      EXPECT_FALSE(built.SameText(other));
    }
    // Blocks are made at their size: the text, two bytes a line for its
    // start, a bit for its ASCII flag, and a little for each block.
    ASSERT_NO_FATAL_FAILURE(expectCompact(built, text.size()));
    built.Replace(0, 0, built.LineCount() - 1, 0, "x\ny");
    whole.Replace(0, 0, whole.LineCount() - 1, 0, "x\ny");
    built.AppendAll(a = "", "\n");
    whole.AppendAll(c, "\n");
    EXPECT_EQ(a, c);
  }
}

// Lines taken from another store with the starts it knows make the store
// their text would, mixed with pieces that end a line or stop inside one.
TEST(TextStoreBuilder, KnownLinesMakeTheSameStoreAsTheirText) {
  std::mt19937 rng(12);
  for (int round = 0; round < 12; ++round) {
    std::string text;
    int lines = 1 + static_cast<int>(rng() % 4000);
    for (int l = 0; l < lines; ++l) {
      text += std::string(rng() % 300 == 0 ? rng() % 70000 : rng() % 60, static_cast<char>('a' + l % 26));
      if (rng() % 9 == 0) text += "\xC3\xA9";
      text += '\n';
    }
    TextStore src;
    src.Assign(text);
    TextStore::Builder b;
    std::string want;
    for (std::size_t blk = 0; blk < src.BlockCount(); ++blk) {
      const std::string_view bt = src.BlockText(blk);
      const std::size_t n = static_cast<std::size_t>(
          (blk + 1 < src.BlockCount() ? src.BlockFirstLine(blk + 1) : src.LineCount()) - src.BlockFirstLine(blk));
      for (std::size_t k = 0; k < n;) {
        std::size_t e = std::min(n, k + 1 + rng() % 200);
        const std::size_t from = src.LineStart(blk, static_cast<std::int64_t>(k));
        const std::size_t to = e < n ? src.LineStart(blk, static_cast<std::int64_t>(e)) : bt.size();
        switch (rng() % 4) {
          case 0: {  // text of its own, ending a line or not
            std::string piece = rng() % 2 ? "new \xC3\xA9\n" : "part";
            b.Append(piece);
            want += piece;
            continue;
          }
          case 1:
            b.Append(bt.substr(from, to - from));
            break;
          default:
            b.AppendLines(src, blk, k, e);
        }
        want += bt.substr(from, to - from);
        k = e;
      }
    }
    TextStore built = b.Finish(), whole;
    whole.Assign(want);
    ASSERT_NO_FATAL_FAILURE(expectSameLines(built, whole));
    ASSERT_NO_FATAL_FAILURE(expectCompact(built, want.size()));
  }
}

// Text appended in parts, each cut anywhere (mid-line, at a line feed,
// empty), makes the store the whole text would, with the last line edited
// in between as a user may while the rest arrives; and it edits alike after.
TEST(TextStore, AppendedPartsMakeTheSameStoreAsTheWhole) {
  std::mt19937 rng(13);
  for (int round = 0; round < 16; ++round) {
    std::vector<std::string> parts;
    std::string want;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      std::string part;
      int lines = static_cast<int>(rng() % (round % 4 == 0 ? 3 : 3000));
      for (int l = 0; l < lines; ++l) {
        part += std::string(rng() % 200 == 0 ? rng() % 70000 : rng() % 60, static_cast<char>('a' + l % 26));
        if (rng() % 9 == 0) part += "\xC3\xA9";
        if (rng() % 5 != 0) part += '\n';
      }
      parts.push_back(std::move(part));
    }
    TextStore got;
    got.Assign(parts[0]);
    want = parts[0];
    for (std::size_t k = 1; k < parts.size(); ++k) {
      if (rng() % 3 == 0) {  // typed on the last line before the rest comes
        std::int64_t last = got.LineCount() - 1;
        std::size_t at = got.Line(last).size() / 2;
        got.Replace(last, at, last, at, "\xC3\xA9x");
        std::size_t lineStart = want.rfind('\n');
        want.insert(lineStart == std::string::npos ? at : lineStart + 1 + at, "\xC3\xA9x");
      }
      TextStore more;
      more.Assign(parts[k]);
      got.Append(std::move(more));
      want += parts[k];
    }
    TextStore whole;
    whole.Assign(want);
    ASSERT_NO_FATAL_FAILURE(expectSameLines(got, whole));
    std::string text;
    got.AppendAll(text, "\n");
    ASSERT_EQ(text, want);
    // Blocks hold whole lines and line numbers follow on.
    for (std::size_t b = 0; b < got.BlockCount(); ++b) {
      ASSERT_TRUE(got.BlockText(b).ends_with('\n'));
      ASSERT_EQ(got.BlockOf(got.BlockFirstLine(b)), b);
    }
    got.Replace(0, 0, got.LineCount() - 1, 0, "x\ny");
    whole.Replace(0, 0, whole.LineCount() - 1, 0, "x\ny");
    ASSERT_NO_FATAL_FAILURE(expectSameLines(got, whole));
  }
}

}  // namespace
}  // namespace velto::buffer
