#include "core/buffer/text_store.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/base/text.h"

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

namespace {

// slack is the room a block grown by an edit of inserted bytes to n bytes
// gets past its text: a little for typing, more for a paste that comes in
// pieces, so that neither copies the block at every edit; never half again
// its size, where doubling would be.
std::size_t slack(std::size_t n, std::size_t inserted) { return std::max(n / 32 + 64, std::min(4 * inserted, n / 2)); }
// roomy: more room than growing leaves, kept after text was taken out.
bool roomy(const std::string& s) { return s.capacity() > s.size() + s.size() / 2 + 128; }

// replaceText makes s its bytes before from, then text, then the bytes of
// tail from at on (tail may be s itself, with at >= from). Grown past its
// room, s is made anew with some slack.
void replaceText(std::string& s, std::size_t from, std::string_view text, const std::string& tail, std::size_t at) {
  const std::size_t n = from + text.size() + (tail.size() - at);
  if (n > s.capacity()) {
    std::string t;
    t.reserve(n + slack(n, text.size()));
    t.append(s, 0, from);
    t.append(text);
    t.append(tail, at);
    s = std::move(t);
  } else if (&tail == &s) {
    s.replace(from, at - from, text);
  } else {
    s.resize(from);
    s.append(text);
    s.append(tail, at);
  }
}

// above is the mask of a word's bits n and higher.
std::uint64_t above(std::ptrdiff_t n) { return n <= 0 ? ~std::uint64_t{0} : n >= 64 ? 0 : ~std::uint64_t{0} << n; }

// bitsAt answers the 64 bits of w from bit pos on; bits outside w are 0.
std::uint64_t bitsAt(const std::vector<std::uint64_t>& w, std::ptrdiff_t pos) {
  if (pos <= -64) return 0;
  if (pos < 0) return bitsAt(w, 0) << -pos;
  const std::size_t i = static_cast<std::size_t>(pos) >> 6, s = static_cast<std::size_t>(pos) & 63;
  const std::uint64_t lo = i < w.size() ? w[i] >> s : 0;
  const std::uint64_t hi = s != 0 && i + 1 < w.size() ? w[i + 1] << (64 - s) : 0;
  return lo | hi;
}

// joinBits makes count bits: a's bit q below cut, b's bit q - shift from
// start on, 0 between; trailing zero words are left out.
std::vector<std::uint64_t> joinBits(const std::vector<std::uint64_t>& a, std::size_t cut,
                                    const std::vector<std::uint64_t>& b, std::size_t start, std::ptrdiff_t shift,
                                    std::size_t count) {
  std::vector<std::uint64_t> out((count + 63) / 64);
  std::size_t used = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto base = static_cast<std::ptrdiff_t>(i * 64);
    std::uint64_t w = (i < a.size() ? a[i] : 0) & ~above(static_cast<std::ptrdiff_t>(cut) - base);
    w |= bitsAt(b, base - shift) & above(static_cast<std::ptrdiff_t>(start) - base);
    w &= ~above(static_cast<std::ptrdiff_t>(count) - base);
    out[i] = w;
    if (w) used = i + 1;
  }
  out.resize(used);
  out.shrink_to_fit();
  return out;
}

}  // namespace

void TextStore::Block::setWide(std::size_t k, bool on) {
  const std::size_t w = k >> 6;
  if (w >= wide.size()) {
    if (!on) return;
    wide.resize(w + 1);
  }
  const std::uint64_t bit = std::uint64_t{1} << (k & 63);
  if (on) wide[w] |= bit;
  else wide[w] &= ~bit;
}

TextStore::TextStore() {
  blocks_.push_back(Block{"\n", {0}, {}});
  first_.push_back(0);
}

// index rebuilds the line starts of b from a line whose start is known.
void TextStore::index(Block& b, std::size_t fromLine, std::size_t fromByte) {
  b.starts.resize(fromLine);
  const char* base = b.text.data();
  const std::size_t n = b.text.size();
  const bool blockASCII = IsASCII(std::string_view(b.text).substr(fromByte));
  if (fromLine == 0) {
    const std::size_t lines = CountLineFeeds(b.text) + (n > 0 && b.text.back() != '\n' ? 1 : 0);
    b.starts.reserve(lines);
    b.wide.clear();
    if (!blockASCII) b.wide.reserve((lines + 63) / 64);
  }
  std::size_t pos = fromByte;
  while (pos < n) {
    const void* nl = std::memchr(base + pos, '\n', n - pos);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : n;
    assert(pos <= 0xffff);
    b.starts.push_back(static_cast<std::uint16_t>(pos));
    b.setWide(b.starts.size() - 1, !blockASCII && !IsASCII(std::string_view(base + pos, end - pos)));
    pos = end + 1;
  }
}

