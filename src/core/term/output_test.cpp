#include "core/term/output.h"

#include <gtest/gtest.h>

#include <functional>

namespace velto::term {
namespace {

const Style kPlain{Color::Palette(7), Color::Palette(4), AttrNone};

struct Fixture {
  CellGrid front, back;
  FrameEncoder enc{ColorDepth::TrueColor};
  CursorState cursor;
  Fixture(int w, int h) { back.Resize(w, h); }
  std::string frame(bool full = false) {
    std::string out;
    enc.Encode(out, front, back, cursor, full);
    return out;
  }
};

TEST(FrameEncoder, UnchangedFrameSendsNothing) {
  Fixture f(10, 3);
  f.back.Fill(Cell{U'x', kPlain});
  std::string first = f.frame();
  EXPECT_NE(first.find("xxxxxxxxxx"), std::string::npos);
  EXPECT_EQ(f.frame(), "");
}

TEST(FrameEncoder, OneCellChangeIsSmall) {
  Fixture f(200, 60);
  Style rich{Color::RGB(0x123456), Color::RGB(0xabcdef), AttrBold | AttrUnderline};
  f.back.Fill(Cell{U' ', rich});
  f.frame();
  f.back.Set(150, 45, U'\u2593', rich.Foreground(Color::RGB(0xfedcba)));
  std::string out = f.frame();
  EXPECT_LT(out.size(), 64u) << out;
  EXPECT_NE(out.find("\x1b[46;151H"), std::string::npos);
  EXPECT_NE(out.find("38;2;254;220;186"), std::string::npos);
}

TEST(FrameEncoder, ControlCharactersAreNeverSentRaw) {
  Fixture f(6, 1);
  f.frame();  // cursor and colour set-up goes out with the first frame
  const char32_t bad[] = {0x1b, 0x07, 0x7f, 0x9b, 0x0d, 0xD800};
  for (int x = 0; x < 6; ++x) f.back.Set(x, 0, bad[x], kPlain);
  std::string out = f.frame();
  for (char c : std::string("\x07\x7f\r")) EXPECT_EQ(out.find(c), std::string::npos) << int(c);
  EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
  // Every ESC that goes out starts one of our own CSI sequences.
  for (std::size_t p = 0; (p = out.find('\x1b', p)) != std::string::npos; ++p) EXPECT_EQ(out[p + 1], '[');
  std::size_t n = 0;
  for (std::size_t p = 0; (p = out.find("\xef\xbf\xbd", p)) != std::string::npos; p += 3) ++n;
  EXPECT_EQ(n, 6u);
}

// A wide character goes out once, with its mark, and the cell after its
// tail is placed explicitly; a change to either half resends it.
TEST(FrameEncoder, WideCharactersGoOutOnce) {
  Fixture f(6, 1);
  f.frame();
  f.back.Set(0, 0, U'中', kPlain);
  f.back.Set(2, 0, U'x', kPlain);
  f.back.Set(3, 0, U'e', kPlain);
  f.back.Combine(3, 0, U'\u0301');
  f.back.Set(4, 0, U'y', kPlain);
  std::string out = f.frame();
  EXPECT_NE(out.find("m\xe4\xb8\xad\x1b[1;3Hxe\xcc\x81\x1b[1;5Hy"), std::string::npos) << out;
  EXPECT_EQ(f.frame(), "");
  f.back.Set(1, 0, WideTail, kPlain.With(AttrBold));  // the right half's style changes
  out = f.frame();
  EXPECT_NE(out.find("\xe4\xb8\xad"), std::string::npos) << out;
  EXPECT_EQ(f.frame(), "");
}

TEST(FrameEncoder, ColourDepths) {
  struct Case {
    ColorDepth depth;
    Color fg;
    const char* want;
  } cases[] = {
      {ColorDepth::TrueColor, Color::RGB(0x00005f), "\x1b[38;2;0;0;95m"},
      {ColorDepth::C256, Color::RGB(0x00005f), "\x1b[38;5;17m"},
      {ColorDepth::C16, Color::RGB(0x000070), "\x1b[34m"},
      {ColorDepth::C256, Color::Palette(9), "\x1b[91m"},
      {ColorDepth::C16, Color::Palette(196), "\x1b[91m"},
  };
  for (const auto& c : cases) {
    CellGrid front, back;
    back.Resize(1, 1);
    back.Set(0, 0, U'a', Style{c.fg, Color(), AttrNone});
    FrameEncoder enc(c.depth);
    std::string out;
    enc.Encode(out, front, back, CursorState{}, false);
    EXPECT_NE(out.find(std::string(c.want) + "a"), std::string::npos) << out;
  }
  EXPECT_EQ(DepthFromEnv("xterm-256color", ""), ColorDepth::C256);
  EXPECT_EQ(DepthFromEnv("screen", "truecolor"), ColorDepth::TrueColor);
  EXPECT_EQ(DepthFromEnv("linux", ""), ColorDepth::C16);
}

TEST(FrameEncoder, CursorShapeColourAndVisibility) {
  Fixture f(10, 2);
  f.cursor = CursorState{true, 3, 1, CursorShape::SteadyBlock, Color::Palette(14)};
  std::string out = f.frame();
  EXPECT_NE(out.find("\x1b[2 q"), std::string::npos);
  EXPECT_NE(out.find("\x1b]12;#00ffff\x07"), std::string::npos);
  EXPECT_NE(out.find("\x1b[2;4H"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
  EXPECT_EQ(f.frame(), "");
  f.cursor.visible = false;
  EXPECT_EQ(f.frame(), "\x1b[?25l");
}

// The cursor is hidden while a long frame is drawn, so that it does not
// flicker over the cells; a short frame arrives whole and leaves it shown.
TEST(FrameEncoder, CursorHiddenOnlyWhileALongFrameIsDrawn) {
  Fixture f(200, 3);
  f.cursor = CursorState{true, 3, 1, CursorShape::Default, Color()};
  f.frame();
  f.back.Set(100, 1, U'x', kPlain);
  std::string out = f.frame();
  EXPECT_EQ(out.find("\x1b[?25"), std::string::npos) << out;
  for (int x = 0; x < 200; ++x) f.back.Set(x, 0, U'a' + x % 26, x % 2 ? kPlain : kPlain.With(AttrBold));
  out = f.frame();
  EXPECT_EQ(out.rfind("\x1b[?25l", 0), 0u);
  EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h");
  // A short frame that hides the cursor for good.
  f.back.Set(100, 1, U'y', kPlain);
  f.cursor.visible = false;
  out = f.frame();
  EXPECT_NE(out.find("\x1b[?25l"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos) << out;
  f.back.Set(100, 1, U'z', kPlain);
  EXPECT_EQ(f.frame().find("\x1b[?25"), std::string::npos);
}

// A row is dirty once any way of writing touched it, and only then: the
// encoder compares only dirty rows, sends what differs, and leaves them clean.
TEST(FrameEncoder, OnlyRowsWrittenAreCompared) {
  const Style bold = kPlain.With(AttrBold);
  struct Case {
    const char* name;
    std::function<void(CellGrid&)> write;
    bool changed;  // the row's cells differ from the last frame
  } cases[] = {
      {"same narrow character again", [](CellGrid& g) { g.Set(2, 1, U'x', kPlain); }, false},
      {"same fill again", [](CellGrid& g) { g.FillRect(0, 1, 8, 1, U'x', kPlain); }, false},
      {"another character", [](CellGrid& g) { g.Set(2, 1, U'y', kPlain); }, true},
      {"another style", [bold](CellGrid& g) { g.Set(2, 1, U'x', bold); }, true},
      {"a fill that changes its last cell", [](CellGrid& g) { g.FillRect(0, 1, 7, 1, U'x', kPlain); g.FillRect(7, 1, 1, 1, U'y', kPlain); }, true},
      {"a wide character", [](CellGrid& g) { g.Set(2, 1, U'中', kPlain); }, true},
      {"a combining mark", [](CellGrid& g) { g.Combine(2, 1, U'\u0301'); }, true},
      {"a frame character", [](CellGrid& g) { g.Set(2, 1, U'\u2551', kPlain); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(8, 3);
    f.back.Fill(Cell{U'x', kPlain});
    f.frame();
    for (int y = 0; y < 3; ++y) EXPECT_FALSE(f.back.Dirty(y));
    c.write(f.back);
    EXPECT_TRUE(f.back.Dirty(1));
    EXPECT_FALSE(f.back.Dirty(0));
    EXPECT_FALSE(f.back.Dirty(2));
    EXPECT_EQ(f.frame().empty(), !c.changed);
    EXPECT_FALSE(f.back.Dirty(1));
  }
  // A row changed behind the grid's back is not looked at until marked.
  Fixture f(8, 2);
  f.back.Fill(Cell{U'x', kPlain});
  f.frame();
  f.back.At(3, 0).ch = U'z';
  EXPECT_EQ(f.frame(), "");
  f.back.MarkDirty(0);
  EXPECT_NE(f.frame().find('z'), std::string::npos);
}

}  // namespace
}  // namespace velto::term
