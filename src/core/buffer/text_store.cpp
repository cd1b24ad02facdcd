#include "core/buffer/text_store.h"

#include <algorithm>
#include <cstring>

namespace velto::buffer {

bool IsASCII(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  return true;
}

TextStore::TextStore() {
  blocks_.push_back(Block{"\n", {0}});
  first_.push_back(0);
}

// index rebuilds the line starts of b from a line whose start is known.
void TextStore::index(Block& b, std::size_t fromLine, std::size_t fromByte) {
  b.starts.resize(fromLine);
  if (fromLine == 0) b.starts.reserve(static_cast<std::size_t>(std::count(b.text.begin(), b.text.end(), '\n')) + 1);
  const char* base = b.text.data();
  std::size_t n = b.text.size(), pos = fromByte;
  bool blockASCII = IsASCII(std::string_view(b.text).substr(fromByte));
  while (pos < n) {
    const void* nl = std::memchr(base + pos, '\n', n - pos);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : n;
    std::uint32_t s = static_cast<std::uint32_t>(pos);
    if (!blockASCII && !IsASCII(std::string_view(base + pos, end - pos))) s |= kNonASCII;
    b.starts.push_back(s);
    pos = end + 1;
  }
}

void TextStore::Assign(std::string text) {
  text.push_back('\n');
  blocks_.clear();
  std::size_t pos = 0, n = text.size();
  while (pos < n) {
    std::size_t cut = std::min(pos + kTarget, n);
    if (cut < n) {
      const void* nl = std::memchr(text.data() + cut - 1, '\n', n - (cut - 1));
      cut = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    }
    Block b;
    b.text.assign(text, pos, cut - pos);
    index(b, 0, 0);
    blocks_.push_back(std::move(b));
    pos = cut;
  }
  renumber(0);
}

void TextStore::Builder::Append(std::string_view piece) {
  while (!piece.empty()) {
    // Room for a block and the line that ends it, so appending rarely grows it.
    if (cur_.text.capacity() < kTarget) cur_.text.reserve(kTarget + 1024);
    std::size_t have = cur_.text.size();
    // A block ends at the first line feed that makes it kTarget bytes or more.
    std::size_t from = have + 1 >= kTarget ? 0 : kTarget - 1 - have;
    const void* nl = from < piece.size() ? std::memchr(piece.data() + from, '\n', piece.size() - from) : nullptr;
    if (!nl) {
      cur_.text.append(piece);
      return;
    }
    std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data()) + 1;
    cur_.text.append(piece.substr(0, cut));
    close();
    piece.remove_prefix(cut);
  }
}

void TextStore::Builder::AppendLines(const TextStore& from, std::size_t b, std::size_t first, std::size_t end) {
  if (first >= end) return;
  const Block& src = from.blocks_[b];
  const std::size_t runStart = src.starts[first] & kOffset;
  if (!cur_.text.empty() && cur_.text.back() != '\n') {
    // The lines go on one begun by other text: their starts are not the
    // known ones, so they are scanned like any piece.
    Append(std::string_view(src.text).substr(runStart, src.end(end - 1) - runStart));
    return;
  }
  if (known_ < cur_.text.size()) {  // text appended before, which ends at a line feed
    index(cur_, cur_.starts.size(), known_);
    known_ = cur_.text.size();
  }
  for (std::size_t k = first; k < end;) {
    if (cur_.text.capacity() < kTarget) cur_.text.reserve(kTarget + 1024);
    if (cur_.starts.capacity() == 0) cur_.starts.reserve(src.lines());
    const std::size_t have = cur_.text.size(), base = src.starts[k] & kOffset;
    // The block ends with the first line that makes it kTarget bytes or
    // more, as Append cuts it.
    bool full = false;
    std::size_t j = k;
    while (j < end && !full) {
      const std::uint32_t s = src.starts[j];
      cur_.starts.push_back(static_cast<std::uint32_t>((s & kOffset) - base + have) | (s & kNonASCII));
      full = src.end(j) - base + have >= kTarget;
      ++j;
    }
    cur_.text.append(src.text, base, src.end(j - 1) - base);
    known_ = cur_.text.size();
    if (full) close();
    k = j;
  }
}

