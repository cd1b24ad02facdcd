#include "core/app/snippets.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/syntax/syntax.h"
#include "core/term/sim_screen.h"
#include "jslang/profile.h"
#include "jslang/scanners.h"

namespace velto::app {

std::string dialogText(App& app);  // tools_test.cpp

namespace {

namespace fs = std::filesystem;

// A project and a user snippets directory, both of their own.
class SnippetsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("VELTO_JS_SNIPPET_DIR");
    // Copied at once, since the setenv below may overwrite the text that getenv's pointer refers
    // to. An unset variable leaves saved without a value, which TearDown tells apart from one set
    // to an empty string.
    if (v) saved = v;
    setenv("VELTO_JS_SNIPPET_DIR", user.Path().c_str(), 1);
    syntax::RegisterBuiltins();
    jslang::RegisterLanguages();
    app = std::make_unique<App>(screen, "velto-classic", jslang::Profile(), project.Path());
    run();
  }
  void TearDown() override {
    // The App goes first, while the variable still names the user directory and both directories
    // still exist.
    app.reset();
    if (saved) setenv("VELTO_JS_SNIPPET_DIR", saved->c_str(), 1);
    else unsetenv("VELTO_JS_SNIPPET_DIR");
  }
  void run() { RunQueued(*app, screen); }
  void writeProject(const std::string& text) {
    // Does nothing when the directory is already there, so a test can call this repeatedly to
    // replace the file.
    fs::create_directories(project.Join(".velto-js"));
    project.Write(".velto-js/snippets.toml", text);
  }
  // Does what opening the menu does: m is a copy, OnOpen fills its items, and the filled copy is
  // returned. Each call therefore sees the files as they are now. When the menu is missing the
  // test is marked failed but goes on, with an empty menu for the callers to loop over.
  ui::Menu menu() {
    for (auto m : app->MenuBar().Menus()) {
      if (m.Label != "S~n~ippets") continue;
      if (m.OnOpen) m.OnOpen(m);
      return m;
    }
    ADD_FAILURE() << "no Snippets menu";
    return {};
  }
  // shown lists the Snippets menu: "Group: a b" for a submenu, "-" for a
  // separator, "(label)" for a disabled item.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& it : menu().Items) {
      if (it.Separator) {
        out.push_back("-");
      } else if (!it.Items.empty()) {
        // A submenu is put on one line with its disabled entries in brackets: General holding
        // hello and bye, both disabled, becomes "General: (hello) (bye)".
        std::string line = it.Label + ":";
        for (const auto& s : it.Items) line += " " + (s.enabled() ? s.Label : "(" + s.Label + ")");
        out.push_back(line);
      } else {
        out.push_back(it.enabled() ? it.Label : "(" + it.Label + ")");
      }
    }
    return out;
  }
  // Runs the item's Action directly, without asking whether the item is enabled, and stops at the
  // first match. A missing item fails the test instead of passing silently.
  void choose(const std::string& group, const std::string& name) {
    for (const auto& g : menu().Items) {
      for (const auto& s : g.Items) {
        if (g.Label == group && s.Label == name) {
          s.Action();
          run();
          return;
        }
      }
    }
    ADD_FAILURE() << "no snippet " << group << "/" << name;
  }

  std::optional<std::string> saved;
  TempDir project, user;
  // The App is given this screen, so it is declared before app and destroyed after it.
  term::SimScreen screen{100, 30};
  std::unique_ptr<App> app;
};

// Both files define "import" in the same group, and the menu shows it once, with the project's
// body. "hello" names no group and lands in General; without languages it is offered for every
// file. The groups come in the order in which the two files first name them, the user's file
// first.
TEST_F(SnippetsApp, MenuFromBothFilesForTheLanguage) {
  std::ofstream(user.Join("snippets.toml")) << R"([[snippet]]
name = "import"
group = "JavaScript"
languages = ["javascript"]
body = "user import"
[[snippet]]
name = "hello"
body = "hello"
)";
  writeProject(R"([[snippet]]
name = "import"
group = "JavaScript"
languages = ["javascript"]
body = "project import"
[[snippet]]
name = "scripts"
group = "JSON"
languages = ["json"]
body = "scripts"
[[snippet]]
name = "bye"
group = "General"
body = "bye"
)");
  // No window: only what every file is offered, and nothing to insert into.
  EXPECT_EQ(shown(), (std::vector<std::string>{"General: (hello) (bye)", "-", "(~C~reate snippets file)",
                                               "~O~pen snippets file"}));
  project.Write("a.js", "x\n");
  project.Write("b.json", "{}\n");
  app->Documents().Open(project.Join("a.js"));
  run();
  EXPECT_EQ(shown(), (std::vector<std::string>{"JavaScript: import", "General: hello bye", "-",
                                               "(~C~reate snippets file)", "~O~pen snippets file"}));
  // The cursor is at the start of "x", so the body goes in front of it: "project importx".
  choose("JavaScript", "import");
  EXPECT_EQ(app->ActiveView()->Buffer().Text(), "project importx\n");
  EXPECT_EQ(app->CurrentMessage(), "Snippet inserted");

  app->Documents().Open(project.Join("b.json"));
  run();
  EXPECT_EQ(shown(), (std::vector<std::string>{"General: hello bye", "JSON: scripts", "-", "(~C~reate snippets file)",
                                               "~O~pen snippets file"}));

  // Another kind of window on top: snippets for every file only, and
  // choosing one inserts nothing anywhere.
  app->Commands().Run("window.tree");
  run();
  EXPECT_EQ(shown(), (std::vector<std::string>{"General: hello bye", "-", "(~C~reate snippets file)",
                                               "~O~pen snippets file"}));
  // Clears the earlier "Snippet inserted", so that an empty message afterwards shows that this
  // choice reported no insertion.
  app->Message("");
  choose("General", "hello");
  EXPECT_EQ(app->CurrentMessage(), "");
}

