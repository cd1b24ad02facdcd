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