void TextStore::Builder::close() {
  if (cur_.text.empty()) return;
  // A block grown past its reservation by a long line gives the slack back.
  if (cur_.text.capacity() > cur_.text.size() + cur_.text.size() / 4) cur_.text.shrink_to_fit();
  index(cur_, cur_.starts.size(), known_);
  if (cur_.starts.capacity() > cur_.starts.size() + cur_.starts.size() / 4) cur_.starts.shrink_to_fit();
  blocks_.push_back(std::move(cur_));
  cur_ = Block{};
  known_ = 0;
}

TextStore TextStore::Builder::Finish() {
  cur_.text.push_back('\n');  // the last line is terminated in the store too
  close();
  TextStore t;
  t.blocks_ = std::move(blocks_);
  blocks_.clear();
  t.renumber(0);
  return t;
}

void TextStore::renumber(std::size_t from) {
  first_.resize(blocks_.size());
  std::int64_t line = from == 0 ? 0 : first_[from - 1] + static_cast<std::int64_t>(blocks_[from - 1].lines());
  for (std::size_t b = from; b < blocks_.size(); ++b) {
    first_[b] = line;
    line += static_cast<std::int64_t>(blocks_[b].lines());
  }
  lineCount_ = line;
}

std::size_t TextStore::BlockOf(std::int64_t line) const {
  auto it = std::upper_bound(first_.begin(), first_.end(), line);
  return static_cast<std::size_t>(it - first_.begin()) - 1;
}

std::pair<std::size_t, std::size_t> TextStore::locate(std::int64_t line) const {
  std::size_t b = BlockOf(line);
  return {b, static_cast<std::size_t>(line - first_[b])};
}

std::string_view TextStore::Line(std::int64_t i) const {
  if (i < 0 || i >= lineCount_) return {};
  auto [b, k] = locate(i);
  const Block& bl = blocks_[b];
  std::size_t s = bl.starts[k] & kOffset;
  return std::string_view(bl.text).substr(s, bl.end(k) - 1 - s);
}

std::string_view TextStore::LinesFrom(std::int64_t i, std::int64_t& count) const {
  if (i < 0 || i >= lineCount_) {
    count = 0;
    return {};
  }
  auto [b, k] = locate(i);
  const Block& bl = blocks_[b];
  count = static_cast<std::int64_t>(bl.lines() - k);
  return std::string_view(bl.text).substr(bl.starts[k] & kOffset);
}

bool TextStore::MaybeNonASCII(std::int64_t i) const {
  if (i < 0 || i >= lineCount_) return false;
  auto [b, k] = locate(i);
  return (blocks_[b].starts[k] & kNonASCII) != 0;
}

std::pair<std::int64_t, std::size_t> TextStore::LineAt(std::size_t b, std::size_t offset) const {
  const auto& st = blocks_[b].starts;
  // Starts are ascending once the flag bit is masked; search on the masked value.
  std::size_t lo = 0, hi = st.size();
  while (hi - lo > 1) {
    std::size_t mid = (lo + hi) / 2;
    if ((st[mid] & kOffset) <= offset) lo = mid;
    else hi = mid;
  }
  return {first_[b] + static_cast<std::int64_t>(lo), st[lo] & kOffset};
}

std::string TextStore::Range(std::int64_t l1, std::size_t b1, std::int64_t l2, std::size_t b2) const {
  std::string out;
  auto [bs, ks] = locate(l1);
  auto [be, ke] = locate(l2);
  std::size_t from = (blocks_[bs].starts[ks] & kOffset) + b1;
  std::size_t to = (blocks_[be].starts[ke] & kOffset) + b2;
  if (bs == be) return blocks_[bs].text.substr(from, to - from);
  out.append(blocks_[bs].text, from, std::string::npos);
  for (std::size_t b = bs + 1; b < be; ++b) out += blocks_[b].text;
  out.append(blocks_[be].text, 0, to);
  return out;
}

