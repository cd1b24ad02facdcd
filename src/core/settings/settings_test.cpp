#include "core/settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "jslang/profile.h"

namespace velto::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Project : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    fs::create_directories(dir + "/.velto-js");
    tmp.Write(".velto-js/settings.toml", text);
  }
  std::string read() { return tmp.Read(".velto-js/settings.toml"); }
  profile::Profile p = jslang::Profile();
  // tmp must stay declared before dir, which is initialised from its path.
  TempDir tmp;
  std::string dir = tmp.Path();
};

TEST_F(Project, LoadDefaultsAndValues) {
  EXPECT_EQ(Path("/x", p), "/x/.velto-js/settings.toml");
  auto missing = Load(dir, p);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), ErrNotFound));
  EXPECT_EQ(missing.error().Text(), "settings: no project settings file: " + Path(dir, p));
  EXPECT_FALSE(Exists(dir, p));

  write("[editor]\nautosave = true\n");
  auto s = Load(dir, p);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(Exists(dir, p));
  EXPECT_EQ(s->Theme, "");
  EXPECT_TRUE(s->Autosave);
  EXPECT_EQ(s->AutosaveDelay, 2s);
  EXPECT_TRUE(s->SystemClipboard);

  write("[editor]\nsystem_clipboard = false\n");
  s = Load(dir, p);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->SystemClipboard);

  write("[other]\nx = 1\n[editor]\ntheme = \"cobalt\"\nautosave_delay = \"1m30s\"\n");
  s = Load(dir, p);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Theme, "cobalt");
  EXPECT_FALSE(s->Autosave);
  EXPECT_EQ(s->AutosaveDelay, 90s);
}

TEST_F(Project, LoadErrors) {
  std::string file = Path(dir, p);
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[editor]\nautosave_delay = \"0s\"\n", "reading " + file + ": autosave_delay must be positive, not \"0s\""},
      {"[editor]\nautosave_delay = \"-2s\"\n", "reading " + file + ": autosave_delay must be positive, not \"-2s\""},
      {"[editor]\nautosave_delay = \"soon\"\n",
       "reading " + file + ": autosave_delay \"soon\" is not a duration such as \"2s\""},
      {"[editor]\nautosave = \"yes\"\n", "reading " + file + ": line 2, column 12: editor.autosave must be true or false"},
      {"[editor]\nsystem_clipboard = 1\n",
       "reading " + file + ": line 2, column 20: editor.system_clipboard must be true or false"},
      {"[editor\n", "reading " + file + ": line 1"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto s = Load(dir, p);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error().Text().rfind(c.want, 0), 0u) << s.error().Text();
  }
}

// A cloned repository controls these files: whatever stands in the place of
// the settings file, start-up neither blocks nor reads without end.
TEST_F(Project, RefusesWhatIsNotASmallRegularFile) {
  std::string file = Path(dir, p);
  fs::create_directories(dir + "/.velto-js");
  // Opening a FIFO for reading blocks until there is a writer, and /dev/zero has no end. The last
  // file is one valid comment of just over 5 MiB, so only its size can get it refused.
  struct Case {
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {[&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "reading " + file + ": not a regular file"},
      {[&] { ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0); }, "reading " + file + ": not a regular file"},
      {[&] { tmp.Write(".velto-js/settings.toml", "# " + std::string(5 << 20, 'x') + "\n"); },
       "reading " + file + ": larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    // What the case before left must go first: symlink would fail on the FIFO, and the large text
    // would be written through the link. For a link, remove takes the link and not its target.
    fs::remove(file);
    c.make();
    auto s = Load(dir, p);
    ASSERT_FALSE(s.has_value()) << c.want;
    EXPECT_EQ(s.error().Text(), c.want);
    // A refused file must not pass for a missing one.
    EXPECT_FALSE(Is(s.error(), ErrNotFound));
  }
}

TEST_F(Project, CreateFromTemplateAndRefuseToOverwrite) {
  auto [file, st] = Create(dir, p, "darcula");
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(file, Path(dir, p));
  auto s = Load(dir, p);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Theme, "darcula");
  EXPECT_TRUE(s->Autosave);
  EXPECT_EQ(s->AutosaveDelay, 2s);
  EXPECT_EQ(read().rfind("# velto-js project settings.", 0), 0u);
  // Even when it refuses, Create answers the path of the file in the way.
  auto [again, st2] = Create(dir, p, "cobalt");
  ASSERT_FALSE(st2.has_value());
  EXPECT_EQ(st2.error().Text(), "settings: project settings already exist: " + file);
  EXPECT_TRUE(Is(st2.error(), ErrExists));
  EXPECT_EQ(again, file);
}

TEST_F(Project, SetThemeInPlace) {
  write("# top\n[editor]\ntheme = \"old\"  # keep me\nautosave = true\n");
  ASSERT_TRUE(SetTheme(Path(dir, p), "new").has_value());
  EXPECT_EQ(read(), "# top\n[editor]\ntheme = \"new\" # keep me\nautosave = true\n");
  ASSERT_FALSE(SetTheme(dir + "/nowhere.toml", "x").has_value());
}

TEST(ReplaceKey, Cases) {
  // The cases cover the three ways out of replaceKey: rewriting the key's line, adding one under
  // the header, and appending a new table. The theme in [other] must stay as it is, and themes
  // must not pass for theme.
  struct Case {
    std::string text, value, want;
  } cases[] = {
      {"[editor]\ntheme = \"a#b\"\n", "c", "[editor]\ntheme = \"c\"\n"},  // # inside quotes is no comment
      {"[editor]\ntheme = 'a' # x\n", "c", "[editor]\ntheme = \"c\" # x\n"},
      {"[editor]\nautosave = true\n", "c", "[editor]\ntheme = \"c\"\nautosave = true\n"},
      {"[ \"editor\" ]\n\"theme\"=\"a\"\n", "c", "[ \"editor\" ]\n\"theme\"= \"c\"\n"},
      {"[editor]\nthemes = \"a\"\n[other]\ntheme = \"a\"\n", "c",
       "[editor]\ntheme = \"c\"\nthemes = \"a\"\n[other]\ntheme = \"a\"\n"},
      {"[other]\nx = 1", "c", "[other]\nx = 1\n\n[editor]\ntheme = \"c\"\n"},
      {"", "c", "[editor]\ntheme = \"c\"\n"},
      {"  \n", "c", "  \n[editor]\ntheme = \"c\"\n"},
      {"[editor]\ntheme = \"a\"\n", "q\"b\\s\tt", "[editor]\ntheme = \"q\\\"b\\\\s\\tt\"\n"},
      {"[[editor]]\ntheme=\"a\"\n", "c", "[[editor]]\ntheme= \"c\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceKey(c.text, "editor", "theme", c.value), c.want) << c.text;
}

}  // namespace
}  // namespace velto::settings
