/*
 * Checks loading, merging, grouping and creating snippets, mostly against real files in temporary
 * directories. The fixture saves the environment variables the tests change, points the user
 * directory at a temporary one and puts the old values back afterwards, so no test depends on
 * another. Tests write TOML through writeUser and writeProject, call Load or Create, and compare
 * flattened strings or error texts; Groups runs on snippets built in memory. The environment
 * belongs to the whole process, so these tests must not run on parallel threads.
 */
#include "core/snippets/snippets.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "jslang/profile.h"

namespace velto::snippets {
namespace {

namespace fs = std::filesystem;

// Each test gets a user directory and a project of its own, through the
// environment the profile reads.
class Snippets : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME and XDG_CONFIG_HOME are saved although SetUp leaves them alone, because
    // CreateFromTemplate unsets them.
    for (const char* n : {"VELTO_JS_DIR", "VELTO_JS_SNIPPET_DIR", "XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(n);
      // The value is copied at once, since a later setenv may invalidate the pointer from getenv.
      // nullopt keeps "unset" apart from "set but empty", so that TearDown can restore either.
      saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::create_directories(user.Path() + "/cfg");
    setenv("VELTO_JS_DIR", (user.Path() + "/cfg").c_str(), 1);
    unsetenv("VELTO_JS_SNIPPET_DIR");
  }
  void TearDown() override {
    for (auto& [n, v] : saved) {
      if (v) setenv(n.c_str(), v->c_str(), 1);
      else unsetenv(n.c_str());
    }
  }
  void writeUser(const std::string& text) { user.Write("cfg/snippets.toml", text); }
  void writeProject(const std::string& text) {
    fs::create_directories(project.Join(".velto-js"));
    project.Write(".velto-js/snippets.toml", text);
  }
  // Flattens each snippet to group/name=body, so one comparison covers order and content. The
  // group is shown as written: a snippet without one starts with a bare slash, as in
  // "/hello=second hello".
  static std::vector<std::string> names(const std::vector<Snippet>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.Group + "/" + x.Name + "=" + x.Body);
    return out;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // Built before SetUp changes the environment, so the tests rely on the path functions reading
  // the variables when called, not when the profile is made.
  profile::Profile p = jslang::Profile();
  TempDir user, project;
  // Initialised from project, so it must stay declared after it.
  std::string dir = project.Path();
};

TEST_F(Snippets, Paths) {
  EXPECT_EQ(UserPath(p), user.Path() + "/cfg/snippets.toml");
  // Takes precedence over VELTO_JS_DIR, which is still set here, and names the snippet directory
  // itself: no cfg part is added. The project path does not depend on it.
  setenv("VELTO_JS_SNIPPET_DIR", "/elsewhere", 1);
  EXPECT_EQ(UserDir(p), "/elsewhere");
  EXPECT_EQ(UserPath(p), "/elsewhere/snippets.toml");
  EXPECT_EQ(ProjectPath("/p", p), "/p/.velto-js/snippets.toml");
}

TEST_F(Snippets, MergeUserAndProject) {
  // Neither file exists yet, and that counts as an empty list, not as an error.
  auto none = Load(dir, p);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  writeUser(R"(
[[snippet]]
name = "import"
group = "JavaScript"
body = "user import"
[[snippet]]
name = "import"
group = "General"
body = "general import"
[[snippet]]
name = "hello"
body = "first hello"
[[snippet]]
name = "hello"
body = "second hello"
)");
  // Covers three rules at once: keys match whatever their case (Name, BODY), unknown keys are
  // skipped, and a project snippet can replace a user one.
  writeProject(R"(
[[snippet]]
Name = "log"
BODY = "console.log();"
group = "JavaScript"
[[snippet]]
name = "import"
group = "JavaScript"
body = "project import"
unknown = "ignored"
)");
  auto all = Load(dir, p);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  // The project's import takes the first place, where the user's JavaScript import stood, while
  // the General import of the same name survives because its group differs. The second hello
  // replaces the first within one file, and log, being new, goes last.
  EXPECT_EQ(names(*all), (std::vector<std::string>{"JavaScript/import=project import", "General/import=general import",
                                                   "/hello=second hello", "JavaScript/log=console.log();"}));

  // The user file comes from the snippet directory when one is named.
  TempDir other;
  other.Write("snippets.toml", "[[snippet]]\nname = \"x\"\nbody = \"from elsewhere\"\n");
  setenv("VELTO_JS_SNIPPET_DIR", other.Path().c_str(), 1);
  all = Load(dir, p);
  ASSERT_TRUE(all.has_value());
  // With the other user file there is no earlier JavaScript import to replace, so the project's
  // two snippets keep their own file order, log before import.
  EXPECT_EQ(names(*all), (std::vector<std::string>{"/x=from elsewhere", "JavaScript/log=console.log();",
                                                   "JavaScript/import=project import"}));
}

TEST_F(Snippets, GroupsForALanguage) {
  std::vector<Snippet> all = {
      {"a", "1", "JavaScript", {"javascript"}},
      {"b", "2", "", {}},
      {"c", "3", "JSON", {"json", "jsonc"}},
      {"d", "4", "General", {}},
      {"e", "5", "JavaScript", {}},
  };
  auto show = [](const std::vector<Group>& gs) {
    std::vector<std::string> out;
    for (const auto& g : gs) {
      std::string line = g.Name + ":";
      for (const auto& s : g.Snippets) line += " " + s.Name;
      out.push_back(line);
    }
    return out;
  };
  // b has no group and joins d under General; e names no language and so is offered beside a.
  EXPECT_EQ(show(Groups(all, "javascript")), (std::vector<std::string>{"JavaScript: a e", "General: b d"}));
  // The order follows the snippets that remain, not the whole list: a is filtered out, so b makes
  // General the first group and JavaScript appears only with e.
  EXPECT_EQ(show(Groups(all, "json")), (std::vector<std::string>{"General: b d", "JSON: c", "JavaScript: e"}));
  // Without a language, only snippets that list none are offered. A name differing in case, as in
  // the next check, matches nothing either and gives the same result.
  EXPECT_EQ(show(Groups(all, "")), (std::vector<std::string>{"General: b d", "JavaScript: e"}));
  EXPECT_EQ(show(Groups(all, "Javascript")), (std::vector<std::string>{"General: b d", "JavaScript: e"}));
}

TEST_F(Snippets, Errors) {
  std::string file = ProjectPath(dir, p);
  // Snippets are counted from 1 in messages. Type errors point at the offending value: in "body =
  // 3" the 3 is at column 8, and in the mixed list the position is that of the element 1, column
  // 20, not of the bracket.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[[snippet]]\nbody = \"x\"\n", "snippet 1 has no name"},
      {"[[snippet]]\nname = \"a\"\nbody = \"x\"\n[[snippet]]\nname = \"b\"\n", "snippet \"b\" has no body"},
      {"[[snippet]]\nname = \"a\"\nbody = 3\n", "line 3, column 8: snippet 1: body must be a string"},
      {"[[snippet]]\nname = \"a\"\nbody = \"x\"\nlanguages = \"javascript\"\n",
       "line 4, column 13: snippet 1: languages must be a list of strings"},
      {"[[snippet]]\nname = \"a\"\nbody = \"x\"\nlanguages = [\"js\", 1]\n",
       "line 4, column 20: snippet 1: languages must be a list of strings"},
      {"snippet = 1\n", "line 1, column 11: snippet must be a list of [[snippet]] tables"},
  };
  for (const auto& c : cases) {
    writeProject(c.text);
    auto r = Load(dir, p);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Text(), "reading " + file + ": " + c.want);
  }
  // A broken user file hides everything, the project's snippets too.
  writeProject("[[snippet]]\nname = \"a\"\nbody = \"x\"\n");
  // The project file just written is valid, so the failure can only come from the user file, whose
  // path the message must name.
  writeUser("[[snippet]\n");
  auto r = Load(dir, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("reading " + UserPath(p) + ": line 1, column ")) << r.error().Text();
}

