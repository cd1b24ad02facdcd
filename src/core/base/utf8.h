// UTF-8 and UTF-16 conversions over code points. Every invalid byte decodes
// to U+FFFD, one per byte, so no input is ever rejected.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::utf8 {

inline constexpr char32_t Replacement = 0xFFFD;

struct Decoded {
  char32_t rune;
  int size;  // bytes consumed, at least 1 unless the input is empty
};

// IsContinuation reports whether b is a continuation byte (10xxxxxx), one
// that never starts a character: a cut moves past these to stay whole.
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }
inline bool IsContinuation(char b) { return IsContinuation(static_cast<unsigned char>(b)); }

// DecodeRune decodes the first code point of s; an invalid or truncated
// sequence yields {U+FFFD, 1}. Empty input yields {U+FFFD, 0}.
Decoded DecodeRune(std::string_view s);
// FullRune reports whether s begins with a complete sequence (or an invalid one
// that will never become valid), so a stream reader knows whether to wait.
bool FullRune(std::string_view s);
std::u32string Decode(std::string_view s);
void AppendRune(std::string& out, char32_t r);
std::string Encode(std::u32string_view s);
std::string EncodeRune(char32_t r);
// Repair is s with each byte that is not part of a valid character replaced
// by U+FFFD (what Decode would read), the rest as it is.
std::string Repair(std::string_view s);
// ValidString reports whether s is entirely valid UTF-8.
bool ValidString(std::string_view s);
// Prefix is the longest start of s of at most maxBytes bytes that does not
// cut a character in two.
std::string_view Prefix(std::string_view s, std::size_t maxBytes);
// RuneCount counts code points as Decode would.
std::size_t RuneCount(std::string_view s);
// ValidRuneCount counts the characters of text known to be valid UTF-8:
// each byte that does not continue a character starts one. Quicker than
// RuneCount, and the same on valid text.
inline std::size_t ValidRuneCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += !IsContinuation(c);
  return n;
}
// UTF16Len is the number of UTF-16 units of a code point.
inline int UTF16Len(char32_t r) { return r >= 0x10000 && r <= 0x10FFFF ? 2 : 1; }
std::size_t UTF16Length(std::u32string_view s);

}  // namespace velto::utf8
