// ColumnIndex summarises one long line in chunks of a few KiB: bytes,
// characters and how the chunk's tabs and characters move the screen column. Columns on the
// line then cost a walk over the chunks and a scan of one chunk, and an edit
// rescans only the chunks it touched, whatever the line's length.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::buffer {

class ColumnIndex {
 public:
  static constexpr std::size_t kChunk = 32 * 1024;
  // Lines shorter than this are scanned directly.
  static constexpr std::size_t kMinLine = 64 * 1024;

  ColumnIndex(std::string_view line, int tabWidth);

  std::int64_t Runes() const { return runes_; }
  // ByteOf is the byte offset of character col (clamped to the line).
  std::size_t ByteOf(std::string_view line, std::int64_t col) const;
  // ColOf is the number of characters before byte offset b.
  std::int64_t ColOf(std::string_view line, std::size_t b) const;
  // Screen is the screen column where character col starts.
  std::int64_t Screen(std::string_view line, std::int64_t col) const;
  // Seek finds the character whose screen span covers screen column sc:
  // its byte offset, character index and starting screen column; the line's
  // end when none does.
  struct Place {
    std::size_t byte = 0;
    std::int64_t col = 0;
    std::int64_t screen = 0;
  };
  Place Seek(std::string_view line, std::int64_t sc) const;
  // Edited updates the index after bytes [b1, b2) of the old line became
  // inserted bytes; line is the new line.
  void Edited(std::string_view line, std::size_t b1, std::size_t b2, std::size_t inserted);

 private:
  // A chunk never starts with a VS16, so its widths do not depend on the
  // chunk before it.
  struct chunk {
    std::uint32_t bytes = 0, runes = 0;
    std::int32_t lead = -1;  // screen width before the first tab; -1: no tab
    std::uint32_t mid = 0;   // screen width from after the first tab to after the last
    std::uint32_t tail = 0;  // screen width after the last tab (of the whole chunk without one)
  };
  chunk summarize(std::string_view s) const;
  std::int64_t advance(std::int64_t screen, const chunk& c) const;
  void build(std::string_view line, std::size_t from, std::size_t to, std::vector<chunk>& out) const;

  int tab_;
  std::vector<chunk> chunks_;
  std::int64_t runes_ = 0;
};

// Walking a line character by character from a place (a character's start
// at its screen column): tabs reach the next tab stop, other characters
// take the columns they show in (a VS16 widens the character before it).
// SeekFrom stops at the character whose span covers screen column sc (a
// widening VS16's at the character it widens), or the line's end;
// ScreenFrom is the screen column where character col starts.
ColumnIndex::Place SeekFrom(std::string_view line, ColumnIndex::Place p, std::int64_t sc, int tab);
std::int64_t ScreenFrom(std::string_view line, ColumnIndex::Place p, std::int64_t col, int tab);

// step reads the character at byte i, moves i past it and returns the
// columns it adds at screen column screen.
inline int step(std::string_view line, std::size_t& i, std::int64_t screen, int tab, unicode::Cluster& cl,
                char32_t& c) {
  auto b = static_cast<unsigned char>(line[i]);
  if (b < 0x80) {
    ++i;
    c = b;
    if (b != '\t') return cl.Add(b);
    cl.Width = 0;  // marks and selectors after a tab join nothing
    return tab - static_cast<int>(screen % tab);
  }
  utf8::Decoded d = utf8::DecodeRune(line.substr(i));
  i += static_cast<std::size_t>(d.size);
  c = d.rune;
  return cl.Add(c);
}

}  // namespace velto::buffer