void TextStore::Append(TextStore&& more) {
  // The last line here begins more's first line.
  if (std::string_view last = Line(lineCount_ - 1); !last.empty()) more.Replace(0, 0, 0, 0, last);
  if (lineCount_ == 1) {
    *this = std::move(more);
    return;
  }
  Block& b = blocks_.back();
  if (b.lines() == 1) {
    blocks_.pop_back();
  } else {
    b.text.resize(b.starts.back() & kOffset);
    b.starts.pop_back();
  }
  const std::size_t from = blocks_.size();
  first_.resize(from);
  blocks_.insert(blocks_.end(), std::make_move_iterator(more.blocks_.begin()),
                 std::make_move_iterator(more.blocks_.end()));
  more = TextStore();
  renumber(from);
}

void TextStore::AppendAll(std::string& out, std::string_view sep) const {
  out.reserve(out.size() + ByteSize() + (sep.size() > 1 ? static_cast<std::size_t>(lineCount_) * (sep.size() - 1) : 0));
  std::size_t before = out.size();
  if (sep == "\n") {
    for (const auto& b : blocks_) out += b.text;
  } else {
    for (const auto& b : blocks_) {
      std::size_t pos = 0;
      for (std::size_t k = 0; k < b.lines(); ++k) {
        std::size_t e = b.end(k) - 1;
        out.append(b.text, pos, e - pos);
        out += sep;
        pos = e + 1;
      }
    }
  }
  // Every line carries a separator in the store; the last one is not part of the text.
  if (out.size() > before) out.resize(out.size() - sep.size());
}

bool TextStore::SameText(const TextStore& other) const {
  if (lineCount_ != other.lineCount_ || ByteSize() != other.ByteSize()) return false;
  std::size_t a = 0, b = 0, i = 0, j = 0;
  while (a < blocks_.size() && b < other.blocks_.size()) {
    const std::string& x = blocks_[a].text;
    const std::string& y = other.blocks_[b].text;
    std::size_t n = std::min(x.size() - i, y.size() - j);
    if (n > 0 && std::memcmp(x.data() + i, y.data() + j, n) != 0) return false;
    i += n;
    j += n;
    if (i == x.size()) {
      ++a;
      i = 0;
    }
    if (j == y.size()) {
      ++b;
      j = 0;
    }
  }
  return true;
}

std::size_t TextStore::ByteSize() const {
  std::size_t n = 0;
  for (const auto& b : blocks_) n += b.text.size();
  return n;
}

std::size_t TextStore::MemoryUsage() const {
  std::size_t n = blocks_.capacity() * sizeof(Block) + first_.capacity() * sizeof(std::int64_t);
  for (const auto& b : blocks_) n += b.text.capacity() + b.starts.capacity() * sizeof(std::uint32_t);
  return n;
}

