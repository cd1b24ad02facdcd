/*
 * Checks placeholder parsing and filling on plain strings, then loading and creating the tools
 * file in a temporary directory. The placeholder tests call parsePlaceholders and Tool directly
 * and touch no disk; the ToolsFile tests share a fixture that writes a file where Path expects it.
 * Most error cases are tables that compare the whole message, so rewording a message in the code
 * means changing its row here.
 */
#include "core/tools/tools.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"
#include "core/base/text.h"
#include "jslang/profile.h"

namespace velto::tools {
namespace {

namespace fs = std::filesystem;

TEST(Placeholders, ParseAndDistinct) {
  // Four placeholders but three labels: the third repeats the first label as raw, and the list
  // keeps the first, quoted one.
  Tool t{"~R~un", "node {{script, e.g. main.js}} {{ extra flags... }} -- {{script, e.g. main.js...}} {{x}}", "", ""};
  auto ph = t.Placeholders();
  ASSERT_EQ(ph.size(), 3u);
  EXPECT_EQ(ph[0].Label, "script, e.g. main.js");
  EXPECT_FALSE(ph[0].Raw);
  EXPECT_EQ(ph[0].start, 5u);
  // "node " takes 5 bytes, and the placeholder is 24: a label of 20 and two pairs of braces. end
  // is the offset just past the closing pair.
  EXPECT_EQ(ph[0].end, 5u + 24u);
  EXPECT_EQ(ph[1].Label, "extra flags");
  EXPECT_TRUE(ph[1].Raw);
  EXPECT_EQ(ph[2].Label, "x");

  // Single braces are ordinary; braces do not nest.
  EXPECT_TRUE((Tool{"a", "awk '{print $1}' && find . -exec rm {} +", "", ""}.Placeholders().empty()));
  // The first }} closes, so the label runs from the outer braces through the inner ones, and the
  // last }} is left as ordinary text.
  auto nested = parsePlaceholders("echo {{a {{b}} }}");
  ASSERT_TRUE(nested.has_value());
  ASSERT_EQ(nested->size(), 1u);
  EXPECT_EQ((*nested)[0].Label, "a {{b");
}

// The quote cases need the state of the text before them. In 'it''s {{m}}' the first quoted part
// closes after it and a second opens at once, so {{m}} is inside quotes although three quote
// characters come before it.
TEST(Placeholders, ParseErrors) {
  struct Case {
    std::string command, want;
  } cases[] = {
      {"echo {{name", "\"{{name\" is never closed"},
      {"echo {{a}} then {{b} }", "\"{{b} }\" is never closed"},
      {"echo {{   }}", "{{   }} asks for a value but does not say what it is"},
      {"echo {{...}}", "{{...}} asks for a value but does not say what it is"},
      {"echo {{ \t... }}", "{{ \t... }} asks for a value but does not say what it is"},
      // Inside quotes the value's own single quotes are plain characters.
      {"echo \"{{msg}}\"", "{{msg}} is inside quotes: a placeholder must stand outside quotes"},
      {"echo '{{msg}}'", "{{msg}} is inside quotes: a placeholder must stand outside quotes"},
      {"echo {{a}} \"x $(y) {{b...}}\"", "{{b...}} is inside quotes: a placeholder must stand outside quotes"},
      {"echo 'it''s {{m}}'", "{{m}} is inside quotes: a placeholder must stand outside quotes"},
      {"echo \\{{msg}}", "{{msg}} is inside quotes: a placeholder must stand outside quotes"},
  };
  for (const auto& c : cases) {
    auto r = parsePlaceholders(c.command);
    ASSERT_FALSE(r.has_value()) << c.command;
    EXPECT_EQ(r.error().Text(), c.want);
    // A command that does not parse asks for nothing and fills to itself.
    Tool t{"t", c.command, "", ""};
    EXPECT_TRUE(t.Placeholders().empty());
    // Checks the fallback in Fill: on a parse error the command comes back untouched, with no part
    // of it replaced.
    EXPECT_EQ(t.Fill({{"name", "x"}}), c.command);
  }
}

// Covers values with blanks, quotes and shell syntax, as well as missing ones. With no values, x
// {{q}} y {{r...}} z becomes x '' y  z: the quoted place keeps an empty word, while the raw one
// vanishes and leaves its two neighbouring spaces. A repeated label is filled at each place.
TEST(Placeholders, FillQuotes) {
  struct Case {
    std::string command;
    std::map<std::string, std::string> values;
    std::string want;
  } cases[] = {
      {"node {{script}}", {{"script", "my file.js"}}, "node 'my file.js'"},
      {"echo {{w}}", {{"w", "it's"}}, "echo 'it'\\''s'"},
      {"node --test {{extra flags...}}", {{"extra flags", "--a --b"}}, "node --test --a --b"},
      {"cp {{f}} {{f}}.bak", {{"f", "a b"}}, "cp 'a b' 'a b'.bak"},
      {"x {{q}} y {{r...}} z", {}, "x '' y  z"},
      {"x {{q}}", {{"q", "$(id) `id` \"$HOME\""}}, "x '$(id) `id` \"$HOME\"'"},
  };
  for (const auto& c : cases) EXPECT_EQ((Tool{"t", c.command, "", ""}.Fill(c.values)), c.want) << c.command;
}

// The counterpart of the quote errors: a quote that has closed, was escaped, stood inside the
// other kind or belongs to a label must not count as open at the next placeholder.
TEST(Placeholders, QuotesClosedBeforeAPlaceholderAreFine) {
  for (const char* command : {"echo \"a\" {{m}} 'b'", "echo \"it's\" {{m}}", "echo 'say \"hi\"' {{m}}",
                              "echo \"\\\"\" {{m}}", "echo \\' {{m}}", "echo {{it's}} {{m}}"}) {
    auto r = parsePlaceholders(command);
    EXPECT_TRUE(r.has_value()) << command << ": " << r.error().Text();
  }
}

class ToolsFile : public ::testing::Test {
 protected:
  // May be called again within a test: an existing directory is no error, and the tests rely on
  // the new text replacing the old.
  void write(const std::string& text) {
    fs::create_directories(tmp.Join(".velto-js"));
    tmp.Write(".velto-js/tools.toml", text);
  }
  profile::Profile p = jslang::Profile();
  // Must stay above dir and file: members are initialised in declaration order, and both paths are
  // built from this one.
  TempDir tmp;
  std::string dir = tmp.Path();
  std::string file = dir + "/.velto-js/tools.toml";
};

TEST_F(ToolsFile, LoadMissingAndValid) {
  EXPECT_EQ(Path("/x", p), "/x/.velto-js/tools.toml");
  EXPECT_FALSE(Exists(dir, p));
  auto none = Load(dir, p);
  // A missing file is a valid project without tools, not an error.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->Tools.empty());
  EXPECT_EQ(none->DefaultMenu, "JavaScript");

  // The second tool spells its keys in mixed case and they must still be found, while the unknown
  // keys other and colour must not make loading fail.
  write(R"(
other = 1
[[tool]]
name = "~I~nstall"
command = "npm install"
[[tool]]
NAME = "Lint"
Command = "npx eslint {{files...}}"
OUTPUT = "editor"
Menu = "Tools"
colour = "misspelt keys are ignored"
)");
  EXPECT_TRUE(Exists(dir, p));
  auto f = Load(dir, p);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  ASSERT_EQ(f->Tools.size(), 2u);
  EXPECT_EQ(f->Tools[0].Name, "~I~nstall");
  EXPECT_EQ(f->Tools[0].Output, "");
  EXPECT_EQ(f->Tools[0].Menu, "JavaScript");
  EXPECT_EQ(f->Tools[1].Name, "Lint");
  EXPECT_EQ(f->Tools[1].Command, "npx eslint {{files...}}");
  EXPECT_EQ(f->Tools[1].Output, "editor");
  EXPECT_EQ(f->Tools[1].Menu, "Tools");

  // Read again on every load: a change of the same size shows at once.
  write("[[tool]]\nname = \"aaa\"\ncommand = \"x\"\n");
  ASSERT_EQ(Load(dir, p)->Tools[0].Name, "aaa");
  write("[[tool]]\nname = \"bbb\"\ncommand = \"x\"\n");
  ASSERT_EQ(Load(dir, p)->Tools[0].Name, "bbb");
}

TEST_F(ToolsFile, LoadErrors) {
  struct Case {
    // want is only the tail of the message; the loop puts "reading", the path and a colon in
    // front. Tools are counted from 1, so the second table's empty name is reported as tool 2.
    std::string text, want;
  } cases[] = {
      {"[[tool]]\ncommand = \"x\"\n", "tool 1 has no name"},
      {"[[tool]]\nname = \"a\"\ncommand = \"x\"\n[[tool]]\nname = \"\"\ncommand = \"y\"\n", "tool 2 has no name"},
      {"[[tool]]\nname = \"~B~uild\"\n", "tool \"~B~uild\" has no command"},
      {"[[tool]]\nname = \"a\"\ncommand = \"x\"\noutput = \"window\"\n",
       "tool \"a\" has output \"window\"; want one of popup, terminal, editor"},
      {"[[tool]]\nname = \"a\"\ncommand = \"x\"\noutput = \"Popup\"\n",
       "tool \"a\" has output \"Popup\"; want one of popup, terminal, editor"},
      {"[[tool]]\nname = \"a\"\ncommand = \"run {{x\"\n", "tool \"a\": \"{{x\" is never closed"},
      {"[[tool]]\nname = \"a\"\ncommand = \"run {{ }}\"\n",
       "tool \"a\": {{ }} asks for a value but does not say what it is"},
      {"[[tool]]\nname = \"a\"\ncommand = \"echo \\\"{{msg}}\\\"\"\n",
       "tool \"a\": {{msg}} is inside quotes: a placeholder must stand outside quotes"},
      {"[[tool]]\nname = 5\ncommand = \"x\"\n", "line 2, column 8: tool 1: name must be a string"},
      {"tool = \"x\"\n", "line 1, column 8: tool must be a list of [[tool]] tables"},
      {"tool = [1]\n", "line 1, column 9: tool must be a list of [[tool]] tables"},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto r = Load(dir, p);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Text(), "reading " + file + ": " + c.want);
  }
  write("[[tool]\nname = 1");
  auto r = Load(dir, p);
  ASSERT_FALSE(r.has_value());
  // Only the start is compared, which leaves the column and the wording of the syntax error open.
  EXPECT_TRUE(r.error().Text().starts_with("reading " + file + ": line 1, column ")) << r.error().Text();