void TextStore::pack(Block& b, const std::vector<std::uint32_t>& loose, std::size_t from, std::size_t to,
                     std::size_t base) {
  std::vector<std::uint16_t> starts;
  std::vector<std::uint64_t> wide;
  starts.reserve(to - from);
  for (std::size_t k = from; k < to; ++k) {
    const std::size_t at = (loose[k] & kOffset) - base;
    assert(at <= 0xffff);
    starts.push_back(static_cast<std::uint16_t>(at));
    if (loose[k] & kNonASCII) {
      const std::size_t j = k - from;
      if (wide.empty()) wide.reserve((to - from + 63) / 64);
      if (wide.size() <= j >> 6) wide.resize((j >> 6) + 1);
      wide[j >> 6] |= std::uint64_t{1} << (j & 63);
    }
  }
  b.starts = std::move(starts);
  b.wide = std::move(wide);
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
    std::size_t have = cur_.text.size();
    // A block ends at the first line feed that makes it kTarget bytes or more.
    std::size_t from = have + 1 >= kTarget ? 0 : kTarget - 1 - have;
    const void* nl = from < piece.size() ? std::memchr(piece.data() + from, '\n', piece.size() - from) : nullptr;
    if (!nl) {
      // Room for a block and the line that ends it, so appending rarely grows it.
      if (cur_.text.capacity() < kTarget) cur_.text.reserve(kTarget + 1024);
      cur_.text.append(piece);
      return;
    }
    std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data()) + 1;
    if (have == 0) {
      // The whole block is in the piece: it is made at its size at once.
      Block b;
      b.text.assign(piece.data(), cut);
      index(b, 0, 0);
      blocks_.push_back(std::move(b));
    } else {
      cur_.text.append(piece.substr(0, cut));
      close();
    }
    piece.remove_prefix(cut);
  }
}

void TextStore::Builder::AppendLines(const TextStore& from, std::size_t b, std::size_t first, std::size_t end) {
  if (first >= end) return;
  const Block& src = from.blocks_[b];
  const std::size_t runStart = src.starts[first];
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
    const std::size_t have = cur_.text.size(), base = src.starts[k];
    // The block ends with the first line that makes it kTarget bytes or
    // more, as Append cuts it.
    bool full = false;
    std::size_t j = k;
    while (j < end && !full) full = src.end(j++) - base + have >= kTarget;
    // A whole block of known lines is made at its size at once.
    Block direct;
    Block& into = have == 0 && full ? direct : cur_;
    if (&into == &direct) into.starts.reserve(j - k);
    for (std::size_t m = k; m < j; ++m) {
      into.starts.push_back(static_cast<std::uint16_t>(src.starts[m] - base + have));
      if (src.maybeWide(m)) into.setWide(into.starts.size() - 1, true);
    }
    if (&into == &direct) {
      direct.text.assign(src.text, base, src.end(j - 1) - base);
      blocks_.push_back(std::move(direct));
    } else {
      if (cur_.text.capacity() < kTarget) cur_.text.reserve(kTarget + 1024);
      cur_.text.append(src.text, base, src.end(j - 1) - base);
      known_ = cur_.text.size();
      if (full) close();
    }
    k = j;
  }
}

// close makes a block of the text gathered in cur_, at its size: cur_
// keeps its room for the next one.
void TextStore::Builder::close() {
  if (cur_.text.empty()) return;
  index(cur_, cur_.starts.size(), known_);
  Block b;
  b.text.assign(cur_.text);
  b.starts.assign(cur_.starts.begin(), cur_.starts.end());
  b.wide.assign(cur_.wide.begin(), cur_.wide.end());
  blocks_.push_back(std::move(b));
  cur_.text.clear();
  cur_.starts.clear();
  cur_.wide.clear();
  // Room grown by a long line is given back.
  if (cur_.text.capacity() > 4 * kTarget) cur_ = Block{};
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
  const std::size_t s = bl.starts[k];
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
  return std::string_view(bl.text).substr(bl.starts[k]);
}

bool TextStore::MaybeNonASCII(std::int64_t i) const {
  if (i < 0 || i >= lineCount_) return false;
  auto [b, k] = locate(i);
  return blocks_[b].maybeWide(k);
}

