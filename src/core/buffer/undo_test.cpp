#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "core/buffer/buffer.h"

namespace velto::buffer {
namespace {

void type(Buffer& b, std::string_view s) {
  for (char c : s) {
    if (c == '\n') {
      b.InsertNewlineAndIndent();
    } else {
      b.InsertRune(static_cast<unsigned char>(c));
    }
  }
}

int steps(Buffer& b, std::size_t base) { return static_cast<int>(b.UndoDepth() - base); }

TEST(Undo, MergingRules) {
  struct Case {
    const char* name;
    std::function<void(Buffer&)> act;
    int steps;
  } cases[] = {
      {"typing a word", [](Buffer& b) { type(b, "hello"); }, 1},
      {"typing, moving, typing", [](Buffer& b) {
         type(b, "ab");
         b.MoveLeft();
         b.MoveRight();
         type(b, "c");
       }, 2},
      {"ab Enter cd", [](Buffer& b) { type(b, "ab\ncd"); }, 3},
      {"paste after typing merges, typing after paste does not", [](Buffer& b) {
         type(b, "ab");
         b.Insert("pasted");
         type(b, "x");
       }, 2},
      {"three backspaces", [](Buffer& b) {
         b.Insert("abc");
         b.SetCursor({0, CharCol(3)});
         b.Backspace();
         b.Backspace();
         b.Backspace();
       }, 2},
      {"three deletes", [](Buffer& b) {
         b.Insert("abc");
         b.SetCursor({0, CharCol(0)});
         b.Delete();
         b.Delete();
         b.Delete();
       }, 4},
      {"typing over a selection", [](Buffer& b) {
         b.Insert("abc");
         b.SelectAll();
         b.InsertRune(U'x');
       }, 3},
  };
  for (const auto& c : cases) {
    Buffer b;
    std::size_t base = b.UndoDepth();
    c.act(b);
    EXPECT_EQ(steps(b, base), c.steps) << c.name;
  }
}

TEST(Undo, TypingRunUndoesAtOnceAndRestoresTheCursor) {
  Buffer b;
  b.Insert("x ");
  b.SetCursor({0, CharCol(2)});
  type(b, "hello");
  ASSERT_TRUE(b.Undo());
  EXPECT_EQ(b.Text(), "x ");
  EXPECT_EQ(b.Cursor(), (Position{0, CharCol(2)}));
  ASSERT_TRUE(b.Redo());
  EXPECT_EQ(b.Text(), "x hello");
  EXPECT_EQ(b.Cursor(), (Position{0, CharCol(7)}));
}

TEST(Undo, BackspaceRunAndLineJoin) {
  Buffer b;
  b.Insert("x\nabc");
  b.SetCursor({1, CharCol(3)});
  b.Backspace();
  b.Backspace();
  b.Backspace();
  b.Backspace();  // joins the lines: a step of its own
  EXPECT_EQ(b.Text(), "x");
  ASSERT_TRUE(b.Undo());
  EXPECT_EQ(b.Text(), "x\n");
  ASSERT_TRUE(b.Undo());
  EXPECT_EQ(b.Text(), "x\nabc");
  EXPECT_EQ(b.Cursor(), (Position{1, CharCol(3)}));
}

TEST(Undo, SelectionTypingTakesTwoUndos) {
  Buffer b;
  b.Insert("abc");
  b.SelectAll();
  b.InsertRune(U'x');
  b.Undo();
  EXPECT_EQ(b.Text(), "");
  b.Undo();
  EXPECT_EQ(b.Text(), "abc");
}

TEST(Undo, LimitRedoAndEmptyHistory) {
  Buffer b;
  std::uint64_t rev = b.Revision();
  EXPECT_FALSE(b.Undo());
  EXPECT_EQ(b.Revision(), rev);
  EXPECT_FALSE(b.Modified());
  for (int i = 0; i < 1001; ++i) b.Insert("\n");  // not typed: one step each
  int undone = 0;
  while (b.Undo()) ++undone;
  EXPECT_EQ(undone, 1000);
  EXPECT_EQ(b.LineCount(), 2);
  EXPECT_TRUE(b.Redo());
  b.Insert("new");
  EXPECT_FALSE(b.Redo());
  EXPECT_TRUE(b.Modified());
}

// The buffer is modified exactly while its text differs from the one last
// loaded or saved, whichever way undo and redo travel.
TEST(Undo, ModifiedFollowsTheSavedText) {
  TempDir tmp;
  Buffer b;
  type(b, "ab");
  ASSERT_TRUE(b.SaveAs(tmp.Join("a.txt")).has_value());
  EXPECT_FALSE(b.Modified());
  type(b, "c");  // merges into the typing step that was saved
  EXPECT_TRUE(b.Modified());
  EXPECT_TRUE(b.Undo());  // takes back "abc" whole: not the saved text
  EXPECT_EQ(b.Text(), "");
  EXPECT_TRUE(b.Modified());
  EXPECT_TRUE(b.Redo());  // "abc" again, still not the saved "ab"
  EXPECT_TRUE(b.Modified());
  b.Insert("!");
  ASSERT_TRUE(b.SaveAs(tmp.Join("a.txt")).has_value());
  b.Insert("?");
  EXPECT_TRUE(b.Modified());
  EXPECT_TRUE(b.Undo());
  EXPECT_FALSE(b.Modified());  // back at the saved "abc!"
  EXPECT_TRUE(b.Undo());
  EXPECT_TRUE(b.Modified());
  EXPECT_TRUE(b.Redo());
  EXPECT_FALSE(b.Modified());
  // A change made after undoing past the save never leads back to it.
  EXPECT_TRUE(b.Undo());
  b.Insert("!");
  EXPECT_EQ(b.Text(), "abc!");
  EXPECT_TRUE(b.Modified());
  // A loaded file: undoing every change returns to it.
  auto l = Buffer::Open(tmp.Join("a.txt"));
  ASSERT_TRUE(l.has_value());
  type(*l, "xy");
  l->Backspace();
  EXPECT_TRUE(l->Modified());
  while (l->Undo()) {
  }
  EXPECT_FALSE(l->Modified());
  // A text whose steps fell off the end of the history can still be the
  // saved one: with the saved step dropped, undoing everything reaches it.
  Buffer d;
  d.Insert("s");
  ASSERT_TRUE(d.SaveAs(tmp.Join("d.txt")).has_value());
  for (std::size_t i = 0; i < Buffer::MaxUndo; ++i) d.Insert("\n");
  while (d.Undo()) {
  }
  EXPECT_EQ(d.Text(), "s");
  EXPECT_FALSE(d.Modified());
}

}  // namespace
}  // namespace velto::buffer

