// Fuzzy matching for pickers and list filters: a text matches a query when
// the query's characters stand in it in order; matches are ranked by runs
// of consecutive characters, by characters at the start of a word or a path
// segment, and then by shorter texts. A query with a capital letter
// matches case; one without ignores it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::fuzzy {

class Pattern {
 public:
  explicit Pattern(std::string_view query);

  bool Empty() const { return runes_.empty(); }
  const std::string& Query() const { return query_; }
  // Narrows: every text that matches q also matches this pattern, so a
  // list filtered by this one need not look at the texts q left out.
  bool Narrows(const Pattern& q) const;
  // Score is how well text matches, higher being better, or NoMatch.
  int Score(std::string_view text) const;
  // Positions are the characters (code-point indexes) of text in the best
  // match, ascending; none when it does not match.
  std::vector<int> Positions(std::string_view text) const;

  static constexpr int NoMatch = -1;

 private:
  template <typename C>
  int score(const C* text, int n, std::vector<int>* positions) const;
  bool equal(char32_t pc, char32_t tc) const;

  std::string query_;
  std::u32string runes_;  // lower-cased unless the query matches case
  bool matchCase_ = false;
  bool ascii_ = true;
};

// Rank answers the indexes of the count texts that match, best first; ties
// go to the shorter text, then to the earlier index. An empty pattern
// keeps every index in order. From, when given, are the only indexes to
// look at (those a narrower pattern kept), in any order.
std::vector<int> Rank(const Pattern& p, int count, const std::function<std::string_view(int)>& text,
                      const std::vector<int>* from = nullptr);

// Hit is a text that matched with its place in Rank's order: the lower
// Key first, equal keys by Index. Kept with a ranking, it lets a list that
// grows rank only the texts it gained.
struct Hit {
  std::uint32_t Key;
  int Index;
  bool operator==(const Hit&) const = default;
};
// RankHits is Rank over the texts [first, count), each index with its key
// (an empty pattern's all 0); from, when given, are the only ones to look at.
std::vector<Hit> RankHits(const Pattern& p, int first, int count, const std::function<std::string_view(int)>& text,
                          const std::vector<Hit>* from = nullptr);
// Merge adds later, ranked by the same pattern over texts that all come
// after into's, to into: the order ranking them all at once gives.
void Merge(std::vector<Hit>& into, const std::vector<Hit>& later);

}  // namespace velto::fuzzy
