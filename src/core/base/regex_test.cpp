#include "core/base/regex.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velto {
namespace {

// all lists every match in subject as its text, stepping over empty
// matches as replacing every match does.
std::vector<std::string> all(const Pattern& p, std::string_view subject) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= subject.size()) {
    auto found = p.Find(subject, at);
    EXPECT_TRUE(found.has_value()) << found.error().Text();
    if (!found || !*found) break;
    Span g = p.Group(0);
    out.emplace_back(subject.substr(g.Start, g.End - g.Start));
    at = g.Empty() ? g.End + 1 : g.End;
  }
  return out;
}

TEST(Pattern, MatchesWithEachOption) {
  struct Case {
    std::string pattern;
    SearchOptions opts;
    std::string subject;
    std::vector<std::string> want;
  } cases[] = {
      {"a.b", {}, "a.b axb A.B", {"a.b", "A.B"}},  // plain text: the dot is a dot; case folded
      {"a.b", {.MatchCase = true}, "a.b axb A.B", {"a.b"}},
      {"a.b", {.Regex = true}, "a.b axb", {"a.b", "axb"}},
      {"ÄRGER", {}, "ärger Ärger", {"ärger", "Ärger"}},  // folding outside ASCII
      {"id", {.WholeWords = true}, "id idx _id id2 (id) ид", {"id", "id"}},
      {"-x", {.WholeWords = true}, "a-x -x -xy", {"-x", "-x"}},  // only a word character at an end needs a boundary
      {"\\d+", {.Regex = true}, "a1 22 333", {"1", "22", "333"}},
      {"\\u0041\\u{1F600}", {.MatchCase = true, .Regex = true}, "A\xF0\x9F\x98\x80", {"A\xF0\x9F\x98\x80"}},
      {"a[^]c", {.Regex = true}, "abc a c", {"abc", "a c"}},
      {"x[]|y", {.Regex = true}, "xy", {"y"}},
      {"(?<w>o)\\k<w>", {.Regex = true}, "foo bar", {"oo"}},
      {"(a)|b\\1", {.Regex = true}, "b", {"b"}},  // a reference to a group that took no part matches nothing
      {"x*", {.Regex = true}, "axxb", {"", "xx", "", ""}},
      {"(?<=\\$)\\w+", {.Regex = true}, "$a b $cd", {"a", "cd"}},
      {"[(]", {.Regex = true}, "f(x)", {"("}},
  };
  for (const auto& c : cases) {
    auto p = Pattern::Compile(c.pattern, c.opts);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error().Text();
    EXPECT_EQ(all(*p, c.subject), c.want) << c.pattern;
  }
}

TEST(Pattern, BadExpressionsSayWhy) {
  EXPECT_EQ(Pattern::Compile("", {}).error().Text(), "empty pattern");
  auto p = Pattern::Compile("(ab", {.Regex = true});
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().Text().find("missing closing parenthesis"), std::string::npos) << p.error().Text();
  // The same text as plain text is fine.
  EXPECT_TRUE(Pattern::Compile("(ab", {}).has_value());
}

TEST(Pattern, ExpandsReplacementsAsJavaScriptDoes) {
  struct Case {
    std::string pattern, subject, replacement, want;
  } cases[] = {
      {"(\\w+)@(\\w+)", "me@host", "$2 at $1", "host at me"},
      {"(?<user>\\w+)@", "me@host", "[$<user>]", "[me]"},
      {"b", "abc", "<$&|$`|$'>", "<b|a|c>"},
      {"b", "abc", "$$1 $0 $9 $", "$1 $0 $9 $"},  // no such groups: written as they are
      {"(a)(b)?", "a", "[$1$2]", "[a]"},          // a group that took no part is empty
      {"(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)", "abcdefghijk", "$11-$10-$1", "k-j-a"},
  };
  for (const auto& c : cases) {
    auto p = Pattern::Compile(c.pattern, {.MatchCase = true, .Regex = true});
    ASSERT_TRUE(p.has_value()) << c.pattern;
    ASSERT_TRUE(*p->Find(c.subject, 0)) << c.pattern;
    std::string out;
    p->Expand(c.replacement, c.subject, out);
    EXPECT_EQ(out, c.want) << c.pattern << " / " << c.replacement;
  }
  // Plain text replaces with the text as it is.
  auto lit = Pattern::Compile("(b)", {});
  ASSERT_TRUE(*lit->Find("a(b)c", 0));
  std::string out;
  lit->Expand("$1$&", "a(b)c", out);
  EXPECT_EQ(out, "$1$&");
}

TEST(Pattern, RunawayBacktrackingStopsWithAnError) {
  // (a+)+$ against a long run of a's ending in b tries every way to split
  // the run: without the limits this would not end in our lifetime.
  auto p = Pattern::Compile("(a+)+$", {.Regex = true});
  ASSERT_TRUE(p.has_value());
  std::string subject(5000, 'a');
  subject += 'b';
  auto start = std::chrono::steady_clock::now();
  auto r = p->Find(subject, 0);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrRunaway));
  EXPECT_LT(took, std::chrono::seconds(10));  // only a guard against a hang
  // A pattern that needs no backtracking goes through the same text at once.
  auto fine = Pattern::Compile("a+b", {.Regex = true});
  EXPECT_TRUE(*fine->Find(subject, 0));
}

TEST(Pattern, SourceCarriesTheOptionsForAnotherReader) {
  EXPECT_EQ(Pattern::Compile("a.b", {.MatchCase = true})->Source(), "a\\.b");
  EXPECT_EQ(Pattern::Compile("a.b", {.Regex = true})->Source(), "(?i)a.b");
  EXPECT_EQ(Pattern::Compile("\\u00e9", {.MatchCase = true, .Regex = true})->Source(),
            "\\x{00e9}");
  EXPECT_EQ(ToPCRE2("[^]\\[]x[]]"), "[\\s\\S]\\[]x(?!)]");
}

}  // namespace
}  // namespace velto