std::pair<std::int64_t, std::size_t> TextStore::LineAt(std::size_t b, std::size_t offset) const {
  const auto& st = blocks_[b].starts;
  const std::size_t lo = static_cast<std::size_t>(std::upper_bound(st.begin() + 1, st.end(), offset) - st.begin()) - 1;
  return {first_[b] + static_cast<std::int64_t>(lo), st[lo]};
}

std::string TextStore::Range(std::int64_t l1, std::size_t b1, std::int64_t l2, std::size_t b2) const {
  std::string out;
  auto [bs, ks] = locate(l1);
  auto [be, ke] = locate(l2);
  std::size_t from = blocks_[bs].starts[ks] + b1;
  std::size_t to = blocks_[be].starts[ke] + b2;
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
    b.text.resize(b.starts.back());
    b.setWide(b.lines() - 1, false);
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
  for (const auto& b : blocks_)
    n += b.text.capacity() + b.starts.capacity() * sizeof(std::uint16_t) + b.wide.capacity() * sizeof(std::uint64_t);
  return n;
}

void TextStore::Replace(std::int64_t l1, std::size_t b1, std::int64_t l2, std::size_t b2, std::string_view text) {
  auto [bs, ks] = locate(l1);
  auto [be, ke] = locate(l2);
  Block& first = blocks_[bs];
  const std::size_t lineStart = first.starts[ks];
  const std::size_t from = lineStart + b1;
  const bool startNonASCII = first.maybeWide(ks);
  const bool endNonASCII = blocks_[be].maybeWide(ke);
  // flagFor decides whether a new line may hold non-ASCII: exactly for a
  // short line; for a long one from where its bytes came (the old start or
  // end line, or the inserted text), never by rescanning the whole line.
  auto flagFor = [&](const char* base, std::size_t pos, std::size_t end, bool head, bool tail,
                     std::string_view fromText) {
    if (end - pos <= 4096) return !IsASCII(std::string_view(base + pos, end - pos));
    return (head && startNonASCII) || (tail && endNonASCII) || !IsASCII(fromText);
  };
  std::vector<std::uint32_t> loose;
  if (bs != be) {
    // Bring the rest of the end block (from the end position on) into the
    // start block, and drop the blocks in between; the merged block is
    // indexed again from the start line.
    const Block& last = blocks_[be];
    const std::size_t to = last.starts[ke] + b2;
    replaceText(first.text, from, text, last.text, to);
    const std::size_t n = first.text.size();
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(bs) + 1,
                  blocks_.begin() + static_cast<std::ptrdiff_t>(be) + 1);
    for (std::size_t k = 0; k < ks; ++k) loose.push_back(first.loose(k));
    const char* base = first.text.data();
    std::size_t pos = lineStart;
    while (pos < n) {
      const void* nl = std::memchr(base + pos, '\n', n - pos);
      std::size_t e = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
      auto st = static_cast<std::uint32_t>(pos);
      // A long line is left marked as maybe non-ASCII rather than rescanned.
      if (e - pos > 4096 || !IsASCII(std::string_view(base + pos, e - pos))) st |= kNonASCII;
      loose.push_back(st);
      pos = e + 1;
    }
    settle(bs, loose);
    return;
  }
  // One block: only the start line, the inserted text and the end line's
  // tail are looked at; the lines after keep their flags and shift.
  const std::size_t to = first.starts[ke] + b2;
  const std::size_t oldEndNL = first.end(ke) - 1;
  const std::size_t oldLines = first.lines(), removed = ke - ks + 1;
  const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(to - from);
  const std::size_t n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(first.text.size()) + delta);
  const void* lastNL = text.empty() ? nullptr : ::memrchr(text.data(), '\n', text.size());
  std::size_t lastStart = lineStart;
  if (ke + 1 < oldLines) lastStart = static_cast<std::size_t>(first.starts[oldLines - 1] + delta);
  else if (lastNL) lastStart = from + static_cast<std::size_t>(static_cast<const char*>(lastNL) - text.data()) + 1;
  replaceText(first.text, from, text, first.text, to);
  // The 16-bit starts hold while the block is not cut: else they are made
  // in full width first.
  const bool cut = n > kMax && (oldLines > removed || lastNL != nullptr) && lastStart >= kTarget;
  const std::size_t added = cut ? 0 : CountLineFeeds(text) + 1, lines = oldLines - removed + added;
  auto shift = [&](std::size_t k) {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(first.starts[k]) + delta);
  };
  if (cut) {
    for (std::size_t k = 0; k < ks; ++k) loose.push_back(first.loose(k));
  } else {
    auto& st = first.starts;
    if (added > removed) {
      const std::size_t grow = added - removed;
      if (st.size() + grow > st.capacity()) st.reserve(st.size() + grow + slack(st.size(), grow));
      st.insert(st.begin() + static_cast<std::ptrdiff_t>(ke) + 1, grow, 0);
    } else if (added < removed) {
      st.erase(st.begin() + static_cast<std::ptrdiff_t>(ks + added), st.begin() + static_cast<std::ptrdiff_t>(ke) + 1);
    }
    for (std::size_t k = ks + added; k < lines; ++k) st[k] = static_cast<std::uint16_t>(shift(k));
    if (!first.wide.empty() && added != removed)
      first.wide = joinBits(first.wide, ks, first.wide, ks + added,
                            static_cast<std::ptrdiff_t>(added) - static_cast<std::ptrdiff_t>(removed), lines);
  }
  const std::size_t tailNL = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(oldEndNL) + delta);
  const char* base = first.text.data();
  std::size_t pos = lineStart, textPos = 0;
  bool head = true;
  for (std::size_t k = ks;; ++k) {
    std::size_t j = text.find('\n', textPos);
    bool lastLine = j == std::string_view::npos;
    std::size_t end = lastLine ? tailNL : from + j;
    std::string_view piece = text.substr(textPos, lastLine ? std::string_view::npos : j - textPos);
    const bool wide = flagFor(base, pos, end, head, lastLine, piece);
    if (cut) {
      loose.push_back(static_cast<std::uint32_t>(pos) | (wide ? kNonASCII : 0));
    } else {
      first.starts[k] = static_cast<std::uint16_t>(pos);
      first.setWide(k, wide);
    }
    if (lastLine) break;
    pos = end + 1;
    textPos = j + 1;
    head = false;
  }
  if (cut) {
    for (std::size_t k = ke + 1; k < oldLines; ++k)
      loose.push_back(static_cast<std::uint32_t>(shift(k)) | (first.maybeWide(k) ? kNonASCII : 0));
    settle(bs, loose);
    return;
  }
  if (roomy(first.text)) first.text.shrink_to_fit();
  rechunk(bs);
}

