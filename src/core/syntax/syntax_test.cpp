/*
 * Checks language detection, highlighting and line indexing against the registered languages, and
 * the scanner helpers on hand-made lines without any registry. The fixture fills the process-wide
 * table before each of its tests, while the LineScanner test builds its own lines and span lists.
 */
#include "core/syntax/syntax.h"

#include <gtest/gtest.h>

#include "core/syntax/scanners.h"
#include "jslang/scanners.h"

namespace velto::syntax {
namespace {

class Registry : public ::testing::Test {
 protected:
  // Runs once per test, so languages are registered repeatedly; Register replaces by name, which
  // leaves no duplicates.
  void SetUp() override {
    RegisterBuiltins();
    jslang::RegisterLanguages();
  }
};

// "notes.txt" shows that an extension no language claims doesn't end the search: the "#!" line
// still decides.
TEST_F(Registry, LanguageOf) {
  struct Case {
    std::string path, first, want;
  } cases[] = {
      {"src/App.JS", "", "javascript"},
      {"notes.txt", "#!/bin/sh", "bash"},
      {"run", "#!/usr/bin/env node", "javascript"},
      {"run", "#!bash", ""},
      {"Makefile", "", ""},
      {"Dockerfile", "", "dockerfile"},
      {"dockerfile", "", "dockerfile"},
      {"Dockerfile.dev", "", "dockerfile"},
      {"x.yml", "", "yaml"},
      {"pic.SVG", "", "xml"},
      {"README", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageOf(c.path, c.first), c.want) << c.path;
  auto names = Registered();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(Registry, HighlightAndLines) {
  auto none = Highlight("nosuch", "a\nb\n");
  EXPECT_EQ(none.size(), 3u);
  auto sh = Highlight("bash", "echo hi\r\nls\n");
  ASSERT_EQ(sh.size(), 3u);  // a final line feed gives an empty last line
  EXPECT_TRUE(sh[2].empty());
  ASSERT_EQ(sh[0].size(), 2u);
  EXPECT_EQ(sh[0][1].End, 7);  // the carriage return is not part of the line
  // The second line is one character in two bytes, so its length of 1 shows that characters are
  // counted.
  LineIndex idx = NewLineIndex("ab\r\n\xc3\xa9\n");
  EXPECT_EQ(idx.Count(), 3);
  EXPECT_EQ(idx.runeLens, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(ClassName(Class::Link), "link");
  EXPECT_EQ(ClassName(static_cast<Class>(99)), "unknown");
  EXPECT_EQ(StyleKey(static_cast<Class>(99)), "syntax.identifier");
  EXPECT_EQ(StyleKey(Class::Keyword), "syntax.keyword");
}

TEST(LineScanner, SharedOperations) {
  Spans out;
  std::u32string line = U"/* a */ b";
  LineScanner s(line, out);
  EXPECT_TRUE(OpenBlockComment(s, U"/*", U"*/", Class::Comment));
  EXPECT_EQ(out, (Spans{{0, 7, Class::Comment}}));
  EXPECT_EQ(s.Pos(), 7);
  std::u32string q = U"'ab\\";
  Spans qo;
  LineScanner qs(q, qo);
  TakeQuoted(qs, U'\'', Class::String);
  EXPECT_EQ(qo, (Spans{{0, 4, Class::String}}));  // runs to the line end
  Spans fo;
  std::u32string f = U"still */ x";
  LineScanner fs(f, fo);
  EXPECT_TRUE(FinishBlockComment(fs, U"*/", Class::Comment));
  EXPECT_EQ(fo, (Spans{{0, 8, Class::Comment}}));
  Spans e;
  std::u32string t = U"abc";
  LineScanner es(t, e);
  // An empty range adds no span, so the list below holds just the one from Take, whose 10 is cut
  // to the 3 characters there are.
  es.Emit(2, 2, Class::Keyword);
  es.Take(10, Class::Number);
  EXPECT_EQ(e, (Spans{{0, 3, Class::Number}}));
  EXPECT_EQ(es.Peek(5), 0u);
}

}  // namespace
}  // namespace velto::syntax