void TextStore::Replace(std::int64_t l1, std::size_t b1, std::int64_t l2, std::size_t b2, std::string_view text) {
  auto [bs, ks] = locate(l1);
  auto [be, ke] = locate(l2);
  Block& first = blocks_[bs];
  const std::size_t lineStart = first.starts[ks] & kOffset;
  const std::size_t from = lineStart + b1;
  const bool startNonASCII = (first.starts[ks] & kNonASCII) != 0;
  const bool endNonASCII = (blocks_[be].starts[ke] & kNonASCII) != 0;
  // flagFor decides whether a new line may hold non-ASCII: exactly for a
  // short line; for a long one from where its bytes came (the old start or
  // end line, or the inserted text), never by rescanning the whole line.
  auto flagFor = [&](const char* base, std::size_t pos, std::size_t end, bool head, bool tail,
                     std::string_view fromText) {
    if (end - pos <= 4096) return !IsASCII(std::string_view(base + pos, end - pos));
    return (head && startNonASCII) || (tail && endNonASCII) || !IsASCII(fromText);
  };
  if (bs != be) {
    // Bring the rest of the end block (from the end position on) into the
    // start block, and drop the blocks in between; the merged block is
    // indexed again from the start line.
    Block& last = blocks_[be];
    std::size_t to = (last.starts[ke] & kOffset) + b2;
    std::string tail = last.text.substr(to);
    first.text.resize(from);
    first.text.append(text);
    first.text.append(tail);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(bs) + 1,
                  blocks_.begin() + static_cast<std::ptrdiff_t>(be) + 1);
    first.starts.resize(ks);
    const char* base = first.text.data();
    std::size_t pos = lineStart, n = first.text.size();
    while (pos < n) {
      const void* nl = std::memchr(base + pos, '\n', n - pos);
      std::size_t e = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
      std::uint32_t st = static_cast<std::uint32_t>(pos);
      // A long line is left marked as maybe non-ASCII rather than rescanned.
      if (e - pos > 4096 || !IsASCII(std::string_view(base + pos, e - pos))) st |= kNonASCII;
      first.starts.push_back(st);
      pos = e + 1;
    }
    rechunk(bs);
    return;
  }
  // One block: only the start line, the inserted text and the end line's
  // tail are looked at; the lines after keep their flags and shift.
  const std::size_t to = (first.starts[ke] & kOffset) + b2;
  const std::size_t oldEndNL = first.end(ke) - 1;
  std::vector<std::uint32_t> later(first.starts.begin() + static_cast<std::ptrdiff_t>(ke) + 1, first.starts.end());
  first.text.replace(from, to - from, text);
  const std::int64_t delta = static_cast<std::int64_t>(text.size()) - static_cast<std::int64_t>(to - from);
  const std::size_t tailNL = static_cast<std::size_t>(static_cast<std::int64_t>(oldEndNL) + delta);
  first.starts.resize(ks);
  const char* base = first.text.data();
  std::size_t pos = lineStart, textPos = 0;
  bool head = true;
  for (;;) {
    std::size_t j = text.find('\n', textPos);
    bool lastLine = j == std::string_view::npos;
    std::size_t end = lastLine ? tailNL : from + j;
    std::string_view piece = text.substr(textPos, lastLine ? std::string_view::npos : j - textPos);
    std::uint32_t st = static_cast<std::uint32_t>(pos);
    if (flagFor(base, pos, end, head, lastLine, piece)) st |= kNonASCII;
    first.starts.push_back(st);
    if (lastLine) break;
    pos = end + 1;
    textPos = j + 1;
    head = false;
  }
  for (std::uint32_t st : later)
    first.starts.push_back(static_cast<std::uint32_t>(static_cast<std::int64_t>(st & kOffset) + delta) |
                           (st & kNonASCII));
  rechunk(bs);
}

// rechunk keeps block bs within size bounds: splits a large block in one
// pass, merges a small one into its neighbour.
void TextStore::rechunk(std::size_t bs) {
  Block& b = blocks_[bs];
  if (b.text.size() > kMax && b.lines() > 1) {
    std::vector<Block> pieces;
    std::size_t k = 0;
    while (k < b.lines()) {
      std::size_t start = b.starts[k] & kOffset;
      std::size_t j = k + 1;
      while (j < b.lines() && (b.starts[j] & kOffset) - start < kTarget) ++j;
      Block p;
      std::size_t end = j < b.lines() ? (b.starts[j] & kOffset) : b.text.size();
      p.text.assign(b.text, start, end - start);
      p.starts.reserve(j - k);
      for (std::size_t m = k; m < j; ++m)
        p.starts.push_back(static_cast<std::uint32_t>((b.starts[m] & kOffset) - start) | (b.starts[m] & kNonASCII));
      pieces.push_back(std::move(p));
      k = j;
    }
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(bs));
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(bs), std::make_move_iterator(pieces.begin()),
                   std::make_move_iterator(pieces.end()));
  } else if (b.text.size() < kMin && blocks_.size() > 1) {
    std::size_t other = bs + 1 < blocks_.size() ? bs + 1 : bs - 1;
    std::size_t lo = std::min(bs, other), hi = std::max(bs, other);
    if (blocks_[lo].text.size() + blocks_[hi].text.size() <= kTarget) {
      Block& a = blocks_[lo];
      Block& c = blocks_[hi];
      std::uint32_t off = static_cast<std::uint32_t>(a.text.size());
      a.text += c.text;
      for (std::uint32_t s : c.starts) a.starts.push_back(((s & kOffset) + off) | (s & kNonASCII));
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(hi));
      bs = lo;
    }
  }
  // An edit inside a line (typing) leaves every block's first line where it
  // was: the blocks after it need no renumbering.
  if (first_.size() == blocks_.size()) {
    const std::int64_t next = bs + 1 < blocks_.size() ? first_[bs + 1] : lineCount_;
    if (first_[bs] + static_cast<std::int64_t>(blocks_[bs].lines()) == next) return;
  }
  renumber(bs);
}

}  // namespace velto::buffer
