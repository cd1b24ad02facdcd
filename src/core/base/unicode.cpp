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

namespace {

constexpr char32_t kEllipsis = U'\u2026';

// fitsHead is how many characters of text, from its start, fit in width
// columns, with the marks that follow the last of them.
std::size_t fitsHead(std::u32string_view text, int width) {
  std::size_t n = 0;
  int used = 0;
  Cluster cl;
  while (n < text.size()) {
    Cluster next = cl;
    int w = next.Add(text[n]);
    if (used + w > width) break;
    used += w;
    cl = next;
    ++n;
  }
  // A mark that would be cut from its character goes with it.
  while (n < text.size() && Cluster(cl).Add(text[n]) == 0) ++n;
  return n;
}

// startsCharacter: a combining mark or a selector belongs to the character
// before it, so a tail never starts with one.
bool startsCharacter(char32_t c) { return c < 0x80 || (c != VS16 && CharWidth(c) > 0); }

}  // namespace

std::u32string Fit(std::u32string_view text, int width, Keep keep) {
  if (width <= 0) return {};
  int total = DisplayWidth(text);
  if (total <= width) return std::u32string(text);
  if (keep == Keep::Head) return std::u32string(text.substr(0, fitsHead(text, width - 1))) + kEllipsis;
  // The tail from a character that starts one takes the columns the whole
  // takes after those before it: only a selector depends on what precedes.
  int before = 0;
  Cluster cl;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    if (startsCharacter(text[i]) && total - before <= width - 1) break;
    before += cl.Add(text[i]);
  }
  return kEllipsis + std::u32string(text.substr(i));
}

std::string Fit(std::string_view text, int width, Keep keep) {
  if (DisplayWidth(text) <= width) return std::string(text);
  return utf8::Encode(Fit(utf8::Decode(text), width, keep));
}

std::string Cut(std::string_view text, int width) {
  if (width <= 0) return "";
  Cluster cluster;
  int used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = utf8::DecodeRune(text.substr(i));
    int add = cluster.Add(d.rune);
    if (used + add > width) break;
    used += add;
    i += static_cast<std::size_t>(d.size);
  }
  return std::string(text.substr(0, i));
}

std::string Sanitize(std::string_view s, Policy policy, std::span<std::size_t> offsets) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) break;
    // Kept text keeps what is not UTF-8: only 0xC2 may start a C1 control.
    if (c < 0x80 || (policy == Policy::Kept && c != 0xC2)) {
      ++i;
      continue;
    }
    auto d = utf8::DecodeRune(s.substr(i));
    if (IsControl(d.rune) || (d.rune == utf8::Replacement && d.size == 1 && policy == Policy::Shown)) break;
    i += static_cast<std::size_t>(d.size);
  }
  if (i == s.size()) {
    for (auto& o : offsets) o = std::min(o, s.size());
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size() + 16);
  out.append(s.substr(0, i));
  // Offsets in the part copied as it is stay; the others are placed as
  // the character they fall on is.
  std::size_t next = 0;
  while (next < offsets.size() && offsets[next] < i) ++next;
  auto place = [&] {
    while (next < offsets.size() && offsets[next] <= i) offsets[next++] = out.size();
  };
  // Tab stops count the columns shown, from the line's start.
  int col = policy == Policy::Kept ? DisplayWidth(s.substr(0, i)) : 0;
  Cluster cl;
  while (i < s.size()) {
    place();
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      col += cl.Add(c);
      ++i;
      continue;
    }
    auto d = utf8::DecodeRune(s.substr(i));
    char32_t r = d.rune;
    bool invalid = r == utf8::Replacement && d.size == 1;
    if (policy == Policy::Shown) {
      utf8::AppendRune(out, invalid ? utf8::Replacement : ShownChar(r));
    } else if (r == U'\t') {
      int n = 8 - col % 8;
      out.append(static_cast<std::size_t>(n), ' ');
      col += n;
      cl = Cluster();
    } else if (r < 0x20) {
      utf8::AppendRune(out, 0x2400 + r);
      col += cl.Add(0x2400 + r);
    } else if (r == 0x7F) {
      utf8::AppendRune(out, 0x2421);
      col += cl.Add(0x2421);
    } else if (IsControl(r)) {
      utf8::AppendRune(out, utf8::Replacement);
      col += cl.Add(utf8::Replacement);
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(d.size)));
      col += cl.Add(r);
    }
    i += static_cast<std::size_t>(d.size);
  }
  for (; next < offsets.size(); ++next) offsets[next] = out.size();
  return out;
}

std::string OneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool joining = false;  // after a line break, until the next line's text
  while (!s.empty()) {
    auto d = utf8::DecodeRune(s);
    char32_t r = d.rune;
    if (r == U'\n' || r == U'\r' || r == 0x85 || r == 0x2028 || r == 0x2029) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      joining = true;
    } else if (!(joining && (r == U' ' || r == U'\t'))) {
      if (joining && !out.empty()) out += ' ';
      joining = false;
      if (IsControl(r)) {
        out += ' ';
      } else if (r == utf8::Replacement && d.size == 1) {
        utf8::AppendRune(out, utf8::Replacement);
      } else {
        out.append(s.substr(0, static_cast<std::size_t>(d.size)));
      }
    }
    s.remove_prefix(static_cast<std::size_t>(d.size));
  }
  return out;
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
