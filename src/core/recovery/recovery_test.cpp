#include "core/recovery/recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"

namespace velto::recovery {
namespace {

unsigned modeOf(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// A permissive umask must not make the files readable by others.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override { old_ = ::umask(0); }
  void TearDown() override { ::umask(old_); }
  TempDir tmp;
  std::string dir = tmp.Join("state/velto-js/recovery");

 private:
  mode_t old_ = 0;
};

TEST_F(Recovery, KeepsTextPrivatelyAndGivesItBack) {
  auto f = Write(dir, "/p/a.js", "unsaved\r\ntext");
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(*f, dir + "/" + FileName("/p/a.js"));
  // Every directory made on the way is the user's alone.
  for (const char* d : {"state", "state/velto-js", "state/velto-js/recovery"})
    EXPECT_EQ(modeOf(tmp.Join(d)), 0700u) << d;
  EXPECT_EQ(modeOf(*f), 0600u);
  EXPECT_EQ(tmp.Read("state/velto-js/recovery/" + FileName("/p/a.js")), "recovery of \"/p/a.js\"\nunsaved\r\ntext");
  auto e = Find(dir, "/p/a.js");
  ASSERT_TRUE(e.has_value() && e->has_value());
  EXPECT_EQ((*e)->Text, "unsaved\r\ntext");
  EXPECT_EQ((*e)->File, *f);
  EXPECT_LE(std::abs(std::time(nullptr) - (*e)->Written), 5);
  auto none = Find(dir, "/p/b.js");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // Kept again: the newer text replaces the older, and no temporary is left.
  ASSERT_TRUE(Write(dir, "/p/a.js", "newer").has_value());
  EXPECT_EQ((*Find(dir, "/p/a.js"))->Text, "newer");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  ASSERT_TRUE(Remove(**Find(dir, "/p/a.js")).has_value());
  EXPECT_FALSE(Find(dir, "/p/a.js")->has_value());
}

TEST_F(Recovery, FilesOfTheSameNameKeepApart) {
  ASSERT_TRUE(Write(dir, "/p/one/index.js", "first").has_value());
  ASSERT_TRUE(Write(dir, "/p/two/index.js", "second").has_value());
  EXPECT_NE(FileName("/p/one/index.js"), FileName("/p/two/index.js"));
  EXPECT_TRUE(FileName("/p/one/index.js").starts_with("index.js."));
  EXPECT_EQ((*Find(dir, "/p/one/index.js"))->Text, "first");
  EXPECT_EQ((*Find(dir, "/p/two/index.js"))->Text, "second");

  // Long and odd names still make one valid file name, cut at a whole character.
  std::string longName = "/p/" + std::string(300, 'x');
  std::string wide = "/p/";
  for (int i = 0; i < 60; ++i) wide += "€";  // three bytes each
  std::string odd = "/p/a\nb\x1b[31m.js";
  for (const auto& p : {longName, wide, odd}) {
    std::string n = FileName(p);
    EXPECT_LE(n.size(), 255u) << p;
    EXPECT_EQ(n.find_first_of("\n\x1b/"), std::string::npos) << n;
    auto f = Write(dir, p, "text of " + p);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ((*Find(dir, p))->Text, "text of " + p);
  }
  EXPECT_TRUE(FileName(longName).starts_with(std::string(100, 'x') + "."));
  std::string thirtyThree;
  for (int i = 0; i < 33; ++i) thirtyThree += "€";
  EXPECT_TRUE(FileName(wide).starts_with(thirtyThree + ".")) << FileName(wide);
  EXPECT_TRUE(FileName(odd).starts_with("a_b_[31m.js.")) << FileName(odd);
}

TEST_F(Recovery, TakesBackOnlyItsOwnFiles) {
  ASSERT_TRUE(Write(dir, "/p/a.js", "mine").has_value());
  std::string f = dir + "/" + FileName("/p/a.js");
  // Writable by others: not trusted.
  ASSERT_EQ(::chmod(f.c_str(), 0622), 0);
  EXPECT_FALSE(Find(dir, "/p/a.js")->has_value());
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  // A file under the same name that was kept for another path (as a clash
  // of hashes would give) is not this file's.
  tmp.Write("state/velto-js/recovery/" + FileName("/p/a.js"), "recovery of \"/p/other.js\"\nnot mine");
  EXPECT_FALSE(Find(dir, "/p/a.js")->has_value());
  // A link in its place is not followed.
  ASSERT_EQ(::unlink(f.c_str()), 0);
  tmp.Write("elsewhere", "recovery of \"/p/a.js\"\nplanted");
  ASSERT_EQ(::symlink(tmp.Join("elsewhere").c_str(), f.c_str()), 0);
  EXPECT_FALSE(Find(dir, "/p/a.js")->has_value());
  // A directory someone made too open is closed again before use.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_TRUE(Write(dir, "/p/b.js", "x").has_value());
  EXPECT_EQ(modeOf(dir), 0700u);
}

TEST_F(Recovery, UntitledBuffersGetFilesOfTheirOwn) {
  auto a = Write(dir, "", "first untitled");
  auto b = Write(dir, "", "second untitled");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  for (const auto& [f, text] : {std::pair{*a, "first untitled"}, std::pair{*b, "second untitled"}}) {
    std::string name = f.substr(dir.size() + 1);
    EXPECT_TRUE(name.starts_with("Untitled-") && name.ends_with(".txt")) << name;
    EXPECT_EQ(modeOf(f), 0600u);
    // Kept as it is, to be opened like any file.
    EXPECT_EQ(tmp.Read(f.substr(tmp.Path().size() + 1)), text);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
}

TEST_F(Recovery, AStateDirectoryThatCannotBeMadeIsAClearError) {
  tmp.Write("file", "");
  struct Case {
    std::string dir, error;
  } cases[] = {
      {"", "recovery: no state directory (neither XDG_STATE_HOME nor HOME is set)"},
      {tmp.Join("file/velto-js/recovery"), "recovery: mkdir " + tmp.Join("file/velto-js") + ": not a directory"},
      {tmp.Join("file"), "recovery: open " + tmp.Join("file") + ": not a directory"},
  };
  for (const auto& c : cases) {
    for (const char* p : {"/p/a.js", ""}) {
      auto f = Write(c.dir, p, "text");
      ASSERT_FALSE(f.has_value()) << c.dir;
      EXPECT_EQ(f.error().Text(), c.error);
    }
  }
  // Looking up in a directory that is not there finds nothing.
  auto none = Find(tmp.Join("file/velto-js/recovery"), "/p/a.js");
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace velto::recovery
