#include "core/base/fuzzy.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>
#include <cstdint>
#include <limits>

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::fuzzy {

namespace {

// The weights: a matched character is worth kMatch; one at the start of a
// path segment, of a word or of a capital in camel case earns a bonus (the
// query's first character twice that); a run keeps the bonus of its first
// character and at least kConsecutive; a gap costs kGapStart for its first
// character and kGapExtend for each further one.
constexpr int kMatch = 16;
constexpr int kGapStart = -3;
constexpr int kGapExtend = -1;
constexpr int kSegment = 10;
constexpr int kWord = 8;
constexpr int kCamel = 7;
constexpr int kConsecutive = 4;
constexpr int kFirstMultiplier = 2;
// Texts longer than this are matched on their first kMaxText characters.
constexpr int kMaxText = 4096;
constexpr int kNone = std::numeric_limits<int>::min() / 2;

bool isLower(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= 0x80 && unicode::ToUpper(c) != c); }
bool isUpper(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= 0x80 && unicode::ToLower(c) != c); }
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isAlnum(char32_t c) {
  return isDigit(c) || (c < 0x80 ? ((c | 0x20) >= U'a' && (c | 0x20) <= U'z') : unicode::IsLetter(c));
}

// For ASCII the classes and the bonus between two characters come from
// tables: most paths are ASCII, and this runs for every character of every
// path at every key.
enum cls : unsigned char { clsOther, clsSegment, clsWord, clsLower, clsUpper, clsDigit };
constexpr std::array<unsigned char, 128> kClass = [] {
  std::array<unsigned char, 128> t{};
  for (char c : std::string_view("/\\")) t[static_cast<std::size_t>(c)] = clsSegment;
  for (char c : std::string_view(" _-.:([<,")) t[static_cast<std::size_t>(c)] = clsWord;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = clsLower;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = clsUpper;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = clsDigit;
  return t;
}();
constexpr std::array<std::array<signed char, 6>, 6> kBonus = [] {
  std::array<std::array<signed char, 6>, 6> t{};
  for (int prev = 0; prev < 6; ++prev)
    for (int cur = 0; cur < 6; ++cur) {
      bool alnum = cur == clsLower || cur == clsUpper || cur == clsDigit;
      int b = 0;
      if (prev == clsSegment) b = kSegment;
      else if (!alnum) b = 0;
      else if (prev == clsWord) b = kWord;
      else if ((prev == clsLower && cur == clsUpper) || (prev != clsDigit && cur == clsDigit)) b = kCamel;
      t[static_cast<std::size_t>(prev)][static_cast<std::size_t>(cur)] = static_cast<signed char>(b);
    }
  return t;
}();
constexpr std::array<unsigned char, 256> kLowerByte = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

int bonus(char32_t prev, char32_t cur);
inline int bonusOf(char32_t prev, char32_t cur) {
  if (prev < 0x80 && cur < 0x80) {
    // The start of the text counts as after a separator of segments.
    unsigned char pc = prev == 0 ? static_cast<unsigned char>(clsSegment) : kClass[prev];
    return kBonus[pc][kClass[cur]];
  }
  return bonus(prev, cur);
}

int bonus(char32_t prev, char32_t cur) {
  if (prev == 0 || prev == U'/' || prev == U'\\') return kSegment;
  if (!isAlnum(cur)) return 0;
  if (prev == U' ' || prev == U'_' || prev == U'-' || prev == U'.' || prev == U':' || prev == U'(' ||
      prev == U'[' || prev == U'<' || prev == U',')
    return kWord;
  if ((isLower(prev) && isUpper(cur)) || (!isDigit(prev) && isDigit(cur))) return kCamel;
  return 0;
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  return unicode::ToLower(c);
}

