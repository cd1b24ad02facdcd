#include "core/theme/theme.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"

namespace velto::theme {
namespace {

using term::AttrBold;
using term::AttrNone;
using term::AttrUnderline;
using term::Color;
using term::Style;

// The palette numbers that the tests expect for colour names in theme files: "red" must give 9 and
// "navy" 4.
const Color Navy = Color::Palette(4), Silver = Color::Palette(7), Black = Color::Palette(0),
            White = Color::Palette(15), Red = Color::Palette(9), Yellow = Color::Palette(11);

const char* const kAllKeys[] = {
    "default", "desktop", "shadow", "menu.bar", "menu.item", "menu.selected", "menu.shortcut", "menu.disabled",
    "window.frame.active", "window.frame.inactive", "window.title.active", "window.title.inactive", "window.body",
    "statusbar", "statusbar.key", "statusbar.hint", "scrollbar", "scrollbar.thumb", "dialog.frame", "dialog.body",
    "dialog.title", "dialog.label", "dialog.label.emphasis", "dialog.label.strong", "dialog.label.code",
    "dialog.label.codeblock", "button", "button.focused", "button.shortcut", "input", "input.focused",
    "input.selection", "list", "list.selected", "list.unfocused", "checkbox", "checkbox.focused", "editor.text",
    "editor.selection", "editor.linenumber", "editor.currentline", "editor.cursor", "terminal.text",
    "terminal.cursor", "tree.text", "tree.directory", "tree.selected", "tree.unfocused", "syntax.identifier",
    "syntax.keyword", "syntax.type", "syntax.builtin", "syntax.constant", "syntax.function", "syntax.string",
    "syntax.char", "syntax.number", "syntax.comment", "syntax.operator", "syntax.punctuation", "syntax.heading",
    "syntax.tag", "syntax.attribute", "syntax.emphasis", "syntax.link", "completion.frame", "completion.item",
    "completion.selected", "completion.detail", "diagnostic.error", "diagnostic.warning", "diagnostic.info"};

// googletest builds a new fixture for each test, so files written by one are not seen by the next.
// tmp must stay declared before dir, which is initialised from it.
class UserDir : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) { tmp.Write(name, text); }
  TempDir tmp;
  std::string dir = tmp.Path();
};

TEST(BuiltinThemes, EveryThemeLoadsAndDefinesEveryKey) {
  auto names = Available("");
  ASSERT_EQ(names.size(), 11u);
  const std::map<std::string, std::string> display = {
      {"velto-classic", "Velto Classic"},      {"velto-dark", "Velto Dark"},
      {"solvane-light", "Solvane Light"},      {"cappuccino", "Cappuccino"},
      {"catppuccin-frappe", "Catppuccin Frapp\xc3\xa9"}, {"catppuccin-latte", "Catppuccin Latte"},
      {"cobalt", "Cobalt"},                    {"darcula", "Darcula"},
      {"intellij-light", "IntelliJ Light"},    {"monochrome-dark", "Monochrome Dark"},
      {"monochrome-light", "Monochrome Light"}};
  for (const auto& e : EmbeddedThemes()) {
    std::string name(e.name);
    auto t = Load(name, "");
    ASSERT_TRUE(t.has_value()) << name << ": " << t.error().Text();
    EXPECT_EQ(t->Name(), display.at(name));
    EXPECT_FALSE(t->Description().empty()) << name;
    // Every key is defined by the file itself, not only inherited.
    for (const char* key : kAllKeys) {
      EXPECT_NE(std::string(e.text).find(std::string(key).find('.') == std::string::npos
                                             ? "\n" + std::string(key) + " "
                                             : "\"" + std::string(key) + "\""),
                std::string::npos)
          << name << " lacks " << key;
    }
    // A description's marks show: each differs from the text around it, on
    // the same background.
    Style label = t->Style("dialog.label");
    for (const char* key : {"dialog.label.emphasis", "dialog.label.strong", "dialog.label.code", "dialog.label.codeblock"}) {
      EXPECT_NE(t->Style(key), label) << name << " " << key;
      EXPECT_EQ(t->Style(key).bg, label.bg) << name << " " << key;
    }
  }
}

TEST(BuiltinThemes, ClassicMatchesItsTable) {
  auto t = Load("velto-classic", "");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Style("default"), (Style{Silver, Navy, AttrNone}));
  EXPECT_EQ(t->Style("window.title.active"), (Style{Yellow, Navy, AttrBold}));
  EXPECT_EQ(t->Style("editor.currentline"), (Style{Silver, Color::RGB(0x00005f), AttrNone}));
  // Syntax keys without a background take the default's navy.
  EXPECT_EQ(t->Style("syntax.link"), (Style{Color::Palette(14), Navy, AttrUnderline}));
  EXPECT_EQ(t->Style("syntax.comment").fg, Color::RGB(0x8f8f8f));
  // Fallback along the dots, then to default.
  EXPECT_EQ(t->Style("menu.bar.extra"), t->Style("menu.bar"));
  // Neither "nothing.here" nor "nothing" is defined, so the lookup runs out of dots and ends at
  // "default".
  EXPECT_EQ(t->Style("nothing.here"), t->Style("default"));
}