namespace velto::buffer {
namespace {

// Several edits in one replacement: one undo step, whatever their order;
// the cursor keeps to its text.
Position P(int line, int col) { return {line, CharCol(col)}; }

TEST(Undo, SeveralRangesAreOneStepAndTheCursorKeepsItsText) {
  const std::string text = "import a;\nlet value = 1;\nuse(value);\nlast";
  struct {
    const char* what;
    std::vector<std::pair<Range, std::string>> edits;
    Position cursor;
    std::string want;
    Position wantCursor;
  } cases[] = {
      {"a rename in two lines, given last first",
       {{Range{P(2, 4), P(2, 9)}, "total"}, {Range{P(1, 4), P(1, 9)}, "total"}}, P(2, 6), "import a;\nlet total = 1;\nuse(total);\nlast", P(2, 9)},
      {"an import above the cursor, and the word at it",
       {{Range{P(0, 0), P(0, 0)}, "import b;\n"}, {Range{P(3, 0), P(3, 4)}, "lastly"}}, P(3, 4), "import b;\nimport a;\nlet value = 1;\nuse(value);\nlastly", P(4, 6)},
      {"a cursor after the edits on their last line", {{Range{P(2, 0), P(2, 3)}, "f"}}, P(2, 10), "import a;\nlet value = 1;\nf(value);\nlast", P(2, 8)},
      {"a cursor before the edits", {{Range{P(3, 0), P(3, 4)}, "x\ny"}}, P(0, 3), "import a;\nlet value = 1;\nuse(value);\nx\ny", P(0, 3)},
      {"lines taken out above the cursor", {{Range{P(0, 0), P(2, 0)}, ""}}, P(3, 2), "use(value);\nlast", P(1, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer b;
    b.SetText(text);
    b.SetCursor(c.cursor);
    std::size_t depth = b.UndoDepth();
    ASSERT_TRUE(b.ReplaceRanges(c.edits));
    EXPECT_EQ(b.Text(), c.want);
    EXPECT_EQ(b.Cursor(), c.wantCursor);
    EXPECT_EQ(b.UndoDepth(), depth + 1);
    ASSERT_TRUE(b.Undo());
    EXPECT_EQ(b.Text(), text);
  }
  // Overlapping ranges change nothing.
  Buffer b;
  b.SetText(text);
  EXPECT_FALSE(b.ReplaceRanges({{Range{P(1, 0), P(1, 6)}, "x"}, {Range{P(1, 4), P(1, 9)}, "y"}}));
  EXPECT_EQ(b.Text(), text);
}

}  // namespace
}  // namespace velto::buffer