// The first line of the body goes in at the cursor as it is, and the later ones get the four
// blanks that the target line begins with: "  b();" ends up with six and "}" with four.
TEST_F(SnippetsApp, InsertedWithTheLinesIndentation) {
  project.Write("a.js", "    call();\n");
  writeProject("[[snippet]]\nname = \"if\"\nbody = '''if (a) {\n  b();\n}'''\n");
  app->Documents().Open(project.Join("a.js"));
  app->ActiveView()->HandleKey({term::Key::End, 0, 0});
  run();
  choose("General", "if");
  EXPECT_EQ(app->ActiveView()->Buffer().Text(), "    call();if (a) {\n      b();\n    }\n");
}

TEST_F(SnippetsApp, BrokenFilesStillGiveAMenu) {
  // In turn: a table header that is not closed, a snippet without a body, one without a name, and
  // languages given as a string instead of a list. Each replaces the groups with one disabled
  // line, while Create and Open still follow only from whether the project file exists.
  for (const char* broken : {"[[snippet]\n", "[[snippet]]\nname = \"a\"\n", "[[snippet]]\nbody = \"x\"\n",
                             "[[snippet]]\nname = \"a\"\nbody = \"b\"\nlanguages = \"js\"\n"}) {
    writeProject(broken);
    EXPECT_EQ(shown(), (std::vector<std::string>{"(Cannot read snippets)", "(~C~reate snippets file)",
                                                 "~O~pen snippets file"}))
        << broken;
  }
  // A broken user file too.
  fs::remove(project.Join(".velto-js/snippets.toml"));
  // Valid TOML, but snippet is a number and not a list of tables. With the project file removed,
  // Create is now the enabled item and Open the disabled one.
  std::ofstream(user.Join("snippets.toml")) << "snippet = 1\n";
  EXPECT_EQ(shown(), (std::vector<std::string>{"(Cannot read snippets)", "~C~reate snippets file",
                                               "(~O~pen snippets file)"}));
}

TEST_F(SnippetsApp, CreateAndOpenTheSnippetsFile) {
  // The command is disabled without a project file, but the method can still be called directly
  // and then explains itself in a dialog.
  EXPECT_FALSE(app->Commands().Find("snippets.open")->IsEnabled());
  app->Snippets().OpenSnippets();
  run();
  EXPECT_EQ(dialogText(*app),
            "This project has no .velto-js/snippets.toml yet.\n\nSnippets \u25b8 Create snippets file makes one.");
  // Closes the dialog, so that the create command runs with nothing modal on top.
  screen.InjectKey(term::Key::Enter);
  run();
  app->Commands().Run("snippets.create");
  run();
  EXPECT_EQ(app->CurrentMessage(), "Created .velto-js/snippets.toml");
  EXPECT_EQ(app->Desktop().Active()->Title(), "snippets.toml");
  // The template's own snippets are in the menu; the .toml window on top
  // is offered the ones without languages.
  EXPECT_EQ(shown(), (std::vector<std::string>{"General: Hello", "-", "(~C~reate snippets file)",
                                               "~O~pen snippets file"}));
}

// A new user's snippets file, made from the template, offers its
// JavaScript snippets in TypeScript files too.
TEST_F(SnippetsApp, TheTemplatesSnippetsAreOfferedInTypeScriptFiles) {
  app->Commands().Run("snippets.create");
  run();
  for (const char* name : {"a.js", "b.ts", "c.tsx"}) {
    project.Write(name, "x\n");
    app->Documents().Open(project.Join(name));
    run();
    auto items = shown();
    EXPECT_TRUE(std::any_of(items.begin(), items.end(),
                            [](const std::string& l) { return l.starts_with("JavaScript: import require"); }))
        << name << ": " << ::testing::PrintToString(items);
  }
}

}  // namespace
}  // namespace velto::app