TEST(BuiltinThemes, InheritanceChainAndRetiredName) {
  auto darcula = Load("darcula", "");
  ASSERT_TRUE(darcula.has_value());
  EXPECT_EQ(darcula->Style("syntax.keyword").fg, Color::RGB(0xcc7832));
  // The old name still loads, as monochrome-dark, but the listing is built from the embedded names
  // and so must not show it.
  auto mono = Load("monochrome", "");
  ASSERT_TRUE(mono.has_value());
  EXPECT_EQ(mono->Name(), "Monochrome Dark");
  auto names = Available("");
  EXPECT_EQ(std::count(names.begin(), names.end(), "monochrome"), 0);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(Themes, NameErrors) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"", "theme: not found: empty name"},
      {"a/b", "theme: not found: \"a/b\" is not a plain theme name"},
      {"a\\b", "theme: not found: \"a\\\\b\" is not a plain theme name"},
      {"a..b", "theme: not found: \"a..b\" is not a plain theme name"},
      {"nosuch", "theme: not found: \"nosuch\""},
  };
  // The first four names are refused before any file is looked for. "nosuch" goes all the way: no
  // user file, then no embedded theme. Is() checks that callers can tell the error by its kind and
  // not only by its text.
  for (const auto& c : cases) {
    auto t = Load(c.name, "/nonexistent");
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Text(), c.want);
    EXPECT_TRUE(Is(t.error(), ErrNotFound));
  }
}

