#include "core/buffer/columns.h"

#include <cstring>

namespace velto::buffer {

// A width of zero or less becomes 8, as the tab arithmetic divides by it. An empty line gets no
// chunks.
ColumnIndex::ColumnIndex(std::string_view line, int tabWidth) : tab_(tabWidth > 0 ? tabWidth : 8) {
  build(line, 0, line.size(), chunks_);
  for (const auto& c : chunks_) runes_ += c.runes;
}

// The column where the chunk will start is unknown here, and it matters just up to the first tab.
// After that tab the position is a tab stop, so the rest can be measured from 0.
ColumnIndex::chunk ColumnIndex::summarize(std::string_view s) const {
  chunk c;
  c.bytes = static_cast<std::uint32_t>(s.size());
  unsigned char high = 0;
  // The combined bytes stay below 0x80 exactly when no byte has its high bit set.
  for (char ch : s) high |= static_cast<unsigned char>(ch);
  const auto tab = static_cast<std::uint32_t>(tab_);
  if (high < 0x80) {
    // ASCII: one column per character between the tabs.
    c.runes = c.bytes;
    const void* first = std::memchr(s.data(), '\t', s.size());
    if (!first) {
      c.tail = c.bytes;
      return c;
    }
    std::size_t f = static_cast<std::size_t>(static_cast<const char*>(first) - s.data());
    std::size_t l = s.rfind('\t');
    c.lead = static_cast<std::int32_t>(f);
    c.tail = static_cast<std::uint32_t>(s.size() - l - 1);
    std::uint32_t col = 0;
    // With a single tab, l equals f and the loop does not run, leaving mid at 0. Otherwise a tab
    // goes to the next stop: for width 8, from 3 to 8 and from 8 to 16.
    for (std::size_t i = f + 1; i <= l; ++i) col = s[i] == '\t' ? col + tab - col % tab : col + 1;
    c.mid = col;
    return c;
  }
  // run: the width since the chunk's start or the last tab; col: the screen
  // column after the first tab, counted from there (a tab stop).
  std::uint32_t run = 0, col = 0;
  unicode::Cluster cl;
  for (std::size_t i = 0; i < s.size();) {
    char32_t ch;
    // The start column 0 is a dummy: it affects the width of tabs alone, and that width is not
    // used below.
    int w = step(s, i, 0, tab_, cl, ch);
    ++c.runes;
    if (ch != U'\t') {
      run += static_cast<std::uint32_t>(w);
      continue;
    }
    if (c.lead < 0) {
      c.lead = static_cast<std::int32_t>(run);
      col = 0;
    } else {
      col += run;
      col += tab - col % tab;
    }
    run = 0;
  }
  c.tail = run;
  if (c.lead >= 0) c.mid = col;
  return c;
}

// Moves a start column over a whole chunk. With tab width 8, "ab\tc\tde" has lead 2, mid 8 and
// tail 2; from column 3 it goes to 5, to the stop at 8, to 16 and ends at 18.
std::int64_t ColumnIndex::advance(std::int64_t screen, const chunk& c) const {
  if (c.lead < 0) return screen + c.tail;
  screen += c.lead;
  screen = (screen / tab_ + 1) * tab_;
  return screen + c.mid + c.tail;
}

namespace {

// at may equal the size of s, but substr throws beyond it.
bool startsWithVS16(std::string_view s, std::size_t at) { return s.substr(at, 3) == "\xEF\xB8\x8F"; }

}  // namespace

void ColumnIndex::build(std::string_view line, std::size_t from, std::size_t to, std::vector<chunk>& out) const {
  while (from < to) {
    std::size_t cut = std::min(from + kChunk, to);
    // Chunks start on a character, and never on a VS16 (which widens the
    // character before it).
    while (cut < to && utf8::IsContinuation(line[cut])) ++cut;
    while (cut < to && startsWithVS16(line, cut)) cut = std::min(cut + 3, to);
    out.push_back(summarize(line.substr(from, cut - from)));
    from = cut;
  }
}

std::size_t ColumnIndex::ByteOf(std::string_view line, std::int64_t col) const {
  if (col <= 0) return 0;
  std::size_t b = 0;
  std::int64_t n = 0;
  for (const auto& c : chunks_) {
    if (n + c.runes >= col) break;
    n += c.runes;
    b += c.bytes;
  }
  while (b < line.size() && n < col) {
    ++b;
    while (b < line.size() && utf8::IsContinuation(line[b])) ++b;
    ++n;
  }
  return b;
}

std::int64_t ColumnIndex::ColOf(std::string_view line, std::size_t b) const {
  b = std::min(b, line.size());
  std::size_t at = 0;
  std::int64_t n = 0;
  for (const auto& c : chunks_) {
    if (at + c.bytes > b) break;
    at += c.bytes;
    n += c.runes;
  }
  return n + static_cast<std::uint32_t>(utf8::ValidRuneCount(line.substr(at, b - at)));
}

std::int64_t ColumnIndex::Screen(std::string_view line, std::int64_t col) const {
  Place p;
  for (const auto& c : chunks_) {
    // A chunk ending exactly at col is still taken from its summary. A col past the end takes them
    // all and gives the line's full width.
    if (p.col + c.runes > col) break;
    p.col += c.runes;
    p.byte += c.bytes;
    p.screen = advance(p.screen, c);
  }
  return ScreenFrom(line, p, col, tab_);
}

ColumnIndex::Place ColumnIndex::Seek(std::string_view line, std::int64_t sc) const {
  Place p;
  for (const auto& c : chunks_) {
    std::int64_t next = advance(p.screen, c);
    // A chunk that ends at or before sc cannot hold the character covering it.
    if (next > sc) break;
    p.screen = next;
    p.byte += c.bytes;
    p.col += c.runes;
  }
  return SeekFrom(line, p, sc, tab_);
}

ColumnIndex::Place SeekFrom(std::string_view line, ColumnIndex::Place p, std::int64_t sc, int tab) {
  unicode::Cluster cl;
  ColumnIndex::Place base = p;  // the last character that was not a mark
  while (p.byte < line.size()) {
    ColumnIndex::Place at = p;
    char32_t c;
    int w = step(line, p.byte, p.screen, tab, cl, c);
    // A one-column character at column 4 widened by a VS16 covers 4 and 5. For sc 5 it is the VS16
    // that reaches past sc, so the place returned is base, the character itself.
    if (w > 0 && at.screen + w > sc) return c == unicode::VS16 ? base : at;
    if (w > 0 && c != unicode::VS16) base = at;
    p.screen += w;
    ++p.col;
  }
  return p;
}

std::int64_t ScreenFrom(std::string_view line, ColumnIndex::Place p, std::int64_t col, int tab) {
  unicode::Cluster cl;
  while (p.byte < line.size() && p.col < col) {
    char32_t c;
    // The column must be current at every step: a tab of width 8 adds 5 columns at column 3 but 8
    // at column 0.
    p.screen += step(line, p.byte, p.screen, tab, cl, c);
    ++p.col;
  }
  return p.screen;
}

void ColumnIndex::Edited(std::string_view line, std::size_t b1, std::size_t b2, std::size_t inserted) {
  // The chunks from the one holding b1 to the one holding the end of the
  // removed bytes are summarised again; the others did not change.
  std::size_t k1 = 0, start = 0;
  while (k1 + 1 < chunks_.size() && start + chunks_[k1].bytes <= b1) start += chunks_[k1++].bytes;
  // A VS16 now at the chunk's start widens the last character of the one
  // before: that one is summarised again too.
  if (k1 > 0 && startsWithVS16(line, start)) start -= chunks_[--k1].bytes;
  std::size_t k2 = k1, end = start + (chunks_.empty() ? 0 : chunks_[k1].bytes);
  while (k2 + 1 < chunks_.size() && end < b2) end += chunks_[++k2].bytes;
  // The chunk sizes still describe the old line, so end is shifted to the new one: a chunk ending
  // at 32768 where 10 bytes became 3 now ends at 32761.
  std::size_t newEnd = end + inserted - (b2 - b1);
  std::vector<chunk> fresh;
  build(line, start, std::min(newEnd, line.size()), fresh);
  // The old counts must be subtracted before the erase below discards them.
  for (std::size_t k = k1; k <= k2 && k < chunks_.size(); ++k) runes_ -= chunks_[k].runes;
  for (const auto& c : fresh) runes_ += c.runes;
  auto first = chunks_.begin() + static_cast<std::ptrdiff_t>(k1);
  auto last = chunks_.empty() ? first : chunks_.begin() + static_cast<std::ptrdiff_t>(k2 + 1);
  chunks_.erase(first, last);
  // The position is computed anew, since the erase invalidated first.
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(k1), fresh.begin(), fresh.end());
}

}  // namespace velto::buffer
