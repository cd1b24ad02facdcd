#include "core/base/utf8.h"

namespace velto::utf8 {

Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {Replacement, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int need;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {Replacement, 1};
  }
  if (s.size() < static_cast<std::size_t>(need) + 1) return {Replacement, 1};
  for (int i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return {Replacement, 1};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {Replacement, 1};
  return {r, need + 1};
}

bool FullRune(std::string_view s) {
  if (s.empty()) return false;
  auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t need = b0 < 0xC2 ? 0 : b0 <= 0xDF ? 1 : b0 <= 0xEF ? 2 : b0 <= 0xF4 ? 3 : 0;
  if (s.size() > need) return true;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (!IsContinuation(s[i])) return true;  // already invalid
  }
  return false;
}

std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    Decoded d = DecodeRune(s.substr(i));
    out.push_back(d.rune);
    i += static_cast<std::size_t>(d.size);
  }
  return out;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    // Recurses once only: U+FFFD takes the three-byte branch.
    AppendRune(out, Replacement);
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t r : s) AppendRune(out, r);
  return out;
}

std::string EncodeRune(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

std::string_view Prefix(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t n = maxBytes;
  // Back to the start of the character that the cut would split (at most
  // three continuation bytes).
  for (int k = 0; k < 3 && n > 0 && IsContinuation(s[n]); ++k) --n;
  return s.substr(0, n);
}

std::string Repair(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.substr(i, j - i));
    if (j == s.size()) break;
    Decoded d = DecodeRune(s.substr(j));
    if (d.rune == Replacement && d.size == 1) {
      AppendRune(out, Replacement);
    } else {
      out.append(s.substr(j, static_cast<std::size_t>(d.size)));
    }
    i = j + static_cast<std::size_t>(d.size);
  }
  return out;
}

bool ValidString(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeRune(s.substr(i));
    // The size separates an error from a genuine U+FFFD, which takes three bytes.
    if (d.rune == Replacement && d.size == 1) return false;
    i += static_cast<std::size_t>(d.size);
  }
  return true;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += static_cast<std::size_t>(DecodeRune(s.substr(i)).size);
    }
    ++n;
  }
  return n;
}

std::size_t UTF16Length(std::u32string_view s) {
  std::size_t n = 0;
  for (char32_t r : s) n += static_cast<std::size_t>(UTF16Len(r));
  return n;
}

}  // namespace velto::utf8
