#include "core/buffer/buffer.h"

#include <random>

#include <gtest/gtest.h>

#include "core/base/utf8.h"

namespace velto::buffer {
namespace {

Buffer withText(std::string_view text) {
  Buffer b;
  b.SetText(text);
  return b;
}

TEST(Buffer, LineBreaksAndFinalNewlineRoundTrip) {
  struct Case {
    std::string in;
    std::vector<std::string> lines;
    bool crlf, finalNewline;
    std::string out;
  } cases[] = {
      {"", {""}, false, false, ""},
      {"a\r\nb\r\n", {"a", "b"}, true, true, "a\r\nb\r\n"},
      {"a\r\nb\nc", {"a", "b", "c"}, true, false, "a\r\nb\r\nc"},
      {"a\rb", {"a\rb"}, false, false, "a\rb"},
      {"x\n\n", {"x", ""}, false, true, "x\n\n"},
      {"\n", {""}, false, true, "\n"},
      {"a\xff\xfe", {"a\xef\xbf\xbd\xef\xbf\xbd"}, false, false, "a\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    Buffer b = withText(c.in);
    ASSERT_EQ(b.LineCount(), static_cast<int>(c.lines.size())) << c.in;
    for (int i = 0; i < b.LineCount(); ++i) EXPECT_EQ(b.Line(i), c.lines[static_cast<std::size_t>(i)]);
    EXPECT_EQ(b.CRLF(), c.crlf);
    EXPECT_EQ(b.FinalNewline(), c.finalNewline);
    EXPECT_EQ(b.Text(), c.out);
    EXPECT_EQ(b.Cursor(), (Position{0, CharCol(0)}));
  }
  EXPECT_TRUE(withText("a\xff").HadInvalidUTF8());
  EXPECT_FALSE(withText("caf\xc3\xa9").HadInvalidUTF8());
  Buffer fresh;
  EXPECT_EQ(fresh.LineCount(), 1);
  EXPECT_EQ(fresh.Text(), "");
  EXPECT_FALSE(fresh.Modified());
  EXPECT_EQ(fresh.TabWidth(), 8);
}

TEST(Buffer, Movement) {
  Buffer b = withText("0123456789ab\nabc\nlong line here\n\xc3\xa9t\xc3\xa9");
  b.SetCursor({0, CharCol(10)});
  b.MoveDown();
  EXPECT_EQ(b.Cursor(), (Position{1, CharCol(3)}));
  b.MoveDown();
  EXPECT_EQ(b.Cursor(), (Position{2, CharCol(3)}));  // no goal column
  b.SetCursor({0, CharCol(0)});
  b.StartSelection();
  b.MoveLeft();  // at (0, 0) nothing at all happens, the anchor stays
  b.SetCursorKeepingSelection({0, CharCol(2)});
  EXPECT_TRUE(b.Selection().has_value());
  b.MoveRight();
  EXPECT_FALSE(b.Selection().has_value());
  b.SetCursor({1, CharCol(3)});
  b.MoveRight();
  EXPECT_EQ(b.Cursor(), (Position{2, CharCol(0)}));
  b.MoveLeft();
  EXPECT_EQ(b.Cursor(), (Position{1, CharCol(3)}));
  b.MoveBufferEnd();
  EXPECT_EQ(b.Cursor(), (Position{3, CharCol(3)}));
  b.MoveRight();
  EXPECT_EQ(b.Cursor(), (Position{3, CharCol(3)}));
  b.MoveDown();
  EXPECT_EQ(b.Cursor(), (Position{3, CharCol(3)}));
  b.MoveUp();
  b.MoveUp();
  b.MoveUp();
  b.MoveUp();
  EXPECT_EQ(b.Cursor(), (Position{0, CharCol(0)}));
  EXPECT_EQ(b.Clamp({-3, CharCol(5)}), (Position{0, CharCol(0)}));
  EXPECT_EQ(b.Clamp({9, CharCol(0)}), (Position{3, CharCol(3)}));
  EXPECT_EQ(b.Clamp({1, CharCol(99)}), (Position{1, CharCol(3)}));
}

TEST(Buffer, WordsAndColumns) {
  Buffer b = withText("foo.bar\n\tab\nfoo_bar(x)  \xc3\xa9t\xc3\xa9 $x");
  b.SetCursor({0, CharCol(0)});
  b.MoveWordRight();
  EXPECT_EQ(b.Cursor(), (Position{0, CharCol(4)}));
  b.MoveWordLeft();
  EXPECT_EQ(b.Cursor(), (Position{0, CharCol(0)}));
  b.SetCursor({0, CharCol(7)});
  b.MoveWordRight();  // at the line end: next line
  EXPECT_EQ(b.Cursor(), (Position{1, CharCol(0)}));
  EXPECT_EQ(b.DisplayColumn(1, CharCol(0)), DisplayCol(0));
  EXPECT_EQ(b.DisplayColumn(1, CharCol(1)), DisplayCol(8));
  EXPECT_EQ(b.DisplayColumn(1, CharCol(2)), DisplayCol(9));
  EXPECT_EQ(b.CharColumn(1, DisplayCol(5)), CharCol(0));
  EXPECT_EQ(b.CharColumn(1, DisplayCol(20)), CharCol(3));
  EXPECT_EQ(b.CharColumn(1, DisplayCol(8)), CharCol(1));
  b.SelectWord({2, CharCol(3)});
  ASSERT_TRUE(b.Selection().has_value());
  EXPECT_EQ(*b.Selection(), (Range{{2, CharCol(0)}, {2, CharCol(7)}}));
  EXPECT_EQ(b.Cursor(), (Position{2, CharCol(7)}));
  EXPECT_EQ(b.SelectedText(), "foo_bar");
  b.SelectWord({2, CharCol(13)});  // a letter outside ASCII is a word character
  EXPECT_EQ(b.SelectedText(), "\xc3\xa9t\xc3\xa9");
  b.SelectWord({2, CharCol(10)});  // a space
  EXPECT_FALSE(b.Selection().has_value());
  b.SelectWord({2, CharCol(99)});  // the line end
  EXPECT_FALSE(b.Selection().has_value());
  EXPECT_FALSE(Buffer::IsWordRune(U'$'));
  EXPECT_TRUE(Buffer::IsWordRune(U'\u0663'));
}

TEST(Buffer, EditingOperations) {
  Buffer b = withText("one\ntwo\nthree");
  b.SetCursor({2, CharCol(0)});
  b.Backspace();  // joins line 3 to line 2
  EXPECT_EQ(b.Text(), "one\ntwothree");
  EXPECT_EQ(b.Cursor(), (Position{1, CharCol(3)}));
  b.SetCursor({0, CharCol(0)});
  std::uint64_t rev = b.Revision();
  std::size_t depth = b.UndoDepth();
  b.Backspace();
  EXPECT_EQ(b.Revision(), rev);
  EXPECT_EQ(b.UndoDepth(), depth);
  b.MoveBufferEnd();
  b.Delete();
  EXPECT_EQ(b.Revision(), rev);
  b.SetCursor({0, CharCol(3)});
  b.Delete();
  EXPECT_EQ(b.Text(), "onetwothree");

  Buffer t = withText("\t\t\tx");
  t.SetCursor({0, CharCol(2)});
  t.InsertNewlineAndIndent();
  EXPECT_EQ(t.Text(), "\t\t\n\t\t\tx");
  EXPECT_EQ(t.Cursor(), (Position{1, CharCol(2)}));

  Buffer l = withText("a\nbb\nccc");
  l.SetCursor({1, CharCol(1)});
  l.InsertLineAbove();
  EXPECT_EQ(l.Text(), "a\n\nbb\nccc");
  EXPECT_EQ(l.Cursor(), (Position{2, CharCol(1)}));
  l.SetCursor({3, CharCol(2)});
  l.DeleteLine();  // the last of several lines
  EXPECT_EQ(l.Text(), "a\n\nbb");
  EXPECT_EQ(l.Cursor(), (Position{2, CharCol(2)}));
  l.SetCursor({0, CharCol(0)});
  l.DeleteLine();
  EXPECT_EQ(l.Text(), "\nbb");
  Buffer one = withText("solo");
  one.DeleteLine();
  EXPECT_EQ(one.Text(), "");
  EXPECT_EQ(one.LineCount(), 1);

  Buffer s = withText("hello world");
  s.SetCursor({0, CharCol(0)});
  s.Extend([&] { s.MoveWordRight(); });
  s.Insert("bye ");
  EXPECT_EQ(s.Text(), "bye world");
  Buffer e;
  e.SelectAll();
  EXPECT_FALSE(e.Selection().has_value());
  Buffer r = withText("abc\ndef");
  EXPECT_EQ(r.ReplaceRange({1, CharCol(2)}, {0, CharCol(1)}, "X\nY"), (Position{1, CharCol(1)}));  // swapped ends
  EXPECT_EQ(r.Text(), "aX\nYf");
  EXPECT_TRUE(r.Modified());
}

// The naive model: lines of code points, rebuilt on every change.
struct Naive {
  // Starts with one empty line, as a fresh Buffer does, so that a replacement at {0, 0} has a line
  // to work on.
  std::vector<std::u32string> lines{U""};
  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + utf8::Encode(lines[i]);
    return out;
  }
};

void replaceNaive(Naive& n, Position s, Position e, std::u32string ins) {
  std::u32string head = n.lines[static_cast<std::size_t>(s.Line)].substr(0, static_cast<std::size_t>(s.Col.value));
  std::u32string tail = n.lines[static_cast<std::size_t>(e.Line)].substr(static_cast<std::size_t>(e.Col.value));
  std::vector<std::u32string> parts;
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = ins.find(U'\n', pos);
    parts.push_back(ins.substr(pos, nl == std::u32string::npos ? std::u32string::npos : nl - pos));
    if (nl == std::u32string::npos) break;
    pos = nl + 1;
  }
  parts.front() = head + parts.front();
  parts.back() += tail;
  n.lines.erase(n.lines.begin() + s.Line, n.lines.begin() + e.Line + 1);
  n.lines.insert(n.lines.begin() + s.Line, parts.begin(), parts.end());
}

// Random edit sequences against the naive model; undoing everything gives
// back the original text exactly, and redoing everything the final one.
TEST(Buffer, RandomEditsMatchTheModelAndUndoRestores) {
  std::mt19937 rng(42);
  const char32_t alphabet[] = {U'a', U'b', U' ', U'\n', U'\u00e9', U'\u20ac', U'_', U'\t', U'x'};
  for (int round = 0; round < 20; ++round) {
    std::u32string initial;
    for (int i = 0; i < 300; ++i) initial += alphabet[rng() % std::size(alphabet)];
    initial += U'.';  // a final line break would be taken as the file's form, not as a line
    Buffer b = withText(utf8::Encode(initial));
    Naive n;
    replaceNaive(n, {0, CharCol(0)}, {0, CharCol(0)}, initial);
    const std::string original = b.Text();
    const std::size_t base = b.UndoDepth();  // the initial SetText is a step of its own
    int steps = 0;
    for (int step = 0; step < 200; ++step) {
      auto pos = [&] {
        int l = static_cast<int>(rng() % n.lines.size());
        return Position{l, CharCol(static_cast<int>(rng() % (n.lines[static_cast<std::size_t>(l)].size() + 1)))};
      };
      int op = static_cast<int>(rng() % 6);
      Position c = pos();
      b.SetCursor(c);
      if (op == 0) {  // typing, which merges
        char32_t ch = alphabet[rng() % std::size(alphabet)];
        if (ch == U'\n') ch = U'y';
        for (int k = 0; k < 3; ++k) {
          Position at = b.Cursor();
          b.InsertRune(ch);
          replaceNaive(n, at, at, std::u32string(1, ch));
        }
      } else if (op == 1) {  // backspacing, which merges too
        for (int k = 0; k < 3; ++k) {
          Position at = b.Cursor();
          if (at.Line == 0 && at.Col == CharCol(0)) break;
          Position from = at.Col > CharCol(0) ? Position{at.Line, at.Col - 1}
                                              : Position{at.Line - 1, CharCol(static_cast<int>(n.lines[static_cast<std::size_t>(at.Line - 1)].size()))};
          b.Backspace();
          replaceNaive(n, from, at, U"");
        }
      } else {
        Position e = pos();
        if (e.Before(c)) std::swap(c, e);
        std::u32string ins;
        for (int k = static_cast<int>(rng() % 8); k > 0; --k) ins += alphabet[rng() % std::size(alphabet)];
        b.ReplaceRange(c, e, utf8::Encode(ins));
        replaceNaive(n, c, e, ins);
      }
      ++steps;
      ASSERT_EQ(b.Text(), n.text()) << "round " << round << " step " << step;
      ASSERT_EQ(b.LineCount(), static_cast<int>(n.lines.size()));
    }
    const std::string final = b.Text();
    while (b.UndoDepth() > base) ASSERT_TRUE(b.Undo());
    EXPECT_EQ(b.Text(), original) << "round " << round;
    while (b.Redo()) {
    }
    EXPECT_EQ(b.Text(), final) << "round " << round;
  }
}

TEST(Buffer, ChangeLog) {
  Buffer b = withText("a\nb\nc");
  std::uint64_t rev = b.Revision();
  b.SetCursor({1, CharCol(1)});
  b.Insert("x\ny");
  auto ch = b.ChangesSince(rev);
  ASSERT_TRUE(ch.has_value());
  ASSERT_EQ(ch->size(), 1u);
  EXPECT_EQ((*ch)[0].line, 1);
  EXPECT_EQ((*ch)[0].removed, 1);
  EXPECT_EQ((*ch)[0].added, 2);
  for (int i = 0; i < 300; ++i) b.InsertRune(U'z');
  EXPECT_FALSE(b.ChangesSince(rev).has_value());  // too far back: rescan all
  EXPECT_TRUE(b.ChangesSince(b.Revision())->empty());
}

// A mark stays on its text through edits before it, on its line and above.
TEST(Buffer, MarksFollowEditsBeforeThem) {
  struct Case {
    const char* name;
    Position start, end;
    const char* text;
    Position want;
  } cases[] = {
      {"typing before it on its line", {1, CharCol(0)}, {1, CharCol(0)}, "ab", {1, CharCol(6)}},
      {"a line break before it on its line", {1, CharCol(2)}, {1, CharCol(2)}, "\n", {2, CharCol(2)}},
      {"lines put in above", {0, CharCol(0)}, {0, CharCol(0)}, "x\ny\n", {3, CharCol(4)}},
      {"lines taken out above", {0, CharCol(1)}, {1, CharCol(1)}, "", {0, CharCol(4)}},
      {"an edit after it", {1, CharCol(5)}, {2, CharCol(0)}, "zz", {1, CharCol(4)}},
      {"an edit on a later line", {2, CharCol(0)}, {2, CharCol(3)}, "", {1, CharCol(4)}},
      {"its text taken out", {1, CharCol(2)}, {1, CharCol(6)}, "", {1, CharCol(2)}},
      {"its text replaced across lines", {0, CharCol(3)}, {1, CharCol(7)}, "A\nB\nC", {0, CharCol(3)}},
      {"text replaced across lines before it", {0, CharCol(1)}, {1, CharCol(2)}, "A\nB\nC", {2, CharCol(3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b;
    b.SetText("one\ntwo three\nfour");
    auto m = b.Mark({1, CharCol(4)});  // the t of three
    b.ReplaceRange(c.start, c.end, c.text);
    EXPECT_EQ(*m, c.want);
    // Undoing an edit that left the mark's text alone puts the mark back.
    b.Undo();
    if (c.want != c.start) {
      EXPECT_EQ(*m, (Position{1, CharCol(4)}));
    }
  }
  // Nobody holds it: the buffer lets it go.
  Buffer b;
  b.SetText("x");
  std::weak_ptr<Position> gone = b.Mark({0, CharCol(1)});
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace velto::buffer