bool asciiOnly(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

Pattern::Pattern(std::string_view query) : query_(query) {
  std::u32string r = utf8::Decode(query);
  for (char32_t c : r) {
    if (isUpper(c)) matchCase_ = true;
    if (c >= 0x80) ascii_ = false;
  }
  if (!matchCase_)
    for (auto& c : r) c = lower(c);
  runes_ = std::move(r);
}

bool Pattern::Narrows(const Pattern& q) const {
  // A longer query with the old one in front keeps a subset, while the
  // case rule stays the same.
  return !q.Empty() && matchCase_ == q.matchCase_ && query_.starts_with(q.query_);
}

bool Pattern::equal(char32_t pc, char32_t tc) const { return pc == (matchCase_ ? tc : lower(tc)); }

// score runs the alignment over the places where each of the query's
// characters stands: a cell is the best score of the query's first i + 1
// characters with character i matched at text position k, reached either
// from the cell at k - 1 (a run) or over a gap from the best cell of the
// row above at k - 2 or before.
template <typename C>
int Pattern::score(const C* text, int n, std::vector<int>* positions) const {
  using U = std::make_unsigned_t<C>;
  const int m = static_cast<int>(runes_.size());
  if (m == 0) return 0;
  n = std::min(n, kMaxText);
  const char32_t* pat = runes_.data();
  auto fold = [this](C c) -> char32_t {
    if constexpr (sizeof(C) == 1)
      return matchCase_ ? static_cast<unsigned char>(c) : kLowerByte[static_cast<unsigned char>(c)];
    else
      return matchCase_ ? static_cast<char32_t>(c) : lower(static_cast<char32_t>(c));
  };
  auto bonusAt = [&](int at) { return bonusOf(at == 0 ? 0 : static_cast<U>(text[at - 1]), static_cast<U>(text[at])); };
  // Quick refusal, and the span the alignment needs: from the first place
  // the first character can go to the last place the last one can.
  int first = -1, j = 0;
  for (int i = 0; i < m; ++i, ++j) {
    while (j < n && fold(text[j]) != pat[i]) ++j;
    if (j >= n) return NoMatch;
    if (i == 0) first = j;
  }
  int last = n - 1;
  for (int i = m - 1, k = n - 1; i >= 0; --i, --k) {
    while (fold(text[k]) != pat[i]) --k;
    if (i == m - 1) last = k;
  }
  struct cell {
    int k, score, run;  // run: the bonus of the run's first character
    int from;           // the cell of the row above it came from, or -1
  };
  thread_local std::vector<char32_t> low;
  thread_local std::vector<cell> cells;
  const auto w = static_cast<std::size_t>(last - first + 1);
  if (low.size() < w) low.resize(w);
  for (std::size_t k = 0; k < w; ++k) low[k] = fold(text[first + static_cast<int>(k)]);
  cells.clear();
  std::size_t rowBegin = 0, rowEnd = 0;  // the row above, in cells
  for (int i = 0; i < m; ++i) {
    const char32_t pc = pat[i];
    const std::size_t begin = cells.size();
    std::size_t q = rowBegin;       // the next cell of the row above not yet passed
    int gapBest = kNone, gapFrom = -1;  // max of score + k over the row above's cells at k - 2 or before
    for (int k = 0; k < static_cast<int>(w); ++k) {
      if (low[static_cast<std::size_t>(k)] != pc) continue;
      const int b = bonusAt(first + k);
      if (i == 0) {
        cells.push_back({k, kMatch + b * kFirstMultiplier, b, -1});
        continue;
      }
      while (q < rowEnd && cells[q].k <= k - 2) {
        // A gap of g characters costs kGapStart + (g - 1) * kGapExtend.
        int v = cells[q].score - kGapExtend * cells[q].k;
        if (v >= gapBest) {
          gapBest = v;
          gapFrom = static_cast<int>(q);
        }
        ++q;
      }
      int best = kNone, run = 0, from = -1;
      if (q < rowEnd && cells[q].k == k - 1) {
        const cell& c = cells[q];
        best = c.score + kMatch + std::max(std::max(b, c.run), kConsecutive);
        run = c.run;
        from = static_cast<int>(q);
      }
      if (gapFrom >= 0) {
        int g = gapBest + kGapExtend * (k - 2) + kGapStart + kMatch + b;
        if (g > best) {
          best = g;
          run = b;
          from = gapFrom;
        }
      }
      if (from >= 0) cells.push_back({k, best, run, from});
    }
    if (cells.size() == begin) return NoMatch;
    rowBegin = begin;
    rowEnd = cells.size();
  }
  std::size_t top = rowBegin;
  for (std::size_t c = rowBegin; c < rowEnd; ++c)
    if (cells[c].score > cells[top].score) top = c;
  if (positions) {
    positions->assign(static_cast<std::size_t>(m), 0);
    int c = static_cast<int>(top);
    for (int i = m - 1; i >= 0; --i) {
      (*positions)[static_cast<std::size_t>(i)] = first + cells[static_cast<std::size_t>(c)].k;
      c = cells[static_cast<std::size_t>(c)].from;
    }
  }
  // Never below 0, so that NoMatch stays apart from a poor match.
  return std::max(cells[top].score, 0);
}

int Pattern::Score(std::string_view text) const {
  if (runes_.empty()) return 0;
  // An ASCII query matches bytes: no other character's bytes equal its
  // characters, nor lower-case to them. A byte of such a character counts
  // as neither letter nor separator for the bonuses.
  if (ascii_ || asciiOnly(text))
    return score(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), nullptr);
  std::u32string r = utf8::Decode(text);
  return score(r.data(), static_cast<int>(r.size()), nullptr);
}

