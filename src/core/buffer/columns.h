// ColumnIndex summarises one long line in chunks of a few KiB: bytes,
// characters and how the chunk's tabs move the screen column. Columns on the
// line then cost a walk over the chunks and a scan of one chunk, and an edit
// rescans only the chunks it touched, whatever the line's length.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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
  struct chunk {
    std::uint32_t bytes = 0, runes = 0;
    std::int32_t lead = -1;  // characters before the first tab; -1: no tab
    std::uint32_t mid = 0;   // screen width from after the first tab to after the last
    std::uint32_t tail = 0;  // characters after the last tab
  };
  chunk summarize(std::string_view s) const;
  std::int64_t advance(std::int64_t screen, const chunk& c) const;
  void build(std::string_view line, std::size_t from, std::size_t to, std::vector<chunk>& out) const;

  int tab_;
  std::vector<chunk> chunks_;
  std::int64_t runes_ = 0;
};

}  // namespace velto::buffer
