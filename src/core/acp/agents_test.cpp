/*
 * Tests loading and creating agents files on real files in two temporary directories, one as the
 * project and one as the user's configuration, which VELTO_JS_DIR points to. A test writes either
 * acp.toml through project and own, calls Load or Create, and compares fields or error text. The
 * environment belongs to the whole process, so these tests must not run side by side within one
 * process.
 */
#include "core/acp/agents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "core/base/path.h"
#include "core/base/tempdir.h"
#include "jslang/profile.h"

namespace velto::acp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AgentsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VELTO_JS_DIR", user.Path().c_str(), 1);
    // mkfifo and the directory test need this parent, which a project without settings would not
    // have.
    fs::create_directories(dir + "/.velto-js");
  }
  void TearDown() override { ::unsetenv("VELTO_JS_DIR"); }
  void project(const std::string& text) { tmp.Write(".velto-js/acp.toml", text); }
  void own(const std::string& text) { user.Write("acp.toml", text); }
  std::string projectPath() const { return dir + "/.velto-js/acp.toml"; }

  // Built before SetUp sets VELTO_JS_DIR, which works because the user directory is looked up at
  // each call, not when the profile is made.
  profile::Profile p = jslang::Profile();
  TempDir tmp, user;
  // Must stay below tmp: members are initialised in order of declaration.
  std::string dir = tmp.Path();
};

// A file holding only a comment is valid TOML without an agent key, so it gives the same empty
// list as no file at all.
TEST_F(AgentsFile, MissingFilesAndCommentsGiveNoAgents) {
  auto none = Load(dir, p);
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_TRUE(none->empty());
  project("# nothing yet\n");
  auto still = Load(dir, p);
  ASSERT_TRUE(still.has_value());
  EXPECT_TRUE(still->empty());
}

// A project's agent never stands in for the user's own of the same name:
// both are there, the user's first, each saying where it comes from.
TEST_F(AgentsFile, ProjectAgentsStandBesideTheUsersOwn) {
  own(R"([[agent]]
name = "a"
command = "user-a"
[[agent]]
name = "b"
command = "user-b"
args = ["--x", "y z"]
env = { K = "v" }
cwd = "sub"
)");
  project(R"([[agent]]
name = "c"
command = "proj-c"
[[agent]]
name = "a"
command = "proj-a"
)");
  auto got = Load(dir, p);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].Name, "a");
  EXPECT_EQ((*got)[0].Command, "user-a");
  EXPECT_FALSE((*got)[0].Project);
  EXPECT_EQ((*got)[1].Name, "b");
  EXPECT_EQ((*got)[1].Args, (std::vector<std::string>{"--x", "y z"}));
  EXPECT_EQ((*got)[1].Env.at("K"), "v");
  EXPECT_EQ((*got)[1].Cwd, "sub");
  EXPECT_EQ((*got)[1].CommandLine(), "user-b --x y z");
  EXPECT_FALSE((*got)[1].Project);
  EXPECT_EQ((*got)[2].Name, "c");
  EXPECT_EQ((*got)[2].CommandLine(), "proj-c");
  EXPECT_TRUE((*got)[2].Project);
  EXPECT_EQ((*got)[3].Name, "a");
  EXPECT_EQ((*got)[3].Command, "proj-a");
  EXPECT_TRUE((*got)[3].Project);
}

// The cases also fix the order of checks. The first lacks a command too, but the unknown key is
// reported; in the fourth, agent 1 without a name comes before agent 2 without a command. Only the
// wrong type carries a position: the value after "args = " starts at column 8.
TEST_F(AgentsFile, Messages) {
  std::string f = projectPath();
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[[agent]]\nname = \"a\"\ncomand = \"x\"\n", "reading " + f + ": agent.comand is not a key this file has"},
      {"x = 1\n[[agent]]\nname = \"a\"\ncommand = \"b\"\n", "reading " + f + ": x is not a key this file has"},
      {"[[agent]]\nname = \"a\"\ncommand = \"x\"\n[[agent]]\ncommand = \"y\"\n",
       "reading " + f + ": agent 2 has no name"},
      {"[[agent]]\ncommand = \"y\"\n[[agent]]\nname = \"b\"\n", "reading " + f + ": agent 1 has no name"},
      {"[[agent]]\nname = \"say \\\"hi\\\"\"\n", "reading " + f + ": agent \"say \\\"hi\\\"\" has no command"},
      {"[[agent]]\nname = \"a\"\ncommand = \"x\"\n[[agent]]\nname = \"a\"\ncommand = \"y\"\n",
       "reading " + f + ": two agents are called \"a\""},
      {"[[agent]]\nname = \"a\"\ncommand = \"x\"\nargs = \"--one\"\n",
       "reading " + f + ": line 4, column 8: agent.args must be a list of strings"},
  };
  for (const auto& c : cases) {
    project(c.text);
    auto got = Load(dir, p);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // Only the start is compared, since the rest of a syntax error is worded by the TOML parser.
  project("[[agent]\nname=");
  auto bad = Load(dir, p);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("reading " + f + ": line 1")) << bad.error().Text();
}