std::vector<int> Pattern::Positions(std::string_view text) const {
  std::vector<int> out;
  if (runes_.empty()) return out;
  int s;
  if (asciiOnly(text)) {
    s = score(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), &out);
  } else {
    std::u32string r = utf8::Decode(text);
    s = score(r.data(), static_cast<int>(r.size()), &out);
  }
  if (s == NoMatch) out.clear();
  return out;
}

std::vector<Hit> RankHits(const Pattern& p, int first, int count, const std::function<std::string_view(int)>& text,
                          const std::vector<Hit>* from) {
  std::vector<Hit> hits;
  first = std::max(first, 0);
  if (p.Empty()) {
    // Every text, in order: one key for all.
    for (int i = first; i < count; ++i) hits.push_back({0, i});
    return hits;
  }
  // One key per hit: the score (higher first), then the length (shorter
  // first); the hits come in the texts' order, and a stable sort keeps it
  // among equals. Two counting passes of 16 bits sort a long list in linear time.
  auto consider = [&](int i) {
    std::string_view t = text(i);
    int s = p.Score(t);
    if (s == Pattern::NoMatch) return;
    auto score = static_cast<std::uint32_t>(std::min(s, 0xFFFF));
    auto length = static_cast<std::uint32_t>(std::min<std::size_t>(t.size(), 0xFFFF));
    hits.push_back({(0xFFFFu - score) << 16 | length, i});
  };
  if (from) {
    // In the order of the texts, not of the old ranking: going through
    // memory in order is several times faster on a long list.
    std::vector<char> kept(static_cast<std::size_t>(std::max(count - first, 0)), 0);
    for (const Hit& h : *from)
      if (h.Index >= first && h.Index < count) kept[static_cast<std::size_t>(h.Index - first)] = 1;
    for (int i = first; i < count; ++i)
      if (kept[static_cast<std::size_t>(i - first)]) consider(i);
  } else {
    for (int i = first; i < count; ++i) consider(i);
  }
  // The counting passes pay for their 256 KiB table only on long lists;
  // a short one is sorted in place, in the same order.
  if (hits.size() < 4096) {
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.Key < b.Key; });
    return hits;
  }
  std::vector<Hit> sorted(hits.size());
  std::vector<std::uint32_t> counts(1u << 16);
  for (int shift : {0, 16}) {
    std::fill(counts.begin(), counts.end(), 0u);
    for (const auto& h : hits) ++counts[(h.Key >> shift) & 0xFFFFu];
    std::uint32_t sum = 0;
    for (auto& c : counts) sum += std::exchange(c, sum);
    for (const auto& h : hits) sorted[counts[(h.Key >> shift) & 0xFFFFu]++] = h;
    hits.swap(sorted);
  }
  return hits;
}

std::vector<int> Rank(const Pattern& p, int count, const std::function<std::string_view(int)>& text,
                      const std::vector<int>* from) {
  std::vector<Hit> kept;
  if (from) {
    kept.reserve(from->size());
    for (int i : *from) kept.push_back({0, i});
  }
  std::vector<int> out;
  auto hits = RankHits(p, 0, count, text, from ? &kept : nullptr);
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back(h.Index);
  return out;
}

void Merge(std::vector<Hit>& into, const std::vector<Hit>& later) {
  if (later.empty()) return;
  auto byKey = [](const Hit& a, const Hit& b) { return a.Key < b.Key; };
  // Only what ranks after later's best moves; on equal keys into's come
  // first, their indexes being the lower.
  auto n = static_cast<std::ptrdiff_t>(into.size());
  auto start = std::upper_bound(into.begin(), into.end(), later.front(), byKey) - into.begin();
  into.insert(into.end(), later.begin(), later.end());
  std::inplace_merge(into.begin() + start, into.begin() + n, into.end(), byKey);
}

}  // namespace velto::fuzzy
