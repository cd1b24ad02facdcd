#include "core/base/fuzzy.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"

namespace velto::fuzzy {
namespace {

std::vector<std::string> ranked(std::string_view query, const std::vector<std::string>& texts) {
  Pattern p(query);
  std::vector<std::string> out;
  for (int i : Rank(p, static_cast<int>(texts.size()), [&](int k) { return std::string_view(texts[static_cast<std::size_t>(k)]); }))
    out.push_back(texts[static_cast<std::size_t>(i)]);
  return out;
}

TEST(Fuzzy, CharactersInOrderAndTheCaseRule) {
  struct Case {
    const char* query;
    const char* text;
    bool matches;
  } cases[] = {
      {"abc", "a_b_c", true},     {"abc", "acb", false},        {"abc", "ab", false},
      {"", "anything", true},     {"zod", "ZodString", true},   {"Zod", "zodString", false},
      {"ZodS", "ZodString", true}, {"zods", "schemas/ZOD_S", true}, {"é", "café.js", true},
      {"CAFÉ", "café", false},    {"ÉT", "été", false},          {"éé", "ÉtÉ", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pattern(c.query).Score(c.text) != Pattern::NoMatch, c.matches) << c.query << " in " << c.text;
}

TEST(Fuzzy, RankingPrefersRunsWordAndSegmentStartsThenShortTexts) {
  struct Case {
    const char* query;
    std::vector<std::string> texts;
    std::vector<std::string> want;
  } cases[] = {
      // A run at a word's start beats the same letters at word starts apart.
      {"abc", {"a_b_c", "abc_x"}, {"abc_x", "a_b_c"}},
      // A path segment's start beats the middle of a name.
      {"f", {"ab/xfy", "ab/fxy"}, {"ab/fxy", "ab/xfy"}},
      // A capital in camel case counts as a word start.
      {"ds", {"ydxsy", "DocSymbol"}, {"DocSymbol", "ydxsy"}},
      // Equal matches: the shorter path first, then the list's order.
      {"abc", {"x/abc/long.js", "x/abc.js", "y/abc.js"}, {"x/abc.js", "y/abc.js", "x/abc/long.js"}},
      // The file's own name, typed in part, beats letters spread over the path.
      {"gofile", {"gopher/xfile.txt", "src/go/lib/file.cpp", "src/core/app/gofile.cpp"},
       {"src/core/app/gofile.cpp", "src/go/lib/file.cpp", "gopher/xfile.txt"}},
      // What does not match is left out.
      {"zz", {"a", "zz", "z/z", "zaz"}, {"zz", "z/z", "zaz"}},
      // The case: the symbol typed in part, not the first letter.
      {"ZodS", {"safeParse", "ZodString", "ZodSchema", "zodSomething"}, {"ZodString", "ZodSchema"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ranked(c.query, c.texts), c.want) << c.query;
}

TEST(Fuzzy, PositionsAreTheBestMatchsCharacters) {
  struct Case {
    const char* query;
    const char* text;
    std::vector<int> want;
  } cases[] = {
      {"gf", "src/go_file.cpp", {4, 7}},
      {"main", "src/domain/main.cpp", {11, 12, 13, 14}},  // the whole word, not d-o-m-a-i-n's tail
      {"abc", "a_b_c abc", {6, 7, 8}},
      {"ac", "xaxbxc", {1, 5}},
      {"éé", "d/été.txt", {2, 4}},  // characters, not bytes
      {"x", "abc", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Pattern(c.query).Positions(c.text), c.want) << c.query << " in " << c.text;
}

TEST(Fuzzy, ANarrowerQueryRanksTheSameFromTheWiderOnesMatches) {
  std::vector<std::string> texts;
  for (int i = 0; i < 500; ++i) texts.push_back("dir" + std::to_string(i % 7) + "/file_" + std::to_string(i * 37 % 101) + ".js");
  auto text = [&](int k) { return std::string_view(texts[static_cast<std::size_t>(k)]); };
  Pattern wide("f1"), narrow("f1.j");
  ASSERT_TRUE(narrow.Narrows(wide));
  EXPECT_FALSE(Pattern("F1").Narrows(Pattern("f")));  // the case rule changed
  EXPECT_FALSE(Pattern("f").Narrows(Pattern("f1")));
  auto kept = Rank(wide, static_cast<int>(texts.size()), text);
  ASSERT_FALSE(kept.empty());
  EXPECT_LT(kept.size(), texts.size());
  EXPECT_EQ(Rank(narrow, static_cast<int>(texts.size()), text, &kept), Rank(narrow, static_cast<int>(texts.size()), text));
  // An empty query keeps the list as it is.
  auto all = Rank(Pattern(""), 3, text);
  EXPECT_EQ(all, (std::vector<int>{0, 1, 2}));
}

// A list that grows is ranked a piece at a time and merged: the same
// order as ranking it whole, ties (same score, same length) included, on
// lists short enough to be sorted in place and long enough to be counted.
TEST(Fuzzy, RankingInPiecesAndMergingIsRankingTheWhole) {
  std::vector<std::string> texts;
  std::mt19937 rng(7);
  const char* parts[] = {"src/", "lib/", "btn", "button", "form", "_", "n", "t", "u", ".js", "b"};
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    for (int k = 0, n = 2 + static_cast<int>(rng() % 5); k < n; ++k) t += parts[rng() % 11];
    texts.push_back(t);
  }
  auto text = [&](int k) { return std::string_view(texts[static_cast<std::size_t>(k)]); };
  for (const char* query : {"btn", "b", ""}) {
    for (int count : {300, 20000}) {
      Pattern p(query);
      auto whole = RankHits(p, 0, count, text);
      ASSERT_FALSE(whole.empty());
      for (int piece : count < 1000 ? std::vector<int>{1, 7, 100} : std::vector<int>{333, 5000}) {
        std::vector<Hit> grown;
        for (int from = 0; from < count; from += piece) Merge(grown, RankHits(p, from, std::min(count, from + piece), text));
        EXPECT_EQ(grown, whole) << query << ", " << count << " texts in pieces of " << piece;
      }
      std::vector<int> indexes;
      for (const auto& h : whole) indexes.push_back(h.Index);
      EXPECT_EQ(indexes, Rank(p, count, text)) << query;
    }
  }
}

// fzf is the reference for which texts match (characters in order, a
// capital making the query match case): the same list, the same queries,
// the same texts kept.
TEST(Fuzzy, KeepsTheTextsFzfKeeps) {
  if (std::system("command -v fzf >/dev/null 2>&1") != 0) GTEST_SKIP() << "fzf is not installed";
  TempDir tmp;
  std::vector<std::string> texts;
  std::mt19937 rng(7);
  const char* parts[] = {"src", "Lib", "button", "Form", "index", "_x", "-y", ".js", "ts", "caf\u00e9", "/", "Q"};
  std::ofstream out(tmp.Join("list"));
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    for (int k = 0, n = 2 + static_cast<int>(rng() % 6); k < n; ++k) t += parts[rng() % 12];
    texts.push_back(t);
    out << t << '\n';
  }
  out.close();
  int kept = 0;  // queries that keep some texts: the comparison compares something
  for (std::string q : {"sb", "btnjs", "Lbx", "s/f", "fo.t", "QQ", "libfrm", "caf\u00e9", "xyz"}) {
    SCOPED_TRACE(q);
    std::multiset<std::string> fzf, ours;
    std::string cmd = "fzf --filter '" + q + "' < " + tmp.Join("list");
    std::FILE* f = ::popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      std::string l(line);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      fzf.insert(l);
    }
    ::pclose(f);
    Pattern p(q);
    for (int i : Rank(p, static_cast<int>(texts.size()), [&](int k) { return std::string_view(texts[static_cast<std::size_t>(k)]); }))
      ours.insert(texts[static_cast<std::size_t>(i)]);
    EXPECT_EQ(ours, fzf);
    kept += !fzf.empty();
  }
  EXPECT_GE(kept, 7);
}

}  // namespace
}  // namespace velto::fuzzy
