/*
 * Writes into a fresh directory under /tmp and checks the content, the permissions and that no
 * temporary file remains, after success and after a failed rename.
 */
#include "core/projectfile/projectfile.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace velto::projectfile {
namespace {

namespace fs = std::filesystem;

TEST(ProjectFile, WritesCreatingDirectoriesAndLeavesNoTemporary) {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/velto-pf-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string target = dir + "/a/b/settings.toml";
  ASSERT_TRUE(Write(target, "x = 1\n").has_value());
  // The second write covers replacing a file that exists.
  ASSERT_TRUE(Write(target, "x = 2\n").has_value());
  std::ifstream in(target);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "x = 2\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  int n = 0;
  for (auto& e : fs::directory_iterator(dir + "/a/b")) n += e.is_regular_file();
  EXPECT_EQ(n, 1);
  // A directory in the way of the target: an error naming the target, nothing left behind.
  fs::create_directories(dir + "/c/settings.toml/inner");
  auto s = Write(dir + "/c/settings.toml", "y");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text().rfind("writing " + dir + "/c/settings.toml: rename ", 0), 0u) << s.error().Text();
  n = 0;
  n = static_cast<int>(std::distance(fs::directory_iterator(dir + "/c"), fs::directory_iterator()));
  EXPECT_EQ(n, 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velto::projectfile
