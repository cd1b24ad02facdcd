#include "core/syntax/cache.h"

#include <random>

#include <gtest/gtest.h>

#include "core/syntax/scanners.h"

namespace velto::syntax {
namespace {

// Lines in a vector, edited like a buffer.
class Lines : public LineSource {
 public:
  std::vector<std::string> lines{""};
  int LineCount() const override { return static_cast<int>(lines.size()); }
  std::string_view LineAt(int i) const override { return lines[static_cast<std::size_t>(i)]; }
  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
  }
};

TEST(Cache, WholeTextUpdatesOncePerRevision) {
  RegisterBuiltins();
  Cache c("bash");
  c.Update("echo a\nls", 1);
  EXPECT_EQ(c.LineCount(), 2);
  EXPECT_EQ(c.Line(1).size(), 1u);
  c.Update("echo a", 1);  // same revision: kept
  EXPECT_EQ(c.LineCount(), 2);
  c.SetLanguage("bash");
  c.Update("echo a", 1);  // after SetLanguage it scans again
  EXPECT_EQ(c.LineCount(), 1);
  Cache off("");
  off.Update("x", 1);
  EXPECT_FALSE(off.Enabled());
  EXPECT_TRUE(off.Line(0).empty());
}

// A view of a very long line asks only for its visible start: the spans
// there are those of the full scan.
TEST(Cache, LimitedSpansOfALongLine) {
  RegisterBuiltins();
  Lines src;
  src.lines[0].clear();
  for (int i = 0; i < 2000; ++i) src.lines[0] += "f(x" + std::to_string(i) + ", \"s\") /* c */ ";
  src.lines.push_back("next");
  Cache cache("javascript");
  const Spans& part = cache.LineSpans(src, 0, 100);
  Spans full = Highlight("javascript", src.text())[0];
  ASSERT_LT(part.size(), full.size());
  for (std::size_t k = 0; k < part.size() && part[k].End <= 100; ++k) EXPECT_EQ(part[k], full[k]);
  // Asking for more rescans; asking for less reuses.
  EXPECT_EQ(cache.LineSpans(src, 0, -1), full);
  EXPECT_EQ(cache.LineSpans(src, 0, 50), full);
}

// After any sequence of edits, every line's spans equal a full rescan's.
TEST(Cache, RandomEditsMatchAFullRescan) {
  RegisterBuiltins();
  const char* pieces[] = {"a", " ", "/*", "*/", "`", "x = 1", "// c", "\"s\"", "{", "}", "key: |", "  v", "```"};
  for (const std::string lang : {"javascript", "markdown", "yaml", "xml"}) {
    std::mt19937 rng(99);
    Lines src;
    for (int i = 0; i < 300; ++i) {
      std::string l;
      for (int k = static_cast<int>(rng() % 5); k > 0; --k) l += pieces[rng() % std::size(pieces)];
      src.lines.push_back(l);
    }
    Cache cache(lang);
    for (int step = 0; step < 600; ++step) {
      int n = src.LineCount();
      int line = static_cast<int>(rng() % n);
      int removed = 1 + static_cast<int>(rng() % std::min(3, n - line));
      int added = 1 + static_cast<int>(rng() % 3);
      std::vector<std::string> repl;
      for (int k = 0; k < added; ++k) {
        std::string l;
        for (int m = static_cast<int>(rng() % 4); m > 0; --m) l += pieces[rng() % std::size(pieces)];
        repl.push_back(l);
      }
      src.lines.erase(src.lines.begin() + line, src.lines.begin() + line + removed);
      src.lines.insert(src.lines.begin() + line, repl.begin(), repl.end());
      cache.Edit(line, removed, added);
      // Look at a few lines now and then, as a view drawing part of the text would.
      if (rng() % 2 == 0) {
        int at = static_cast<int>(rng() % src.LineCount());
        (void)cache.LineSpans(src, at);
      }
      if (step % 20 == 0 || step == 599) {
        auto full = Highlight(lang, src.text());
        ASSERT_EQ(full.size(), src.lines.size());
        for (int i = 0; i < src.LineCount(); ++i)
          ASSERT_EQ(cache.LineSpans(src, i), full[static_cast<std::size_t>(i)]) << lang << " step " << step << " line " << i;
      }
    }
  }
}

}  // namespace
}  // namespace velto::syntax
