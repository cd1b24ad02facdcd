#include "core/syntax/cache.h"

#include <random>

#include <gtest/gtest.h>

#include "core/syntax/scanners.h"
#include "core/syntax/testutil.h"
#include "jslang/scanners.h"

namespace velto::syntax {
namespace {

using testing::EditedLines;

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
  jslang::RegisterLanguages();
  EditedLines src;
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
  jslang::RegisterLanguages();
  std::vector<std::string> pieces = {"a", " ", "/*", "*/", "`", "x = 1", "// c", "\"s\"", "{", "}", "key: |", "  v", "```"};
  for (const std::string lang : {"javascript", "markdown", "yaml", "xml"})
    testing::ExpectRandomEditsMatchAFullRescan(lang, pieces, 99);
}

// A view asks for its rows' carries at once, after edits: they are those a
// fresh cache finds line by line, and nothing past the end.
TEST(Cache, CarriesOfAViewsRowsAtOnce) {
  jslang::RegisterLanguages();
  EditedLines src;
  src.lines = {"let a = 1;", "/* open", "still", "*/ x", "`t", "${a}`", "// c", "b"};
  Cache c("javascript");
  std::vector<Carry> got;
  c.CarriesIn(src, 0, 3, got);  // scanned only this far so far
  src.lines.insert(src.lines.begin() + 2, "*/ closed early /*");
  c.Edit(2, 0, 1);
  for (int first : {0, 3, 6}) {
    c.CarriesIn(src, first, 5, got);
    Cache fresh("javascript");
    ASSERT_EQ(got.size(), 5u);
    for (int k = 0; k < 5; ++k) {
      const int line = first + k;
      EXPECT_EQ(got[static_cast<std::size_t>(k)], line < src.LineCount() ? fresh.CarryIn(src, line) : 0)
          << "line " << line;
    }
  }
}

}  // namespace
}  // namespace velto::syntax
