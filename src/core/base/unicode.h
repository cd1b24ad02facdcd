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

}  // namespace velto::unicode
