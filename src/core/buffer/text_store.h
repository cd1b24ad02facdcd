// TextStore keeps a buffer's lines as UTF-8 packed in blocks of about 32 KiB:
// each block holds whole lines, every one ended by a line feed, and the byte
// offset where each line starts. An edit costs what it touches (one or two
// blocks and an index of block first lines), never the size of the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::buffer {

class TextStore {
  static constexpr std::uint32_t kNonASCII = 0x80000000u;
  static constexpr std::uint32_t kOffset = 0x7fffffffu;
  static constexpr std::size_t kTarget = 32 * 1024, kMax = 64 * 1024, kMin = 4 * 1024;

  // A block's line starts take 16 bits each: a block is cut into pieces
  // once it grows past kMax with a line starting at kTarget or later, so
  // every line of a block starts below 64 KiB; a longer block ends in one
  // long line.
  struct Block {
    std::string text;                   // lines, each ended by '\n'
    std::vector<std::uint16_t> starts;  // start of each line
    // Bit k set: line k may hold non-ASCII. Words past the last such line
    // are left out, so a block of ASCII lines has none.
    std::vector<std::uint64_t> wide;
    std::size_t lines() const { return starts.size(); }
    std::size_t end(std::size_t k) const { return k + 1 < starts.size() ? starts[k + 1] : text.size(); }
    bool maybeWide(std::size_t k) const { return (k >> 6) < wide.size() && (wide[k >> 6] >> (k & 63) & 1) != 0; }
    void setWide(std::size_t k, bool on);
    // loose answers line k's start with kNonASCII when it may hold non-ASCII.
    std::uint32_t loose(std::size_t k) const { return starts[k] | (maybeWide(k) ? kNonASCII : 0); }
  };

 public:
  TextStore();  // one empty line

  // Assign replaces everything with text whose lines are separated by line
  // feeds (the last one not terminated). Takes the string to avoid a copy.
  void Assign(std::string text);

  // Builder makes a store from text that comes in pieces of any size (lines
  // separated by line feeds, the last not terminated): whole lines are
  // packed into blocks as they arrive, so a file is never held twice.
  class Builder {
   public:
    void Append(std::string_view piece);
    // AppendLines appends lines [first, end) of block b of another store,
    // each with its line feed, taking their starts and ASCII flags as that
    // store knows them rather than scanning the bytes again.
    void AppendLines(const TextStore& from, std::size_t b, std::size_t first, std::size_t end);
    TextStore Finish();

   private:
    void close();
    std::vector<Block> blocks_;
    Block cur_;
    std::size_t known_ = 0;  // cur_.starts holds the lines of cur_.text before this
  };

  std::int64_t LineCount() const { return lineCount_; }
  // Line i without its line feed; valid until the next change.
  std::string_view Line(std::int64_t i) const;
  // MaybeNonASCII is false only when line i is known to be pure ASCII, so
  // its characters and bytes coincide.
  bool MaybeNonASCII(std::int64_t i) const;

  // Replace the bytes from (l1, b1) to (l2, b2) (byte offsets inside lines)
  // with text, which may hold line feeds.
  void Replace(std::int64_t l1, std::size_t b1, std::int64_t l2, std::size_t b2, std::string_view text);
  // Range copies the bytes from (l1, b1) to (l2, b2), lines joined by "\n".
  std::string Range(std::int64_t l1, std::size_t b1, std::int64_t l2, std::size_t b2) const;
  // Append puts more's text after this store's: the last line here (not
  // terminated) and more's first line become one line. more is taken
  // apart; the cost is one line and the index of more's blocks.
  void Append(TextStore&& more);
  // AppendAll appends every line, joined by sep.
  void AppendAll(std::string& out, std::string_view sep) const;
  std::size_t ByteSize() const;  // the text with one "\n" per line
  // SameText compares two stores' text, whatever their blocks.
  bool SameText(const TextStore& other) const;

  // Block access for searching: the text of block b (lines each ended by
  // "\n"), its first line, and the line holding a byte offset.
  std::size_t BlockCount() const { return blocks_.size(); }
  std::string_view BlockText(std::size_t b) const { return blocks_[b].text; }
  std::int64_t BlockFirstLine(std::size_t b) const { return first_[b]; }
  std::size_t BlockOf(std::int64_t line) const;
  // LineAt answers the line (in the whole text) and its start offset in the
  // block for a byte offset inside block b.
  std::pair<std::int64_t, std::size_t> LineAt(std::size_t b, std::size_t offset) const;
  std::size_t LineStart(std::size_t b, std::int64_t localLine) const {
    return blocks_[b].starts[static_cast<std::size_t>(localLine)];
  }
  // LinesFrom is the text of line i and of the lines after it in its block,
  // each ended by "\n", and how many lines that is.
  std::string_view LinesFrom(std::int64_t i, std::int64_t& count) const;

  // MemoryUsage estimates the bytes held (for benchmarks).
  std::size_t MemoryUsage() const;

 private:

  static void index(Block& b, std::size_t fromLine, std::size_t fromByte);
  // pack gives b the starts loose[from, to) (offsets from base, with
  // kNonASCII), in vectors of their exact size.
  static void pack(Block& b, const std::vector<std::uint32_t>& loose, std::size_t from, std::size_t to,
                   std::size_t base);
  // settle stores block b's new text with its starts loose: cut into
  // pieces when it grew too large, then merged or renumbered by rechunk.
  void settle(std::size_t b, std::vector<std::uint32_t>& loose);
  void rechunk(std::size_t b);
  void renumber(std::size_t fromBlock);
  std::pair<std::size_t, std::size_t> locate(std::int64_t line) const;  // block, local line

  std::vector<Block> blocks_;
  std::vector<std::int64_t> first_;  // first line of each block
  std::int64_t lineCount_ = 1;
};

// IsASCII reports whether s holds only bytes below 0x80.
bool IsASCII(std::string_view s);

}  // namespace velto::buffer