// Load stops at the user's file, which it reads first, so the valid project file gives nothing.
// The error has to name the user's path to show which file to mend.
TEST_F(AgentsFile, BrokenUserFileHidesProjectAgents) {
  own("[[agent]]\nname = 1\n");
  project("[[agent]]\nname = \"a\"\ncommand = \"b\"\n");
  auto got = Load(dir, p);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find(user.Join("acp.toml")), std::string::npos);
}

TEST_F(AgentsFile, UnreadableFileIsAnError) {
  // Permission bits do not stop root, so mode 0 would not make the read fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
  project("[[agent]]\nname = \"a\"\ncommand = \"b\"\n");
  ::chmod(projectPath().c_str(), 0);
  auto got = Load(dir, p);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "reading " + projectPath() + ": open " + projectPath() + ": permission denied");
}

// The project's agents file is read when menus are built: a FIFO or a huge
// file in its place gives an error at once instead of holding up the editor.
TEST_F(AgentsFile, RefusesWhatIsNotASmallRegularFile) {
  std::string file = projectPath();
  struct Case {
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {[&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "reading " + file + ": not a regular file"},
      {[&] { project("# " + std::string(5 << 20, 'x') + "\n"); }, "reading " + file + ": larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    // The FIFO of the first case has to go before project writes there, or the write would go into
    // the pipe. In the first round there is nothing to remove, which is no error.
    fs::remove(file);
    c.make();
    // Loading runs on its own thread so that a blocked read becomes a test failure after ten
    // seconds instead of a hung run.
    auto loading = std::async(std::launch::async, [&] { return Load(dir, p); });
    if (loading.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "reading " << file << " blocks";
      // Open the FIFO's other end, so that the blocked reader gets its end.
      ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
    }
    auto got = loading.get();
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST_F(AgentsFile, CreateWritesOnceFromTheTemplate) {
  EXPECT_FALSE(Exists(dir, p));
  auto [file, st] = Create(dir, p);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(file, projectPath());
  EXPECT_TRUE(Exists(dir, p));
  std::string text = tmp.Read(".velto-js/acp.toml");
  EXPECT_NE(text.find("\".velto-js/agent.yaml\""), std::string::npos);
  EXPECT_NE(text.find(user.Join("acp.toml")), std::string::npos);
  // The template has to be a valid agents file itself, and it defines one agent.
  auto loaded = Load(dir, p);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  ASSERT_EQ(loaded->size(), 1u);

  // This text is not valid TOML: Create looks only at whether the file exists and must leave its
  // content alone.
  project("keep me");
  auto [again, st2] = Create(dir, p);
  ASSERT_FALSE(st2.has_value());
  // The error still matches ErrExists although the path has been added to its text.
  EXPECT_TRUE(Is(st2.error(), ErrExists));
  EXPECT_EQ(st2.error().Text(), "acp: project agents already exist: " + projectPath());
  EXPECT_EQ(tmp.Read(".velto-js/acp.toml"), "keep me");
}

// A directory in the file's place does not count as existing, yet Load reports it instead of
// treating it as a missing file.
TEST_F(AgentsFile, DirectoryOfTheNameIsNotAFile) {
  fs::create_directories(projectPath());
  EXPECT_FALSE(Exists(dir, p));
  auto got = Load(dir, p);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "reading " + projectPath() + ": read " + projectPath() + ": is a directory");
  // UserPath is empty only once all three variables give it nothing. HOME and XDG_CONFIG_HOME are
  // saved because later tests in the process see the same environment.
  std::string home = path::Getenv("HOME"), xdg = path::Getenv("XDG_CONFIG_HOME");
  ::unsetenv("VELTO_JS_DIR");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(UserPath(p), "");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
}

}  // namespace
}  // namespace velto::acp