  // Unreadable: the file is a directory.
  fs::remove(file);
  fs::create_directories(file);
  r = Load(dir, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("reading " + file + ": ")) << r.error().Text();
  // Exists is false for a directory although Load fails on it, so a false answer does not promise
  // that Load will find an empty project.
  EXPECT_FALSE(Exists(dir, p));
}

// A cloned repository decides what stands at the tools file's place.
TEST_F(ToolsFile, OnlyASmallRegularFileIsRead) {
  // Needed before the cases run, since mkfifo and create_symlink do not make parent directories.
  fs::create_directories(tmp.Join(".velto-js"));
  struct Case {
    // Puts one kind of bad file in place. Opening a FIFO for reading can block until a writer
    // comes, and /dev/zero has no end, so a loader that read before looking at the file type would
    // hang here. The last case writes 5 MiB against a limit of 4.
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {[&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {[&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
      {[&] { write("# " + std::string(5 << 20, 'x') + "\n"); }, "larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    // Removes a symlink itself, not its target, and does nothing when no file is there, as in the
    // first round.
    fs::remove(file);
    c.make();
    auto r = Load(dir, p);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().Text(), "reading " + file + ": " + c.want);
  }
}

TEST_F(ToolsFile, CreateWritesTemplateOnce) {
  auto [path, st] = Create(dir, p);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(path, file);
  EXPECT_EQ(tmp.Read(".velto-js/tools.toml"), p.Templates.Tools);
  auto f = Load(dir, p);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  // Stops the test before the next line indexes an empty list.
  ASSERT_FALSE(f->Tools.empty());
  EXPECT_EQ(f->Tools[0].Name, "~I~nstall");

  write("# mine\n");
  auto [path2, st2] = Create(dir, p);
  ASSERT_FALSE(st2.has_value());
  // The sentinel must still be found by Is although the path has been added to its text.
  EXPECT_TRUE(Is(st2.error(), ErrExists));
  EXPECT_EQ(st2.error().Text(), "tools: project tools already exist: " + file);
  // The refused Create must leave the user's own text as it was.
  EXPECT_EQ(tmp.Read(".velto-js/tools.toml"), "# mine\n");
}

}  // namespace
}  // namespace velto::tools
