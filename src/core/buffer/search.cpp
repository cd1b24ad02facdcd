/*
 * Finds a needle in the buffer's text, forward or backward, wrapping round once when nothing lies
 * on the starting side. Exact forward search runs over whole packed blocks, while case-insensitive
 * and backward searches take one line at a time. Matches are located in bytes and reported as
 * character columns, so each path converts its offset before building a range.
 */
#include <cstring>

#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/buffer/buffer.h"

namespace velto::buffer {

namespace {

// fold lower-cases one character at a time, so character counts stay the same.
std::string fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    utf8::AppendRune(out, unicode::ToLower(d.rune));
    i += static_cast<std::size_t>(d.size);
  }
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes: "é" is C3 A9, and only C3 counts, giving
// 1.
std::size_t runes(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// findForward looks for the first match from (fromLine, fromCol) up to the
// end of toLine, in text order.
bool Buffer::findForward(std::string_view needle, int fromLine, int fromCol, int toLine, bool matchCase,
                         Range& out) const {
  int len = static_cast<int>(runes(needle));
  if (!matchCase) {
    std::string n = fold(needle);
    for (int l = fromLine; l <= toLine; ++l) {
      std::size_t startByte = l == fromLine ? byteOf(l, fromCol) : 0;
      std::string_view line = store_.Line(l);
      if (l == fromLine && fromCol > LineLen(l)) continue;
      // Folding can change byte lengths, so the column is counted in the folded text. That text
      // begins at fromCol on the first line, hence fromCol is added back.
      std::string hay = fold(line.substr(startByte));
      std::size_t at = hay.find(n);
      if (at == std::string::npos) continue;
      int col = (l == fromLine ? fromCol : 0) + static_cast<int>(runes(std::string_view(hay).substr(0, at)));
      out = {{l, col}, {l, col + len}};
      return true;
    }
    return false;
  }
  if (fromLine == toLine + 1) return false;
  if (fromCol > LineLen(fromLine)) {
    if (fromLine == toLine) return false;
    ++fromLine;
    fromCol = 0;
  }
  // Lines never hold "\n" and the needle does not either, so the packed
  // block text can be searched in one go without matching across lines.
  std::size_t b = store_.BlockOf(fromLine);
  std::size_t lastBlock = store_.BlockOf(toLine);
  for (; b <= lastBlock; ++b) {
    std::string_view text = store_.BlockText(b);
    std::size_t lo = 0, hi = text.size();
    if (b == store_.BlockOf(fromLine)) {
      lo = store_.LineStart(b, fromLine - store_.BlockFirstLine(b)) + byteOf(fromLine, fromCol);
    }
    if (b == lastBlock) {
      std::int64_t local = toLine - store_.BlockFirstLine(b);
      hi = store_.LineStart(b, local) + store_.Line(toLine).size();
    }
    // Testing hi <= lo first keeps the unsigned hi - lo from wrapping round.
    if (hi <= lo || hi - lo < needle.size()) continue;
    const void* hit = memmem(text.data() + lo, hi - lo, needle.data(), needle.size());
    if (!hit) continue;
    std::size_t off = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    // The hit is an offset into the block; subtracting the line's start gives the byte offset
    // colOf needs.
    auto [line, start] = store_.LineAt(b, off);
    int col = colOf(static_cast<int>(line), off - start);
    out = {{static_cast<int>(line), col}, {static_cast<int>(line), col + len}};
    return true;
  }
  return false;
}

// The second pass takes the starting line whole, so it also finds a match that straddles from:
// with "abc" and from at column 1, the first pass sees "bc" and the second finds column 0.
std::optional<Range> Buffer::Find(std::string_view needle, Position from, bool matchCase) const {
  if (needle.empty() || needle.find('\n') != std::string_view::npos) return std::nullopt;
  from = Clamp(from);
  Range r;
  if (findForward(needle, from.Line, from.Col, LineCount() - 1, matchCase, r)) return r;
  if (findForward(needle, 0, 0, from.Line, matchCase, r)) return r;
  return std::nullopt;
}

std::optional<Range> Buffer::FindPrevious(std::string_view needle, Position from, bool matchCase) const {
  if (needle.empty() || needle.find('\n') != std::string_view::npos) return std::nullopt;
  from = Clamp(from);
  std::string n = matchCase ? std::string(needle) : fold(needle);
  int len = static_cast<int>(runes(needle));
  auto search = [&](Position start) -> std::optional<Range> {
    for (int l = start.Line; l >= 0; --l) {
      std::string_view line = store_.Line(l);
      // Cutting at start.Col means a match must end at or before the start position. The cut
      // precedes folding because byteOf measures the stored bytes.
      if (l == start.Line) line = line.substr(0, byteOf(l, start.Col));
      std::string folded;
      if (!matchCase) {
        folded = fold(line);
        // line now views folded, which is therefore declared outside this branch to outlive it.
        line = folded;
      }
      std::size_t at = line.rfind(n);
      if (at == std::string_view::npos) continue;
      int col = static_cast<int>(runes(line.substr(0, at)));
      return Range{{l, col}, {l, col + len}};
    }
    return std::nullopt;
  };
  if (auto r = search(from)) return r;
  // Starting again from the buffer's end also covers matches after from or across it.
  return search(bufferEnd());
}

}  // namespace velto::buffer