// settle gives block bs its starts, cutting it in one pass into pieces
// whose lines start within kTarget of the piece's first when it grew past
// kMax with a line starting at kTarget or later.
void TextStore::settle(std::size_t bs, std::vector<std::uint32_t>& loose) {
  Block& b = blocks_[bs];
  const std::size_t n = b.text.size();
  if (n <= kMax || loose.size() <= 1 || (loose.back() & kOffset) < kTarget) {
    if (roomy(b.text)) b.text.shrink_to_fit();
    pack(b, loose, 0, loose.size(), 0);
    rechunk(bs);
    return;
  }
  std::vector<Block> pieces;
  std::size_t k = 0;
  while (k < loose.size()) {
    const std::size_t start = loose[k] & kOffset;
    std::size_t j = k + 1;
    while (j < loose.size() && (loose[j] & kOffset) - start < kTarget) ++j;
    Block p;
    const std::size_t end = j < loose.size() ? (loose[j] & kOffset) : n;
    p.text.assign(b.text, start, end - start);
    pack(p, loose, k, j, start);
    pieces.push_back(std::move(p));
    k = j;
  }
  blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(bs));
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(bs), std::make_move_iterator(pieces.begin()),
                 std::make_move_iterator(pieces.end()));
  // The blocks an edit across blocks took out may be as many as the pieces
  // added: the count alone cannot tell rechunk that the numbers are stale.
  renumber(bs);
  rechunk(bs);
}

// rechunk merges a small block bs into its neighbour and renumbers.
void TextStore::rechunk(std::size_t bs) {
  Block& b = blocks_[bs];
  if (b.text.size() < kMin && blocks_.size() > 1) {
    std::size_t other = bs + 1 < blocks_.size() ? bs + 1 : bs - 1;
    std::size_t lo = std::min(bs, other), hi = std::max(bs, other);
    if (blocks_[lo].text.size() + blocks_[hi].text.size() <= kTarget) {
      Block& a = blocks_[lo];
      Block& c = blocks_[hi];
      const std::size_t off = a.text.size(), aLines = a.lines(), n = off + c.text.size();
      if (n > a.text.capacity()) {
        std::string t;
        t.reserve(n);
        t.append(a.text);
        a.text = std::move(t);
      }
      a.text += c.text;
      a.starts.reserve(aLines + c.lines());
      for (std::uint16_t s : c.starts) a.starts.push_back(static_cast<std::uint16_t>(s + off));
      if (!c.wide.empty())
        a.wide = joinBits(a.wide, aLines, c.wide, aLines, static_cast<std::ptrdiff_t>(aLines), a.lines());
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
