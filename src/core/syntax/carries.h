// Carries holds the carry at the start of every line of a text of millions
// of lines in little room: lines are grouped in chunks of a few thousand; a
// chunk whose lines all carry the same value keeps only that value, others
// keep a table of their values and a 16-bit index per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/syntax/syntax.h"

namespace velto::syntax {

class Carries {
 public:
  Carries() { assign(1, 0); }

  std::size_t size() const { return size_; }
  Carry get(std::size_t i) const;
  void set(std::size_t i, Carry v) { write(i, &v, 1); }
  // write stores n values from i on.
  void write(std::size_t i, const Carry* v, std::size_t n);
  void assign(std::size_t n, Carry v);
  void insert(std::size_t at, std::size_t n, Carry v);
  void erase(std::size_t at, std::size_t n);
  std::size_t MemoryUsage() const;

 private:
  static constexpr std::size_t kChunk = 4096, kMaxChunk = 2 * kChunk;
  struct chunk {
    std::size_t count = 0;
    std::vector<Carry> values;     // one value: every line carries it
    std::vector<std::uint16_t> at;  // else the index of each line's value
    bool uniform() const { return at.empty(); }
    Carry get(std::size_t k) const { return uniform() ? values[0] : values[at[k]]; }
    void spread();            // gives every line its own index
    std::uint16_t slot(Carry v);  // the index of v, added when new
    void tidy();              // drops unused values; one value left makes it uniform
  };
  std::size_t find(std::size_t i) const;  // the chunk holding line i
  void renumber(std::size_t from);
  void split(std::size_t c);

  std::vector<chunk> chunks_;
  std::vector<std::size_t> first_;  // first line of each chunk
  std::size_t size_ = 0;
  mutable std::size_t hint_ = 0;
};

}  // namespace velto::syntax
