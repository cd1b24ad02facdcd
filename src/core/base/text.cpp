#include "core/base/text.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto {

namespace {

// appendEscaped writes s with every character that a terminal would act on
// (and every invalid byte) as an escape; quoted, also '"' and '\\'.
void appendEscaped(std::string& out, std::string_view s, bool quoted) {
  std::size_t i = 0;
  while (i < s.size()) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    // A bad byte decodes to Replacement, and so does a genuine U+FFFD; comparing the three bytes
    // keeps the genuine one from being escaped. Only one byte is consumed, so a truncated \xe2\x82
    // comes out as two escapes.
    if (d.rune == utf8::Replacement && d.size == 1 &&
        !(s.size() - i >= 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    char32_t r = d.rune;
    i += static_cast<std::size_t>(d.size);
    switch (r) {
      case '"':
      case '\\':
        if (quoted) out += '\\';
        out += static_cast<char>(r);
        continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (unicode::IsPrint(r)) {
      utf8::AppendRune(out, r);
    } else if (r < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  appendEscaped(out, s, true);
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  appendEscaped(out, s, false);
  return out;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1, lo = hi < 0 ? -1 : hexValue(s[i + 2]);
    if (lo < 0) return Fail(Errorf("invalid URL escape {}", Quote(s.substr(i, 3))));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string PadRight(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t n = utf8::RuneCount(s);
  // The test also keeps the unsigned subtraction from wrapping when s is already longer than
  // width.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = s.find(sep, pos);
    out.emplace_back(s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) return out;
    pos = at + 1;
  }
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z fold, so bytes of non-ASCII characters must match exactly.
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// fitCount is how many of text's characters fill at most width columns,
// never parting a character from the marks after it or from a selector that
// widens it. The first character goes whole even when it alone is wider.
std::size_t fitCount(std::u32string_view text, int width) {
  unicode::Cluster cl;
  int cols = 0;
  std::size_t start = 0;  // where the character that marks join starts
  for (std::size_t i = 0; i < text.size(); ++i) {
    int w = cl.Add(text[i]);
    if (w == 0) continue;
    bool widens = text[i] == unicode::VS16;  // the right half of the character before it
    if (cols + w > width) {
      // A selector that overflows takes its character along to the next line: "ab", a heart and
      // VS16 at width 3 fill three columns before the selector needs a fourth, so end is 2, the
      // heart's index. An end of 0 means that the first character alone is too wide; the loop then
      // goes on to collect its marks.
      std::size_t end = widens ? start : i;
      if (end > 0) return end;
    }
    if (!widens) start = i;
    cols += w;
  }
  return text.size();
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> WrapSpans(std::string_view s, int width) {
  width = std::max(width, 1);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::u32string chars;
  std::vector<std::size_t> at;  // where each character starts in s, and the line's end
  for (std::size_t start = 0;;) {
    std::size_t nl = s.find('\n', start);
    std::string_view para = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    chars.clear();
    at.clear();
    for (std::size_t i = 0; i < para.size();) {
      utf8::Decoded d = utf8::DecodeRune(para.substr(i));
      chars.push_back(d.rune);
      at.push_back(start + i);
      i += static_cast<std::size_t>(d.size);
    }
    at.push_back(start + para.size());
    std::u32string_view rest = chars;
    std::size_t first = 0;  // rest's first character in chars
    for (;;) {
      std::size_t fit = fitCount(rest, width);
      if (fit == rest.size()) {
        out.emplace_back(at[first], at[first + rest.size()]);
        break;
      }
      std::size_t cut = rest.find_last_of(U' ', fit);  // a space right after the fit breaks there too
      std::size_t end = cut;
      while (end != std::u32string::npos && end > 0 && rest[end - 1] == U' ') --end;
      if (cut == std::u32string::npos || end == 0) cut = end = fit;  // one word wider than the line
      out.emplace_back(at[first], at[first + end]);
      std::size_t next = rest.find_first_not_of(U' ', cut);
      if (next == std::u32string::npos) break;
      rest.remove_prefix(next);
      first += next;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> Wrap(std::string_view s, int width) {
  std::vector<std::string> out;
  for (auto [from, to] : WrapSpans(s, width)) out.push_back(utf8::Encode(utf8::Decode(s.substr(from, to - from))));
  return out;
}

std::string_view Trim(std::string_view s, std::string_view cut) {
  std::size_t b = s.find_first_not_of(cut);
  if (b == std::string_view::npos) return {};
  // Some character outside cut exists by now, so find_last_not_of cannot return npos.
  return s.substr(b, s.find_last_not_of(cut) - b + 1);
}

std::string_view TrimSpace(std::string_view s) { return Trim(s, " \t\n\v\f\r"); }

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Lower(std::string_view s) {
  // Decoding turns each invalid byte into U+FFFD, so unlike LowerASCII this does not preserve
  // malformed input.
  std::u32string u = utf8::Decode(s);
  for (char32_t& c : u) c = unicode::ToLower(c);
  return utf8::Encode(u);
}

std::string Plural(std::size_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(from, nl - from));
    // Without a further line feed nl is the text's size, so from passes the end and the loop
    // stops.
    from = nl + 1;
  }
  return lines;
}

std::size_t CountLineFeeds(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size(), i = 0, count = 0;
#if defined(__SSE2__)
  // Each byte of the two sums counts the feeds of its column, two a step:
  // they are added up after 127 steps, before any can pass 255.
  const __m128i feed = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  auto feeds = [&](std::size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), feed);
  };
  while (n - i >= 64) {
    std::size_t steps = std::min<std::size_t>((n - i) / 64, 127);
    __m128i a = zero, b = zero;
    for (; steps > 0; --steps, i += 64) {
      a = _mm_sub_epi8(a, feeds(i));
      b = _mm_sub_epi8(b, feeds(i + 16));
      a = _mm_sub_epi8(a, feeds(i + 32));
      b = _mm_sub_epi8(b, feeds(i + 48));
    }
    __m128i sum = _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero));
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sum)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

}  // namespace velto
