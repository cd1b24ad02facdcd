// Unicode character classes and simple case mapping (from utf8proc), and
// text for the screen: its width in columns, cut or fitted to a width, made
// one line, and cleaned of what a terminal would act on.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/base/units.h"

namespace velto::unicode {

bool IsLetter(char32_t r);  // categories L*
bool IsDigit(char32_t r);   // category Nd
bool IsSpace(char32_t r);   // white space as the usual libraries define it
// IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);
// IsControl: C0, DEL and C1 control characters.
inline bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }
char32_t ToLower(char32_t r);  // one-to-one mapping
char32_t ToUpper(char32_t r);
// CharWidth is the number of terminal columns r takes: 2 for East Asian wide
// characters and emoji, 0 for combining marks and zero-width characters, 1
// otherwise (ASCII, controls included, takes the fast path: callers that show
// controls or tabs specially handle them before asking). Characters below
// U+3000 (box drawing, blocks and the scripts most text uses) come from a
// table filled when the program loads; the rest ask utf8proc.
inline constexpr char32_t WidthTableSize = 0x3000;
// widthTable holds width + 1, or 0 while it is not filled yet.
extern signed char widthTable[WidthTableSize];
int charWidthSlow(char32_t r);
inline int CharWidth(char32_t r) {
  if (r < 0x80) return 1;
  if (r < WidthTableSize && widthTable[r] != 0) return widthTable[r] - 1;
  return charWidthSlow(r);
}
// IsVariationSelector: U+FE00..U+FE0F; VS16 (U+FE0F) asks for emoji
// presentation, which terminals draw two columns wide.
inline bool IsVariationSelector(char32_t r) { return r >= 0xFE00 && r <= 0xFE0F; }
inline constexpr char32_t VS16 = 0xFE0F;
// ClusterWidth is the columns a character takes with the combining mark
// after it (0 for none): a VS16 makes a one-column character two wide.
inline int ClusterWidth(char32_t base, char32_t mark) {
  int w = base < 0x80 ? 1 : CharWidth(base);
  return w == 1 && mark == VS16 ? 2 : w;
}
// Cluster walks a line's characters and says how many columns each adds:
// its own width, except that a VS16 widens the one-column character before
// it to two (and adds nothing after any other). Combining marks add nothing
// and leave Width as it is, so Width is always the width of the character
// that marks join.
struct Cluster {
  int Width = 0;  // the columns the current character takes; 0 before any
  int Add(char32_t c) {
    if (c < 0x80) {
      Width = 1;
      return 1;
    }
    if (c == VS16) {
      if (Width != 1) return 0;
      Width = 2;
      return 1;
    }
    int w = CharWidth(c);
    if (w > 0) Width = w;
    return w;
  }
};
// DisplayWidth is the columns text takes (tabs and controls as one column).
int DisplayWidth(std::u32string_view text);
int DisplayWidth(std::string_view utf8);
// ColumnOf is where the character at index i of text starts on screen.
DisplayCol ColumnOf(std::u32string_view text, CharCol i);
// CharAt is the index of the character that covers display column col (a
// wide character covers two), or text's length past its end.
CharCol CharAt(std::u32string_view text, DisplayCol col);
// Cut is the start of text (UTF-8) that fits in width columns; a character
// keeps its marks. Nothing marks the cut.
std::string Cut(std::string_view text, int width);
// Keep says which end of a text Fit keeps: its head (the cut is at the end)
// or its tail (a path, whose last parts say most).
enum class Keep { Head, Tail };
// Fit is text in at most width columns: as it is when it fits, else cut
// with "…" in place of what went. A character keeps its marks.
std::u32string Fit(std::u32string_view text, int width, Keep keep = Keep::Head);
std::string Fit(std::string_view text, int width, Keep keep = Keep::Head);

// Policy is what text from outside is kept for, which decides how Sanitize
// shows the characters a terminal would act on.
enum class Policy {
  // Shown: a title, a label, a line of a dialog, only looked at. Each
  // control character (C0, DEL, C1) becomes U+FFFD and a tab one space;
  // bytes that are not UTF-8 become U+FFFD.
  Shown,
  // Kept: lines of output the user reads back and copies. C0 controls and
  // DEL become their control pictures (U+2400…U+2421), so an escape sequence
  // reads as what it was; tabs become spaces to the next multiple of 8
  // columns; C1 controls become U+FFFD; other bytes stay as they came (they
  // are drawn as U+FFFD).
  Kept,
};
// Sanitize is text (UTF-8) with nothing left in it that a terminal would act
// on. Text that needs nothing is returned as it is, at the cost of a scan.
// Offsets, byte offsets into text at characters' starts in ascending
// order, each become that character's offset in the result (past the end,
// the result's size): a part of the text, a match say, is found in what is
// shown without a second pass.
std::string Sanitize(std::string_view text, Policy policy, std::span<std::size_t> offsets = {});
// ShownChar is one character as Sanitize shows it under Policy::Shown.
inline char32_t ShownChar(char32_t c) {
  if (c == U'\t') return U' ';
  return IsControl(c) ? U'\uFFFD' : c;
}
// OneLine is text (UTF-8) as one line: a line break and the blanks around
// it become one space, every other control character a space, bytes that
// are not UTF-8 U+FFFD. Spacing inside a line stays (labels line up with it);
// breaks at either end go.
std::string OneLine(std::string_view text);

}  // namespace velto::unicode