TEST_F(Snippets, TenMegabytesOfGarbage) {
  writeProject(std::string(10'000'000, '\x01'));
  auto r = Load(dir, p);
  ASSERT_FALSE(r.has_value());
  // Refused before it is parsed: project files are bounded.
  EXPECT_EQ(r.error().Text(), "reading " + ProjectPath(dir, p) + ": larger than 4 MiB");
  // One million bytes is under the limit of 4,194,304, so this text does reach the parser, which
  // must fail at the start of it.
  writeProject(std::string(1'000'000, '\x01'));
  r = Load(dir, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("reading " + ProjectPath(dir, p) + ": line 1, column 1")) << r.error().Text();
}

TEST_F(Snippets, CreateFromTemplate) {
  // The test has made no .velto-js directory, so Create has to provide it.
  auto [file, st] = Create(dir, p);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(file, ProjectPath(dir, p));
  std::string text = project.Read(".velto-js/snippets.toml");
  EXPECT_NE(text.find("go into the \"General\" group"), std::string::npos);
  EXPECT_NE(text.find("go in " + UserPath(p) + "."), std::string::npos);
  auto all = Load(dir, p);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  // No user file was written, so all ten snippets come from the new project file, which shows that
  // the template itself loads.
  EXPECT_EQ(all->size(), 10u);

  auto [again, st2] = Create(dir, p);
  ASSERT_FALSE(st2.has_value());
  // The error carries the path in its text yet must still be recognised as ErrExists.
  EXPECT_TRUE(Is(st2.error(), ErrExists));
  EXPECT_EQ(st2.error().Text(), "snippets: project snippets already exist: " + file);

  // No configuration directory on this system at all.
  fs::remove(file);
  // VELTO_JS_SNIPPET_DIR is already unset by SetUp, so nothing is left to derive a user directory
  // from. Create must still succeed, with a remark in place of the path.
  for (const char* n : {"VELTO_JS_DIR", "XDG_CONFIG_HOME", "HOME"}) unsetenv(n);
  auto [file3, st3] = Create(dir, p);
  ASSERT_TRUE(st3.has_value());
  EXPECT_NE(project.Read(".velto-js/snippets.toml").find("go in (no configuration directory on this system)."),
            std::string::npos);
}

}  // namespace
}  // namespace velto::snippets
