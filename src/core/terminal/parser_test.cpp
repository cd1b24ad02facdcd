#include "core/terminal/parser.h"

#include "core/base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::terminal {
namespace {

using term::Color;
using term::Style;

std::vector<std::string> rows(const Screen& s) {
  std::vector<std::string> out;
  for (int r = 0; r < s.Height(); ++r) out.push_back(s.RowText(r));
  return out;
}

struct TextCase {
  const char* name;
  int w, h;
  std::string input;
  std::vector<std::string> want;  // every row
  int row, col;                   // cursor
};

class ParserText : public testing::TestWithParam<TextCase> {};

TEST_P(ParserText, ScreenAndCursor) {
  const auto& c = GetParam();
  // Whole, then byte by byte: a sequence split at any byte gives the same screen.
  for (bool split : {false, true}) {
    Screen s(c.w, c.h);
    Parser p(s);
    if (split) {
      for (char b : c.input) p.Write(std::string_view(&b, 1));
    } else {
      p.Write(c.input);
    }
    EXPECT_EQ(rows(s), c.want) << (split ? "byte by byte" : "whole");
    EXPECT_EQ(s.Cursor(), (Cursor{c.row, c.col})) << (split ? "byte by byte" : "whole");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParserText,
    testing::Values(
        TextCase{"Plain", 10, 3, "ab\r\ncd", {"ab", "cd", ""}, 1, 2},
        TextCase{"LineFeedKeepsColumn", 10, 3, "ab\ncd", {"ab", "  cd", ""}, 1, 4},
        TextCase{"ClearScreenSplit", 10, 2, "xyz\x1b[2J", {"", ""}, 0, 3},
        TextCase{"EmptyFirstParamTakesDefault", 10, 3, "\x1b[;5Hx", {"    x", "", ""}, 0, 5},
        TextCase{"CursorPositionClamped", 5, 3, "\x1b[99;99Hx", {"", "", "    x"}, 2, 4},
        TextCase{"CharsetDesignationSwallowed", 10, 1, "\x1b(Bok", {"ok"}, 0, 2},
        TextCase{"CursorRequestNoEffect", 10, 1, "a\x1b[6nb", {"ab"}, 0, 2},
        TextCase{"DeviceAttributesNoEffect", 10, 1, "a\x1b[c\x1b[>cb", {"ab"}, 0, 2},
        TextCase{"InvalidLeadPlusThreeIsOneReplacement", 10, 1, "\xff\x80\x80\x80x", {"\xef\xbf\xbdx"}, 0, 2},
        TextCase{"StrayLeadDoesNotEatNextCharacter", 10, 1, "\xc3" "A\xc3\xa9", {"\xef\xbf\xbd" "A\xc3\xa9"}, 0, 3},
        TextCase{"TruncatedThenValid", 10, 1, "\xe4\xb8\xc3\xa9", {"\xef\xbf\xbd\xc3\xa9"}, 0, 2},
        TextCase{"SurrogateEncodingRejected", 10, 1, "\xed\xa0\x80z", {"\xef\xbf\xbd\xef\xbf\xbdz"}, 0, 3},
        TextCase{"WrapAtLastColumn", 3, 3, "abcd", {"abc", "d", ""}, 1, 1},
        TextCase{"CarriageReturnCancelsWrap", 3, 2, "abc\rX", {"Xbc", ""}, 0, 1},
        TextCase{"CursorMoveCancelsWrap", 3, 2, "abc\x1b[Dx", {"axc", ""}, 0, 2},
        TextCase{"AutoWrapOff", 3, 2, "\x1b[?7labcdef", {"abf", ""}, 0, 2},
        TextCase{"WideCharacters", 6, 1, "a\xe4\xb8\xad\xe6\x96\x87" "b", {"a\xe4\xb8\xad\xe6\x96\x87" "b"}, 0, 5},
        TextCase{"WideAtLastColumnWraps", 4, 2, "abc\xe4\xb8\xad", {"abc", "\xe4\xb8\xad"}, 1, 2},
        TextCase{"WideFillsLastTwoColumns", 4, 2, "ab\xe4\xb8\xad", {"ab\xe4\xb8\xad", ""}, 0, 3},
        TextCase{"OverwriteHalfOfWide", 4, 1, "\xe4\xb8\xad\x1b[2Gx", {" x"}, 0, 2},
        TextCase{"CombiningMarkJoins", 4, 1, "e\xcc\x81x", {"\xc3\xa9x"}, 0, 2},
        TextCase{"EmojiTakesTwo", 6, 1, "\xf0\x9f\x98\x80z", {"\xf0\x9f\x98\x80z"}, 0, 3},
        TextCase{"EraseLineKeepsLeft", 6, 1, "abcdef\x1b[3G\x1b[K", {"ab"}, 0, 2},
        TextCase{"EraseLineLeftInclusive", 6, 1, "abcdef\x1b[3G\x1b[1K", {"   def"}, 0, 2},
        TextCase{"InsertDeleteChars", 6, 1, "abcdef\x1b[2G\x1b[2@\x1b[4G\x1b[P", {"a  cd"}, 0, 3},
        TextCase{"EraseChars", 6, 1, "abcdef\x1b[2G\x1b[3X", {"a   ef"}, 0, 1},
        TextCase{"RepeatLast", 8, 1, "x\x1b[3b", {"xxxx"}, 0, 4},
        TextCase{"TabStops", 20, 1, "a\tb\tc", {"a       b       c"}, 0, 17},
        TextCase{"TabStopsAtLastColumn", 10, 1, "a\t\t\tb", {"a        b"}, 0, 9},
        TextCase{"ControlInsideSequenceActs", 10, 2, "ab\x1b[\r1Cx", {"ax", ""}, 0, 2},
        TextCase{"EscAbandonsSequence", 10, 1, "\x1b[12\x1b[3Gx", {"  x"}, 0, 3},
        TextCase{"CancelAbandonsSequence", 10, 1, "\x1b[5\x18x", {"x"}, 0, 1},
        TextCase{"ScrollRegionLineFeed", 5, 4, "\x1b[2;3r\x1b[1;1H1\r\n2\r\n3\r\n4\r\n5", {"1", "4", "5", ""}, 2, 1},
        TextCase{"ReverseIndexAtTop", 5, 3, "a\r\nb\x1b[H\x1bMz", {"z", "a", "b"}, 0, 1},
        TextCase{"InsertDeleteLines", 5, 4, "1\r\n2\r\n3\r\n4\x1b[2H\x1b[L\x1b[4H\x1b[M", {"1", "", "2", ""}, 3, 0},
        TextCase{"ScrollUpDown", 5, 3, "1\r\n2\r\n3\x1b[S\x1b[2T", {"", "", "2"}, 2, 1},
        TextCase{"IntermediateSequenceIgnored", 10, 1, "ab\x1b[2 qc\x1b[1 @d", {"abcd"}, 0, 4},
        TextCase{"OtherPrivateMarkerIgnored", 10, 1, "a\x1b[>4;1mb\x1b[>1Jc", {"abc"}, 0, 3},
        TextCase{"HugeParameterClamps", 10, 2, "\x1b[99999999999999999999Bx\x1b[4294967296;3Hy", {"", "x y"}, 1, 3},
        TextCase{"NextAndPreviousLine", 10, 3, "ab\x1b[2Ecd\x1b[Fef", {"ab", "ef", "cd"}, 1, 2},
        TextCase{"SaveRestoreCursor", 10, 2, "ab\x1b" "7\r\nxy\x1b" "8z\x1b[s\x1b[2;5H\x1b[uw", {"abzw", "xy"}, 0, 4},
        TextCase{"EndlessStringSwallowed", 5, 1, "\x1b]0;" + std::string(10000, 'q') + "\x07ok", {"ok"}, 0, 2},
        TextCase{"DelIgnored", 5, 1, "a\x7f" "b", {"ab"}, 0, 2},
        TextCase{"EscEscStartsOver", 5, 1, "\x1b\x1b[3Gx", {"  x"}, 0, 3}),
    [](const auto& info) { return info.param.name; });

struct StyleCase {
  const char* name;
  std::string input;
  Style want;
};

class ParserStyle : public testing::TestWithParam<StyleCase> {};

TEST_P(ParserStyle, CurrentStyle) {
  Screen s(10, 2);
  Parser p(s);
  p.Write(GetParam().input);
  EXPECT_EQ(s.Style(), GetParam().want);
}

constexpr Style Plain{};

INSTANTIATE_TEST_SUITE_P(
    Table, ParserStyle,
    testing::Values(
        StyleCase{"Palette256", "\x1b[38;5;196m", Plain.Foreground(Color::Palette(196))},
        StyleCase{"TrueColorBackground", "\x1b[48;2;10;20;30m", Plain.Background(Color::RGB(10, 20, 30))},
        StyleCase{"ShortTrueColorChangesNothing", "\x1b[1m\x1b[38;2;10m\x1b[38;2;10;4m", Plain.With(term::AttrBold)},
        StyleCase{"ShortPaletteSkipsRest", "\x1b[38;5m", Plain},
        StyleCase{"UnknownExtendedKindSkipsOne", "\x1b[38;7;1m", Plain.With(term::AttrBold)},
        StyleCase{"BoldOffKeepsColour", "\x1b[1;31m\x1b[22m", Plain.Foreground(Color::Palette(1))},
        StyleCase{"BrightColours", "\x1b[91;102m", Plain.Foreground(Color::Palette(9)).Background(Color::Palette(10))},
        StyleCase{"NoParamResets", "\x1b[1;4;7m\x1b[m", Plain},
        StyleCase{"ZeroResets", "\x1b[1;32;0;3m", Plain.With(term::AttrItalic)},
        StyleCase{"AttributesOnOff", "\x1b[1;2;3;4;5;7;9m\x1b[23;24;25;27;29m", Plain.With(term::AttrBold | term::AttrDim)},
        StyleCase{"ColonTrueColor", "\x1b[38:2::1:2:3m", Plain.Foreground(Color::RGB(1, 2, 3))},
        StyleCase{"ColonTrueColorNoSpace", "\x1b[48:2:1:2:3m", Plain.Background(Color::RGB(1, 2, 3))},
        StyleCase{"ColonPalette", "\x1b[38:5:100;1m", Plain.Foreground(Color::Palette(100)).With(term::AttrBold)},
        StyleCase{"CurlyUnderline", "\x1b[4:3m", Plain.With(term::AttrUnderline)},
        StyleCase{"ColonTrueColorWithSpace", "\x1b[38:2:0:1:2:3m", Plain.Foreground(Color::RGB(1, 2, 3))},
        StyleCase{"ColonShortTakesOnlyItsOwn", "\x1b[38:2:1:2;1m", Plain.With(term::AttrBold)},
        StyleCase{"ColoursThenMoreCodes", "\x1b[38;5;9;48;2;1;2;3;1m",
                  Plain.Foreground(Color::Palette(9)).Background(Color::RGB(1, 2, 3)).With(term::AttrBold)},
        StyleCase{"MixedForms", "\x1b[38:5:9;48;5;10m",
                  Plain.Foreground(Color::Palette(9)).Background(Color::Palette(10))},
        // The underline's colour is not kept, but its numbers are not codes.
        StyleCase{"UnderlineColourPalette", "\x1b[58;5;9;1m", Plain.With(term::AttrBold)},
        StyleCase{"UnderlineColourTrueColor", "\x1b[58;2;1;2;3m", Plain},
        StyleCase{"UnderlineColourColon", "\x1b[58:2::1:2:3;3m", Plain.With(term::AttrItalic)},
        StyleCase{"UnderlineColourKeepsColours", "\x1b[31m\x1b[58;5;4m", Plain.Foreground(Color::Palette(1))},
        StyleCase{"PaletteModulo", "\x1b[38;5;300m", Plain.Foreground(Color::Palette(44))},
        StyleCase{"DefaultColours", "\x1b[31;41m\x1b[39;49m", Plain},
        StyleCase{"SavedWithCursor", "\x1b[31m\x1b" "7\x1b[0m\x1b" "8", Plain.Foreground(Color::Palette(1))}),
    [](const auto& info) { return info.param.name; });

TEST(Parser, CellsTakeTheStyleTheyWereWrittenIn) {
  Screen s(10, 2);
  Parser p(s);
  p.Write("\x1b[31ma\x1b[44mb\x1b[0mc\x1b[42m\x1b[K");
  const Line& l = s.Line(0);
  EXPECT_EQ(l[0].Style(), Plain.Foreground(Color::Palette(1)));
  EXPECT_EQ(l[1].Style(), Plain.Foreground(Color::Palette(1)).Background(Color::Palette(4)));
  EXPECT_EQ(l[2].Style(), Plain);
  // Erased cells take the current background.
  EXPECT_EQ(l[5].Style(), Plain.Background(Color::Palette(2)));
  EXPECT_EQ(s.Line(1)[0].Style(), Plain);
}

TEST(Parser, Titles) {
  struct Case {
    std::string input;
    std::string want;
  };
  std::string longTitle(5000, 't');
  for (const auto& c : std::vector<Case>{
           {"\x1b]0;build\x07", "build"},
           {"\x1b]2;build\x1b\\", "build"},
           {"\x1b]1;x\x07", ""},
           {"\x1b]0;a\x1b[2Jb", ""},  // unterminated: abandoned, ESC [ starts a sequence
           {"\x1b]0;" + longTitle + "\x07", ""},
           {"\x1b]2;a\x01\x1b" "b\x07", ""},
           {"\x1b]2;a\x01\x7f" "b\xc2\x9b" "c\x07", "abc"},  // controls stripped
           {"\x1b]2;" + std::string(300, 'x') + "\x07", std::string(Parser::MaxTitle, 'x')},
           {"\x1b]0;old\x07\x1b]0;\x07", ""},
           {"\x1b]52;c;aGVsbG8=\x07", ""},  // a clipboard string is no title
           // Only OSC strings carry titles; the other strings are swallowed.
           {"\x1bP2;dcstitle\x1b\\", ""},
           {"\x1bX0;sostitle\x07", ""},
           {"\x1b^0;pmtitle\x1b\\", ""},
           {"\x1b_2;apctitle\x07", ""},
           {"\x1b]2;kept\x07\x1bP2;dcstitle\x1b\\\x1b_0;apc\x07", "kept"},
       }) {
    Screen s(10, 2);
    Parser p(s);
    p.Write(c.input);
    EXPECT_EQ(p.Title(), c.want) << testing::PrintToString(c.input);
    EXPECT_EQ(s.RowText(0).find("aGVs"), std::string::npos);
    EXPECT_EQ(s.RowText(0).find("title"), std::string::npos);
  }
}

// A child sets the clipboard with OSC 52; what it asks of the clipboard is
// never answered, and nothing of it reaches the screen.
TEST(Parser, ClipboardStrings) {
  struct Case {
    std::string input;
    std::optional<std::string> want;
  };
  std::string big(600000, 'x');
  for (const auto& c : std::vector<Case>{
           {"\x1b]52;c;aGVsbG8=\x07", "hello"},
           {"\x1b]52;;aMOpIOS4rQ==\x1b\\", "h\xc3\xa9 \xe4\xb8\xad"},
           {"\x1b]52;c;?\x07", std::nullopt},
           {"\x1b]52;c;\x07", std::nullopt},
           {"\x1b]52;c;not base64!\x07", std::nullopt},
           {"\x1b]52;c\x07", std::nullopt},
           {"\x1b]52;c;aGVsbG8=", std::nullopt},  // not ended
           // Longer than a title may be, up to the bound.
           {"\x1b]52;c;" + Base64Encode(big) + "\x07", big},
           {"\x1b]52;c;" + Base64Encode(big + big) + "\x07", std::nullopt},
       }) {
    Screen s(10, 2);
    Parser p(s);
    p.Write(c.input);
    EXPECT_EQ(p.TakeClipboard(), c.want) << testing::PrintToString(c.input.substr(0, 40));
    EXPECT_EQ(p.TakeClipboard(), std::nullopt);
    EXPECT_EQ(s.RowText(0), "");
    // The parser is back on the ground.
    p.Write("ok");
    EXPECT_EQ(s.RowText(0), c.input.back() == '\x07' || c.input.back() == '\\' ? "ok" : "");
  }
}

TEST(Parser, UnterminatedStringThenSequenceRuns) {
  Screen s(10, 2);
  Parser p(s);
  p.Write("abc\x1b]0;t\x1b[2J");
  EXPECT_EQ(s.RowText(0), "");
}

TEST(Parser, ResetKeepsTitle) {
  Screen s(10, 2);
  Parser p(s);
  p.Write("\x1b]0;keep\x07xy\x1b[31m\x1b" "c");
  EXPECT_EQ(p.Title(), "keep");
  EXPECT_EQ(s.RowText(0), "");
  EXPECT_EQ(s.Style(), Plain);
}

TEST(Parser, Bell) {
  Screen s(10, 2);
  Parser p(s);
  EXPECT_FALSE(p.TakeBell());
  p.Write("a\x07");
  EXPECT_TRUE(p.TakeBell());
  EXPECT_FALSE(p.TakeBell());
}

TEST(Parser, Modes) {
  Screen s(10, 3);
  Parser p(s);
  p.Write("\x1b[?1h\x1b[?25l\x1b[?2004h");
  EXPECT_TRUE(s.ApplicationCursor());
  EXPECT_FALSE(s.CursorVisible());
  EXPECT_TRUE(s.BracketedPaste());
  p.Write("\x1b[?1;2004l\x1b[?25h");
  EXPECT_FALSE(s.ApplicationCursor());
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_FALSE(s.BracketedPaste());
  p.Write("main\x1b[?1049hALT\x1b[?1049l");
  EXPECT_FALSE(s.Alternate());
  EXPECT_EQ(s.RowText(0), "main");
  EXPECT_EQ(s.Cursor(), (Cursor{0, 4}));
  p.Write("\x1b[?1047h");
  EXPECT_TRUE(s.Alternate());
  p.Write("\x1b[?47l");
  EXPECT_FALSE(s.Alternate());
  // Mouse reports: the last mode asked for; resetting another leaves it.
  using M = Screen::Mouse;
  EXPECT_EQ(s.MouseReports(), M::Off);
  p.Write("\x1b[?1000h\x1b[?1006h");
  EXPECT_EQ(s.MouseReports(), M::Buttons);
  EXPECT_TRUE(s.SGRMouse());
  p.Write("\x1b[?1002h\x1b[?1000l");
  EXPECT_EQ(s.MouseReports(), M::Drags);
  p.Write("\x1b[?1003h");
  EXPECT_EQ(s.MouseReports(), M::Motion);
  p.Write("\x1b[?1003;1006l");
  EXPECT_EQ(s.MouseReports(), M::Off);
  EXPECT_FALSE(s.SGRMouse());
  p.Write("\x1b[?1000h\x1b" "c");
  EXPECT_EQ(s.MouseReports(), M::Off);
}

TEST(Parser, ScrollRegionRequests) {
  struct Case {
    std::string seq;
    int top, bottom;
    Cursor cursor;
  };
  for (const auto& c : std::vector<Case>{
           {"\x1b[2;4r", 1, 3, {0, 0}},
           {"\x1b[r", 0, 9, {0, 0}},
           {"\x1b[5;5r", 4, 9, {0, 0}},   // bottom not below top: to the last row
           {"\x1b[6;2r", 5, 9, {0, 0}},   // bottom not below top: to the last row
           {"\x1b[3;99r", 2, 9, {0, 0}},
           {"\x1b[10;10r", 0, 9, {2, 3}},
       }) {
    Screen s(10, 10);
    Parser p(s);
    p.Write("\x1b[3;4H");
    p.Write(c.seq);
    EXPECT_EQ(s.ScrollTop(), c.top) << testing::PrintToString(c.seq);
    EXPECT_EQ(s.ScrollBottom(), c.bottom) << testing::PrintToString(c.seq);
    EXPECT_EQ(s.Cursor(), c.cursor) << testing::PrintToString(c.seq);
  }
}

TEST(Parser, ManyParametersDoNotOverflow) {
  Screen s(10, 2);
  Parser p(s);
  std::string seq = "\x1b[";
  for (int i = 0; i < 100; ++i) seq += "1;";
  seq += "31m";  // the 33rd separator onwards is ignored: "1" digits run into the last parameter
  p.Write(seq + "x");
  EXPECT_EQ(s.RowText(0), "x");
  EXPECT_TRUE(s.Style().attrs & term::AttrBold);
}

}  // namespace
}  // namespace velto::terminal
