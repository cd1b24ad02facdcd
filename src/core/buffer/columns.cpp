#include "core/buffer/columns.h"

#include <cstring>

namespace velto::buffer {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::uint32_t countRunes(std::string_view s) {
  std::uint32_t n = 0;
  for (char c : s) n += !continuation(c);
  return n;
}

}  // namespace

ColumnIndex::ColumnIndex(std::string_view line, int tabWidth) : tab_(tabWidth > 0 ? tabWidth : 8) {
  build(line, 0, line.size(), chunks_);
  for (const auto& c : chunks_) runes_ += c.runes;
}

ColumnIndex::chunk ColumnIndex::summarize(std::string_view s) const {
  chunk c;
  c.bytes = static_cast<std::uint32_t>(s.size());
  c.runes = countRunes(s);
  const void* first = std::memchr(s.data(), '\t', s.size());
  if (!first) return c;
  std::size_t f = static_cast<std::size_t>(static_cast<const char*>(first) - s.data());
  std::size_t l = s.rfind('\t');
  c.lead = static_cast<std::int32_t>(countRunes(s.substr(0, f)));
  c.tail = countRunes(s.substr(l + 1));
  std::uint32_t col = 0;
  for (std::size_t i = f + 1; i <= l; ++i) {
    if (continuation(s[i])) continue;
    col = s[i] == '\t' ? col + static_cast<std::uint32_t>(tab_) - col % static_cast<std::uint32_t>(tab_) : col + 1;
  }
  c.mid = col;
  return c;
}

std::int64_t ColumnIndex::advance(std::int64_t screen, const chunk& c) const {
  if (c.lead < 0) return screen + c.runes;
  screen += c.lead;
  screen = (screen / tab_ + 1) * tab_;
  return screen + c.mid + c.tail;
}

void ColumnIndex::build(std::string_view line, std::size_t from, std::size_t to, std::vector<chunk>& out) const {
  while (from < to) {
    std::size_t cut = std::min(from + kChunk, to);
    while (cut < to && continuation(line[cut])) ++cut;  // chunks start on a character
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
    while (b < line.size() && continuation(line[b])) ++b;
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
  return n + countRunes(line.substr(at, b - at));
}

std::int64_t ColumnIndex::Screen(std::string_view line, std::int64_t col) const {
  std::size_t b = 0;
  std::int64_t n = 0, screen = 0;
  for (const auto& c : chunks_) {
    if (n + c.runes > col) break;
    n += c.runes;
    b += c.bytes;
    screen = advance(screen, c);
  }
  while (b < line.size() && n < col) {
    screen = line[b] == '\t' ? screen + tab_ - screen % tab_ : screen + 1;
    ++b;
    while (b < line.size() && continuation(line[b])) ++b;
    ++n;
  }
  return screen;
}

ColumnIndex::Place ColumnIndex::Seek(std::string_view line, std::int64_t sc) const {
  Place p;
  for (const auto& c : chunks_) {
    std::int64_t next = advance(p.screen, c);
    if (next > sc) break;
    p.screen = next;
    p.byte += c.bytes;
    p.col += c.runes;
  }
  while (p.byte < line.size()) {
    std::int64_t w = line[p.byte] == '\t' ? tab_ - p.screen % tab_ : 1;
    if (p.screen + w > sc) break;
    p.screen += w;
    ++p.byte;
    while (p.byte < line.size() && continuation(line[p.byte])) ++p.byte;
    ++p.col;
  }
  return p;
}

void ColumnIndex::Edited(std::string_view line, std::size_t b1, std::size_t b2, std::size_t inserted) {
  // The chunks from the one holding b1 to the one holding the end of the
  // removed bytes are summarised again; the others did not change.
  std::size_t k1 = 0, start = 0;
  while (k1 + 1 < chunks_.size() && start + chunks_[k1].bytes <= b1) start += chunks_[k1++].bytes;
  std::size_t k2 = k1, end = start + (chunks_.empty() ? 0 : chunks_[k1].bytes);
  while (k2 + 1 < chunks_.size() && end < b2) end += chunks_[++k2].bytes;
  std::size_t newEnd = end + inserted - (b2 - b1);
  std::vector<chunk> fresh;
  build(line, start, std::min(newEnd, line.size()), fresh);
  for (std::size_t k = k1; k <= k2 && k < chunks_.size(); ++k) runes_ -= chunks_[k].runes;
  for (const auto& c : fresh) runes_ += c.runes;
  auto first = chunks_.begin() + static_cast<std::ptrdiff_t>(k1);
  auto last = chunks_.empty() ? first : chunks_.begin() + static_cast<std::ptrdiff_t>(k2 + 1);
  chunks_.erase(first, last);
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(k1), fresh.begin(), fresh.end());
}

}  // namespace velto::buffer