// An empty want with ok set means "keep the colour"; where ok is false, want is not looked at.
// "Default" passes in capitals but "Navy" does not, as only the keep words ignore case. The last
// three inputs and "#12345" cover a wrong length on either side and a bad digit at the right
// length.
TEST(Themes, Colours) {
  struct Case {
    std::string in;
    std::optional<Color> want;
    bool ok;
  } cases[] = {
      {"", std::nullopt, true},          {"Default", std::nullopt, true}, {"-", std::nullopt, true},
      {" navy ", Navy, true},            {"#A0b1C2", Color::RGB(0xa0b1c2), true},
      {"grey", Color::Palette(8), true}, {"Navy", std::nullopt, false}, {"#12345", std::nullopt, false},
      {"#1234567", std::nullopt, false}, {"#12345g", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = ParseColor(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      // The message quotes the input as it was given.
      EXPECT_EQ(r.error().Text(), "unknown colour \"" + c.in + "\"");
    }
  }
}

TEST_F(UserDir, UserFileShadowsBuiltinEvenAsParent) {
  write("velto-classic.toml", "[colors]\ndefault = { fg = \"red\", bg = \"black\" }\n");
  auto def = Default(dir);
  EXPECT_EQ(def.Name(), "velto-classic");  // named after its file
  // The user file has no inherits line, so "menu.bar" falls back to its red on black default and
  // takes nothing from the built-in theme it hides.
  EXPECT_EQ(def.Style("menu.bar"), (Style{Red, Black, AttrNone}));
  auto dark = Load("velto-dark", dir);
  ASSERT_TRUE(dark.has_value());
  // velto-dark must keep its own default foreground; the red of the user's velto-classic may not
  // show through.
  EXPECT_EQ(dark->Style("nothing").fg, Color::RGB(0xd4d4d4));
  auto names = Available(dir);
  // The name exists both as a file and as a built-in, yet is listed once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "velto-classic"), 1);
}

TEST_F(UserDir, ResolutionRules) {
  // A child's entry builds on its own parent key, not on the inherited value of the same key.
  write("child.toml",
        "inherits = \"velto-classic\"\n[colors]\n\"menu.item\" = { fg = \"red\", bold = false }\n"
        "menu = { bg = \"teal\" }\n");
  auto child = Load("child", dir);
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  // "menu" has no dots and is resolved first, taking the teal background; "menu.item" then starts
  // from it and adds red. The order in the file, with the child key first, makes no difference.
  EXPECT_EQ(child->Style("menu.item"), (Style{Red, Color::Palette(6), AttrNone}));
  EXPECT_EQ(child->Name(), "child");

  // bold = false removes nothing inherited from the parent key.
  write("bold.toml", "inherits = \"velto-classic\"\n[colors]\n\"window.title.active.x\" = { bold = false }\n");
  // The new key starts from "window.title.active", which is bold, and a false flag is treated like
  // an absent one.
  EXPECT_EQ(Load("bold", dir)->Style("window.title.active.x").attrs, AttrBold);

  // "syntax" alone changes no token colour over velto-classic; without a parent it colours them all.
  write("syn1.toml", "inherits = \"velto-classic\"\n[colors]\nsyntax = { fg = \"red\" }\n");
  write("syn2.toml", "[colors]\nsyntax = { fg = \"red\" }\n");
  // In syn1 the inherited map holds "syntax.keyword" itself, and that exact match is found before
  // the lookup shortens the key to "syntax". In syn2 there is no such entry, so the red of
  // "syntax" applies, over the black of the root default.
  EXPECT_EQ(Load("syn1", dir)->Style("syntax.keyword").fg, White);
  EXPECT_EQ(Load("syn2", dir)->Style("syntax.keyword"), (Style{Red, Black, AttrNone}));

  // Unquoted dotted keys are read as the dotted key.
  write("dotted.toml", "[colors]\nmenu.bar = { fg = \"red\" }\n");
  EXPECT_EQ(Load("dotted", dir)->Style("menu.bar").fg, Red);
}

TEST_F(UserDir, FileErrors) {
  write("bad-colour.toml", "[colors]\n\"menu.bar\" = { fg = \"Navy\" }\n");
  write("bad-toml.toml", "name = \n");
  write("bad-type.toml", "name = 5\n");
  // These two inherit from each other, so loading "a" goes back and forth until the depth limit
  // stops it.
  write("a.toml", "inherits = \"b\"\n");
  write("b.toml", "inherits = \"a\"\n");
  write("orphan.toml", "inherits = \"missing\"\n");
  struct Case {
    std::string name, prefix, suffix;
  } cases[] = {
      {"bad-colour", "theme: " + dir + "/bad-colour.toml: colors.\"menu.bar\": fg: unknown colour \"Navy\"", ""},
      {"bad-toml", "theme: " + dir + "/bad-toml.toml: invalid TOML: line 1", ""},
      {"bad-type", "theme: " + dir + "/bad-type.toml: invalid TOML: line 1, column 8: name must be a string", ""},
      {"a", "theme: " + dir + "/a.toml: inherits \"b\": theme: " + dir + "/b.toml: inherits \"a\": ",
       "inherits: chain deeper than 16, probably a loop"},
      {"orphan", "theme: " + dir + "/orphan.toml: inherits \"missing\": theme: not found: \"missing\"", ""},
  };
  for (const auto& c : cases) {
    auto t = Load(c.name, dir);
    ASSERT_FALSE(t.has_value()) << c.name;
    // rfind with position 0 can match only at the start, so this tests a prefix. The loop's
    // message repeats both paths many times, which is why only its two ends are compared; an empty
    // suffix matches any text.
    EXPECT_EQ(t.error().Text().rfind(c.prefix, 0), 0u) << t.error().Text();
    EXPECT_TRUE(t.error().Text().ends_with(c.suffix)) << t.error().Text();
  }
  // The listing still names them; an unreadable directory adds nothing.
  auto names = Available(dir);
  EXPECT_NE(std::find(names.begin(), names.end(), "bad-toml"), names.end());
  EXPECT_EQ(Available("/nonexistent").size(), 11u);
}

TEST_F(UserDir, RefusesWhatIsNotASmallRegularFile) {
  // Opening a FIFO with no writer can block, and /dev/zero has no end, so a loader that simply
  // read these files would hang or run out of memory.
  ASSERT_EQ(mkfifo((dir + "/fifo.toml").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.toml").c_str()), 0);
  // 5 << 20 is 5 MiB, above the 4 MiB limit; the content is one TOML comment, so size is the only
  // reason to refuse it.
  write("huge.toml", "# " + std::string(5 << 20, 'x') + "\n");
  // Named like a built-in theme it would otherwise stand in its place.
  ASSERT_EQ(symlink("/dev/zero", (dir + "/cobalt.toml").c_str()), 0);
  struct Case {
    std::string name, want;
  } cases[] = {
      {"fifo", "theme: read " + dir + "/fifo.toml: not a regular file"},
      {"zero", "theme: read " + dir + "/zero.toml: not a regular file"},
      {"huge", "theme: read " + dir + "/huge.toml: larger than 4 MiB"},
      {"cobalt", "theme: read " + dir + "/cobalt.toml: not a regular file"},
  };
  for (const auto& c : cases) {
    auto t = Load(c.name, dir);
    ASSERT_FALSE(t.has_value()) << c.name;
    EXPECT_EQ(t.error().Text(), c.want);
  }
}

// The same key is tried in both spellings, as they take different paths: unquoted it arrives as
// nested tables and is refused during the recursion, quoted it is a single key whose dots are
// counted at once.
TEST_F(UserDir, DeeplyDottedKeysAreRefused) {
  std::string deep = "a";
  for (int i = 0; i < 8000; ++i) deep += ".a";
  std::string quotedDeep = "\"" + deep + "\"";
  std::string ok = "a";
  // Starts from one part and adds 31, giving exactly the 32 that are still allowed.
  for (int i = 1; i < 32; ++i) ok += ".a";
  write("deep.toml", "[colors]\n" + deep + " = { fg = \"red\" }\n");
  write("quoted.toml", "[colors]\n" + quotedDeep + " = { fg = \"red\" }\n");
  write("ok.toml", "[colors]\n" + ok + " = { fg = \"red\" }\n");
  for (const char* name : {"deep", "quoted"}) {
    auto t = Load(name, dir);
    ASSERT_FALSE(t.has_value()) << name;
    EXPECT_NE(t.error().Text().find("has more than 32 dotted parts"), std::string::npos) << t.error().Text();
  }
  auto t = Load("ok", dir);
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  EXPECT_EQ(t->Style(ok).fg, Red);
}

}  // namespace
}  // namespace velto::theme
