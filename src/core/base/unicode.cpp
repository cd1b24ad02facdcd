/*
 * Answers questions of character class, case and column width through utf8proc, deciding ASCII
 * directly in most class and case functions. Widths below WidthTableSize are computed once during
 * static initialization and kept in a table. The functions that measure or cut text feed it in
 * order through a Cluster, because what a selector adds depends on the character before it.
 */
#include "core/base/unicode.h"

#include <utf8proc.h>

#include <algorithm>

#include "core/base/utf8.h"

namespace velto::unicode {

static utf8proc_category_t category(char32_t r) {
  // Values past the last code point count as unassigned, so they are neither letters nor
  // printable.
  if (r > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  auto c = category(r);
  // The range test relies on utf8proc numbering its letter categories consecutively, from LU to
  // LO.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return category(r) == UTF8PROC_CATEGORY_ND;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case 0x85: case 0xA0:
      return true;
    default:
      break;
  }
  // The switch has already settled everything below 0x100.
  if (r < 0x100) return false;
  auto c = category(r);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (category(r)) {
    case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS: case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r > 0x10FFFF) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  if (r > 0x10FFFF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

int charWidthSlow(char32_t r) {
  if (r > 0x10FFFF) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 1 : w;
}

// Static storage starts as zeros, so a CharWidth call from another static initializer finds 0 and
// takes the slow path instead of reading a wrong width.
signed char widthTable[WidthTableSize];

namespace {

// Fills the table once, before main; until then CharWidth asks utf8proc.
[[maybe_unused]] const bool widthTableFilled = [] {
  for (char32_t r = 0; r < WidthTableSize; ++r) widthTable[r] = static_cast<signed char>(charWidthSlow(r) + 1);
  return true;
}();

}  // namespace

int DisplayWidth(std::u32string_view text) {
  int w = 0;
  Cluster cl;
  for (char32_t c : text) w += cl.Add(c);
  return w;
}

DisplayCol ColumnOf(std::u32string_view text, CharCol i) {
  // An index outside the text is clamped to its nearest end.
  auto n = static_cast<std::size_t>(std::clamp(i.value, 0, static_cast<int>(text.size())));
  return DisplayCol(DisplayWidth(text.substr(0, n)));
}

CharCol CharAt(std::u32string_view text, DisplayCol col) {
  int x = 0;
  Cluster cl;
  std::size_t base = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int w = cl.Add(text[i]);
    if (w == 0) continue;
    // A widening VS16 is the right half of the character before it.
    bool widens = text[i] == VS16;
    // For a heart with VS16, column 1 is reached at the selector, but base still holds index 0, so
    // the heart itself is returned.
    if (x + w > col.value) return CharCol(static_cast<int>(widens ? base : i));
    if (!widens) base = i;
    x += w;
  }
  return CharCol(static_cast<int>(text.size()));
}

std::u32string FitWidth(std::u32string_view text, int width) {
  if (width <= 0) return {};
  if (DisplayWidth(text) <= width) return std::u32string(text);
  std::size_t n = 0;
  int used = 0;
  Cluster cl;
  while (n < text.size()) {
    // The character is tried on a copy, so that when it does not fit, cl still describes the last
    // one kept, which the loop for trailing marks needs.
    Cluster next = cl;
    int w = next.Add(text[n]);
    // One column is reserved for the ellipsis: three wide characters at width 5 may use four, so
    // two are kept.
    if (used + w > width - 1) break;
    used += w;
    cl = next;
    ++n;
  }
  // A mark that would be cut from its character goes with it.
  while (n < text.size() && Cluster(cl).Add(text[n]) == 0) ++n;
  return std::u32string(text.substr(0, n)) + U"\u2026";
}

int DisplayWidth(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return static_cast<int>(i);  // ASCII: one column each
  if (i > 0) --i;  // the last ASCII character may take a selector after it
  // For "a1" followed by VS16, i drops from 2 to 1: one column for the 'a' plus two for the
  // widened '1' gives 3.
  return static_cast<int>(i) + DisplayWidth(utf8::Decode(s.substr(i)));
}

}  // namespace velto::unicode
