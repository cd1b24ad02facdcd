#include "core/base/fuzzy.h"

#include <algorithm>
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

// score runs the alignment: best[i][j] is the best score of the query's
// first i + 1 characters with character i matched at text position j.
template <typename C>
int Pattern::score(const C* text, int n, std::vector<int>* positions) const {
  const int m = static_cast<int>(runes_.size());
  if (m == 0) return 0;
  n = std::min(n, kMaxText);
  // Quick refusal, and the span the alignment needs: from the first place
  // the first character can go to the last place the last one can.
  int first = -1, j = 0;
  for (int i = 0; i < m; ++i, ++j) {
    while (j < n && !equal(runes_[static_cast<std::size_t>(i)], static_cast<char32_t>(text[j]))) ++j;
    if (j >= n) return NoMatch;
    if (i == 0) first = j;
  }
  int last = n - 1;
  for (int i = m - 1, k = n - 1; i >= 0; --i, --k) {
    while (!equal(runes_[static_cast<std::size_t>(i)], static_cast<char32_t>(text[k]))) --k;
    if (i == m - 1) last = k;
  }
  const int w = last - first + 1;
  thread_local std::vector<int> bonuses, prevRow, row, prevRun, run;
  thread_local std::vector<int> all;       // every row, for the positions
  thread_local std::vector<char> fromGap;  // every row: the cell came over a gap
  bonuses.assign(static_cast<std::size_t>(w), 0);
  for (int k = 0; k < w; ++k) {
    int at = first + k;
    bonuses[static_cast<std::size_t>(k)] =
        bonus(at == 0 ? 0 : static_cast<char32_t>(text[at - 1]), static_cast<char32_t>(text[at]));
  }
  prevRow.assign(static_cast<std::size_t>(w), kNone);
  row.assign(static_cast<std::size_t>(w), kNone);
  prevRun.assign(static_cast<std::size_t>(w), 0);  // the bonus of the run's first character
  run.assign(static_cast<std::size_t>(w), 0);
  if (positions) {
    all.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(m), kNone);
    fromGap.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(m), 0);
  }
  for (int i = 0; i < m; ++i) {
    char32_t pc = runes_[static_cast<std::size_t>(i)];
    int gap = kNone;  // the best of the row above, less the gap to here
    for (int k = 0; k < w; ++k) {
      if (i > 0 && k >= 2) gap = std::max(gap + kGapExtend, prevRow[static_cast<std::size_t>(k - 2)] + kGapStart);
      int best = kNone, runBonus = 0;
      bool overGap = false;
      if (equal(pc, static_cast<char32_t>(text[first + k]))) {
        int b = bonuses[static_cast<std::size_t>(k)];
        if (i == 0) {
          best = kMatch + b * kFirstMultiplier;
          runBonus = b;
        } else {
          if (k >= 1 && prevRow[static_cast<std::size_t>(k - 1)] > kNone) {
            int rb = std::max({b, prevRun[static_cast<std::size_t>(k - 1)], kConsecutive});
            best = prevRow[static_cast<std::size_t>(k - 1)] + kMatch + rb;
            runBonus = prevRun[static_cast<std::size_t>(k - 1)] ? prevRun[static_cast<std::size_t>(k - 1)] : b;
          }
          if (gap > kNone && gap + kMatch + b > best) {
            best = gap + kMatch + b;
            runBonus = b;
            overGap = true;
          }
        }
      }
      row[static_cast<std::size_t>(k)] = best;
      run[static_cast<std::size_t>(k)] = best > kNone ? std::max(runBonus, 1) : 0;
      if (positions) {
        all[static_cast<std::size_t>(i) * static_cast<std::size_t>(w) + static_cast<std::size_t>(k)] = best;
        fromGap[static_cast<std::size_t>(i) * static_cast<std::size_t>(w) + static_cast<std::size_t>(k)] = overGap;
      }
    }
    std::swap(prevRow, row);
    std::swap(prevRun, run);
  }
  int top = kNone, at = -1;
  for (int k = 0; k < w; ++k)
    if (prevRow[static_cast<std::size_t>(k)] > top) {
      top = prevRow[static_cast<std::size_t>(k)];
      at = k;
    }
  if (top <= kNone) return NoMatch;
  if (positions) {
    positions->assign(static_cast<std::size_t>(m), 0);
    auto cell = [&](int i, int k) {
      return all[static_cast<std::size_t>(i) * static_cast<std::size_t>(w) + static_cast<std::size_t>(k)];
    };
    for (int i = m - 1, k = at; i >= 0; --i) {
      (*positions)[static_cast<std::size_t>(i)] = first + k;
      if (i == 0) break;
      if (!fromGap[static_cast<std::size_t>(i) * static_cast<std::size_t>(w) + static_cast<std::size_t>(k)]) {
        --k;  // the run goes on from the character before
        continue;
      }
      // Over a gap: the cell above that the gap's score came from.
      int want = cell(i, k) - kMatch - bonuses[static_cast<std::size_t>(k)];
      int from = -1;
      for (int q = k - 2; q >= 0; --q) {
        int c = cell(i - 1, q);
        if (c > kNone && c + kGapStart + kGapExtend * (k - q - 2) == want) {
          from = q;
          break;
        }
      }
      k = from;
    }
  }
  // Never below 0, so that NoMatch stays apart from a poor match.
  return std::max(top, 0);
}

int Pattern::Score(std::string_view text) const {
  if (runes_.empty()) return 0;
  if (asciiOnly(text)) return score(text.data(), static_cast<int>(text.size()), nullptr);
  std::u32string r = utf8::Decode(text);
  return score(r.data(), static_cast<int>(r.size()), nullptr);
}

std::vector<int> Pattern::Positions(std::string_view text) const {
  std::vector<int> out;
  if (runes_.empty()) return out;
  int s;
  if (asciiOnly(text)) {
    s = score(text.data(), static_cast<int>(text.size()), &out);
  } else {
    std::u32string r = utf8::Decode(text);
    s = score(r.data(), static_cast<int>(r.size()), &out);
  }
  if (s == NoMatch) out.clear();
  return out;
}

std::vector<int> Rank(const Pattern& p, int count, const std::function<std::string_view(int)>& text,
                      const std::vector<int>* from) {
  std::vector<int> out;
  if (p.Empty()) {
    out.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = i;
    return out;
  }
  struct hit {
    int score, length, index;
  };
  std::vector<hit> hits;
  auto consider = [&](int i) {
    std::string_view t = text(i);
    int s = p.Score(t);
    if (s != Pattern::NoMatch) hits.push_back({s, static_cast<int>(t.size()), i});
  };
  if (from) {
    for (int i : *from)
      if (i >= 0 && i < count) consider(i);
  } else {
    for (int i = 0; i < count; ++i) consider(i);
  }
  std::sort(hits.begin(), hits.end(), [](const hit& a, const hit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.length != b.length) return a.length < b.length;
    return a.index < b.index;
  });
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back(h.index);
  return out;
}

}  // namespace velto::fuzzy
