#include "core/base/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velto::path {
namespace {

TEST(Path, CleanBaseDirExt) {
  struct Case {
    const char *in, *clean, *base, *dir, *ext;
  } cases[] = {
      {"", ".", ".", ".", ""},
      {"/", "/", "/", "/", ""},
      {"a/b/", "a/b", "b", "a/b", ""},
      {"a//b/./c/..", "a/b", "..", "a/b/c", "."},
      {"/../x.js", "/x.js", "x.js", "/..", ".js"},
      {"../../a", "../../a", "a", "../..", ""},
      {"dir.d/file", "dir.d/file", "file", "dir.d", ""},
      {"a/b.tar.gz", "a/b.tar.gz", "b.tar.gz", "a", ".gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.in), c.clean) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
    // The expected value is cleaned as well, so the table may hold an uncleaned form such as
    // "/..".
    EXPECT_EQ(Dir(c.in), Clean(c.dir)) << c.in;
    EXPECT_EQ(Ext(c.in), c.ext) << c.in;
  }
}

TEST(Path, JoinAndRel) {
  EXPECT_EQ(Join("a", "b"), "a/b");
  EXPECT_EQ(Join("", ""), "");
  // Empty parts are skipped, and the ".." of a later part removes an element of an earlier one.
  EXPECT_EQ(Join({"/a", "", "../b"}), "/b");
  struct Case {
    const char *base, *target, *want;
  } cases[] = {
      {"/a/b", "/a/b/c/d", "c/d"}, {"/a/b", "/a/x", "../x"}, {"/a", "/a", "."},
      {"a/b", "a/c/d", "../c/d"}, {"/", "/x", "x"},
  };
  for (const auto& c : cases) {
    auto r = Rel(c.base, c.target);
    ASSERT_TRUE(r.has_value()) << c.base << " " << c.target;
    EXPECT_EQ(*r, c.want);
  }
  // An absolute and a relative path share no known starting point, so this must fail.
  EXPECT_FALSE(Rel("/a", "b").has_value());
}

TEST(Path, Within) {
  struct {
    const char *p, *dir;
    bool want;
  } cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},
      {"/x", "/", true},        {"/", "/", true},         {"a/b", "a", true},       {"ab", "a", false},
      {"feature/x/y", "feature/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path::Within(c.p, c.dir), c.want) << c.p << " in " << c.dir;
}

TEST(Path, AbsJoinsWorkingDirectory) {
  auto wd = Getwd();
  ASSERT_TRUE(wd.has_value());
  EXPECT_EQ(*Abs("x/../y"), Join(*wd, "y"));
  EXPECT_EQ(*Abs("/p/./q"), "/p/q");
}

TEST(Path, CanonicalResolvesLinksAndKeepsMissingTails) {
  char tmpl[] = "/tmp/velto-canon-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir + "/real").c_str(), (dir + "/link").c_str()), 0);
  // Neither "new" nor "file.js" exists, so only "link" is resolved and the two names are put back
  // after it.
  EXPECT_EQ(CanonicalPath(dir + "/link/new/file.js"), dir + "/real/new/file.js");
  // The ".." is removed as text before any link is followed, so "link/.." means dir here.
  EXPECT_EQ(CanonicalPath(dir + "/link/../real"), dir + "/real");
  ::unlink((dir + "/link").c_str());
  ::rmdir((dir + "/real").c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace velto::path
