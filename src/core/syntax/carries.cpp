/*
 * Keeps one carry per line in a row of chunks, and finds a line's chunk by binary search over
 * first_, the chunks' starting lines. Writes leave the line counts alone; insert and erase change
 * them and then call renumber, which restores first_ and size_. A chunk's at is either empty or
 * has exactly count entries, and its values table is never empty. At least one chunk always
 * exists, even for no lines, so that find has something to return.
 */
#include "core/syntax/carries.h"

#include <algorithm>

namespace velto::syntax {

// Index 0 stands for the single value the lines shared, so what get returns does not change.
void Carries::chunk::spread() {
  if (uniform()) at.assign(count, 0);
}

// May call tidy, which renumbers the table, so an index obtained earlier must already be stored in
// at or it can go stale.
std::uint16_t Carries::chunk::slot(Carry v) {
  for (std::size_t k = 0; k < values.size(); ++k)
    if (values[k] == v) return static_cast<std::uint16_t>(k);
  // More values than lines means some are unused: drop them first.
  if (values.size() >= count + 1 || values.size() >= 65535) {
    tidy();
    // tidy may have left the chunk uniform with at emptied, while callers go on to index into at.
    spread();
    for (std::size_t k = 0; k < values.size(); ++k)
      if (values[k] == v) return static_cast<std::uint16_t>(k);
  }
  values.push_back(v);
  return static_cast<std::uint16_t>(values.size() - 1);
}

// Renumbers values by first use: values {5, 7, 9} with at {2, 0, 2} become {9, 5} and {0, 1, 0}.
void Carries::chunk::tidy() {
  if (uniform()) return;
  std::vector<Carry> used;
  std::vector<std::int32_t> map(values.size(), -1);
  for (auto& a : at) {
    if (map[a] < 0) {
      map[a] = static_cast<std::int32_t>(used.size());
      used.push_back(values[a]);
    }
    a = static_cast<std::uint16_t>(map[a]);
  }
  values = std::move(used);
  if (values.size() <= 1) {
    if (values.empty()) values.push_back(0);
    at.clear();
    at.shrink_to_fit();
  }
}

std::size_t Carries::find(std::size_t i) const {
  // Neighbouring lines are mostly in the same chunk, so the last answer is tried first. It is
  // checked against the current ranges, so a hint left over from before an insert does no harm.
  if (hint_ < chunks_.size() && i >= first_[hint_] && i < first_[hint_] + chunks_[hint_].count) return hint_;
  auto it = std::upper_bound(first_.begin(), first_.end(), i);
  hint_ = static_cast<std::size_t>(it - first_.begin()) - 1;
  return hint_;
}

// Needs first_ and count to be right for the chunks before from.
void Carries::renumber(std::size_t from) {
  first_.resize(chunks_.size());
  std::size_t line = from == 0 ? 0 : first_[from - 1] + chunks_[from - 1].count;
  for (std::size_t c = from; c < chunks_.size(); ++c) {
    first_[c] = line;
    line += chunks_[c].count;
  }
  size_ = line;
}

Carry Carries::get(std::size_t i) const {
  std::size_t c = find(i);
  return chunks_[c].get(i - first_[c]);
}

void Carries::write(std::size_t i, const Carry* v, std::size_t n) {
  while (n > 0) {
    std::size_t c = find(i);
    chunk& ch = chunks_[c];
    std::size_t k = i - first_[c];
    std::size_t m = std::min(n, ch.count - k);
    bool same = std::all_of(v, v + m, [&](Carry x) { return x == v[0]; });
    if (same && m == ch.count) {
      // The whole chunk: one value.
      ch.values.assign(1, v[0]);
      ch.at.clear();
      ch.at.shrink_to_fit();
    } else if (!(same && ch.uniform() && ch.values[0] == v[0])) {
      ch.spread();
      // slot runs before at[k + j] is evaluated, as assignment orders its right side first, so a
      // table rebuilt inside slot is seen here.
      for (std::size_t j = 0; j < m; ++j) ch.at[k + j] = ch.slot(v[j]);
      // A scan writes a chunk front to back: at its end, see whether one
      // value is left.
      if (k + m == ch.count) ch.tidy();
    }
    i += m;
    v += m;
    n -= m;
  }
}

void Carries::assign(std::size_t n, Carry v) {
  chunks_.clear();
  // For n = 10000 this makes chunks of 4096, 4096 and 1808; for n = 0 it makes a single chunk with
  // no lines.
  for (std::size_t done = 0; done < n || chunks_.empty(); done += kChunk) {
    chunk ch;
    ch.count = std::min(kChunk, n - done);
    ch.values.assign(1, v);
    chunks_.push_back(std::move(ch));
    if (n == 0) break;
  }
  hint_ = 0;
  renumber(0);
}

// Cuts kChunk lines off the front until the rest is at most kMaxChunk: 20000 lines become 4096,
// 4096, 4096 and 7712. first_ is out of date until the caller renumbers.
void Carries::split(std::size_t c) {
  chunk& ch = chunks_[c];
  if (ch.count <= kMaxChunk) return;
  chunk tail;
  tail.count = ch.count - kChunk;
  if (ch.uniform()) {
    tail.values = ch.values;
  } else {
    tail.values = ch.values;
    tail.at.assign(ch.at.begin() + kChunk, ch.at.end());
    ch.at.resize(kChunk);
    tail.tidy();
    ch.tidy();
  }
  // Must come before the insertion below, which can move the chunks and leave ch dangling.
  ch.count = kChunk;
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
  split(c + 1);
}

void Carries::insert(std::size_t at, std::size_t n, Carry v) {
  if (n == 0) return;
  std::size_t c = at >= size_ ? chunks_.size() - 1 : find(at);
  chunk& ch = chunks_[c];
  std::size_t k = at - first_[c];
  // Adding the value a uniform chunk already holds only raises its count, however many lines are
  // added.
  if (ch.uniform() && ch.values[0] == v) {
    ch.count += n;
  } else {
    ch.spread();
    // Taken before count grows, while at and count still agree.
    std::uint16_t s = ch.slot(v);
    ch.at.insert(ch.at.begin() + static_cast<std::ptrdiff_t>(k), n, s);
    ch.count += n;
  }
  split(c);
  renumber(c);
}

void Carries::erase(std::size_t at, std::size_t n) {
  // Cuts the range to the lines that exist; a start at or past the end erases nothing.
  n = std::min(n, size_ - std::min(at, size_));
  if (n == 0) return;
  std::size_t c = find(at);
  while (n > 0) {
    chunk& ch = chunks_[c];
    std::size_t k = at - first_[c];
    std::size_t m = std::min(n, ch.count - k);
    if (!ch.uniform()) {
      ch.at.erase(ch.at.begin() + static_cast<std::ptrdiff_t>(k), ch.at.begin() + static_cast<std::ptrdiff_t>(k + m));
      ch.tidy();
    }
    ch.count -= m;
    n -= m;
    ++c;  // what is left to erase starts at the next chunk's first line, which is at
    // Makes k zero in the next round. Erasing 200 lines from 4000 takes 96 from the first chunk of
    // 4096, then 104 from the start of the second.
    if (n > 0) first_[c] = at;
  }
  // Chunks emptied go, except that one always stays.
  std::vector<chunk> kept;
  kept.reserve(chunks_.size());
  for (auto& ch : chunks_)
    if (ch.count > 0) kept.push_back(std::move(ch));
  if (kept.empty()) {
    chunk ch;
    ch.values.assign(1, 0);
    kept.push_back(std::move(ch));
  }
  chunks_ = std::move(kept);
  hint_ = 0;
  // Dropping chunks shifts the positions of later ones, so all starts are recomputed. Shrunken
  // chunks are not joined with their neighbours.
  renumber(0);
}

// Counts capacities, not sizes, so room reserved but unused is included.
std::size_t Carries::MemoryUsage() const {
  std::size_t n = chunks_.capacity() * sizeof(chunk) + first_.capacity() * sizeof(std::size_t);
  for (const auto& ch : chunks_) n += ch.values.capacity() * sizeof(Carry) + ch.at.capacity() * sizeof(std::uint16_t);
  return n;
}

}  // namespace velto::syntax
