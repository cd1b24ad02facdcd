// Unicode character classes and simple case mapping (from utf8proc).
#pragma once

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
// controls or tabs specially handle them before asking).
int CharWidth(char32_t r);
// IsVariationSelector: U+FE00..U+FE0F; VS16 (U+FE0F) asks for emoji
// presentation, which terminals draw two columns wide.
inline bool IsVariationSelector(char32_t r) { return r >= 0xFE00 && r <= 0xFE0F; }

}  // namespace velto::unicode
