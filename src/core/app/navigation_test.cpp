#include "core/app/navigation.h"

#include <sys/stat.h>

#include <climits>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/ui/listbox.h"

namespace velto::app {
namespace {

using term::Key;

TEST(Navigation, HoverTextsAndLocationLabels) {
  // Each style as the text it covers and its key, in the order made.
  using Parts = std::vector<std::pair<std::string, std::string>>;
  const std::string em = "dialog.label.emphasis", strong = "dialog.label.strong", code = "dialog.label.code",
                    block = "dialog.label.codeblock";
  struct {
    std::string text, want;
    Parts styles;
  } hovers[] = {
      {"```typescript\nfunction area(r: number): number\n```\nThe area of a circle.",
       "function area(r: number): number\nThe area of a circle.", {{"function area(r: number): number", block}}},
      {"  \n```js\n```\n", "", {}},
      {"1\n2\n3\n4\n```\n5\n6\n7\n8\n9\n10", "1\n2\n3\n4\n5\n6\n7\n8", {{"5", block}, {"6", block}, {"7", block}, {"8", block}}},
      {"\n\n  padded  \n\n", "padded", {}},
      // What the server sends for a documented parameter.
      {"*@param* `items` \u2014 the list", "@param items \u2014 the list", {{"@param", em}, {"items", code}}},
      // Markdown outside the fences is shown as styled text; code inside as it is.
      {"```ts\nlet a_b = x * y; // *raw*\n```\n*@param* `items` \u2014 the **list** of _things_\nsnake_case and 2 * 3",
       "let a_b = x * y; // *raw*\n@param items \u2014 the list of things\nsnake_case and 2 * 3",
       {{"let a_b = x * y; // *raw*", block}, {"@param", em}, {"items", code}, {"list", strong}, {"things", em}}},
      {"See [the docs](https://x.test/a_b) and \\*stars\\* \\_u\\_ `` a`b `` [unclosed",
       "See the docs and *stars* _u_ a`b [unclosed", {{"a`b", code}}},
      {"## Heading with `code`\n#hashtag", "Heading with code\n#hashtag", {{"Heading with code", strong}, {"code", code}}},
      // Marks inside marks; marks that open or close nothing are text.
      {"**bold *both* `c`** 2*3 *open", "bold both c 2*3 *open",
       {{"bold both c", strong}, {"both", em}, {"c", code}}},
      {"***all*** __two__ _one_ x_y_z ``` ` ```", "all two one x_y_z `", {{"all", strong}, {"two", strong}, {"one", em}, {"`", code}}},
      // Lists keep their shape; a bullet is a bullet.
      {"- first\n  * nested `x`\n1. one\n> quoted", "\u2022 first\n  \u2022 nested x\n1. one\nquoted", {{"x", code}}},
      // A fence of tildes, a backquote fence inside it, a fence left open.
      {"~~~\n```\n  indented\n~~~\n```js\nopen", "```\n  indented\nopen", {{"```", block}, {"  indented", block}, {"open", block}}},
      // What a terminal acts on never gets through, in code or out of it.
      {"```\nx\x1b[2Jy\tz\r\n```\n*a\x07" "b* \x9b" "1m", "x\uFFFD[2Jy z\na\uFFFDb \uFFFD" "1m",
       {{"x\uFFFD[2Jy z", block}, {"a\uFFFDb", em}}},
  };
  // A line longer than the box could ever show is cut, with its marks: an
  // endless line of openings that close nothing is no slower than a short one.
  std::string opens;
  for (int i = 0; i < 100000; ++i) opens += "*a ";
  StyledText cut = trimHover(opens);
  EXPECT_TRUE(cut.Text.ends_with("\u2026")) << cut.Text.substr(0, 40);
  EXPECT_LE(cut.Text.size(), 1000u + 3);
  EXPECT_EQ(trimHover(std::string(1500, 'x') + "\nnext").Text, std::string(1000, 'x') + "\u2026\nnext");
  for (const auto& c : hovers) {
    StyledText got = trimHover(c.text);
    EXPECT_EQ(got.Text, c.want) << c.text;
    Parts parts;
    for (const auto& r : got.Styles) {
      ASSERT_LE(r.Start, r.End) << c.text;
      ASSERT_LE(r.End, got.Text.size()) << c.text;
      parts.emplace_back(got.Text.substr(r.Start, r.End - r.Start), r.Key);
    }
    EXPECT_EQ(parts, c.styles) << c.text;
  }

  std::string text = "\t  area(r);  ", blank = "   ", none;
  EXPECT_EQ(locationLabel("src/main.js", 3, &text), "src/main.js:4  area(r);");
  EXPECT_EQ(locationLabel("src/main.js", 0, &blank), "src/main.js:1");
  EXPECT_EQ(locationLabel("/q/main.js", 9, nullptr), "/q/main.js:10");
  EXPECT_EQ(locationLabel("main.js", INT_MAX, nullptr), "main.js:2147483648");
}

// A location may name a device, a FIFO or a huge file: its label says where
// it is, and reading it never blocks or fills memory. The files are read off
// the loop's thread, and an open file is labelled from its buffer.
TEST(Navigation, LocationsInFilesThatAreNotSourceGetPlainLabels) {
  TempDir tmp;
  tmp.Write("a.js", "first\n  second\n");
  tmp.Write("open.js", "on disk\n");
  ASSERT_EQ(::mkfifo(tmp.Join("fifo").c_str(), 0600), 0);
  tmp.Write("huge.js", "x\n");
  std::filesystem::resize_file(tmp.Join("huge.js"), Navigation::MaxLabelledFile + 1);
  term::SimScreen screen{100, 30};
  App app{screen, "velto-classic", ServerProfile(false), tmp.Path()};  // its files are shown by their names
  auto at = [](const std::string& path, int line) {
    lsp::Location l;
    l.URI = lsp::PathToURI(path);
    l.Range.Start.Line = line;
    return l;
  };
  app.Documents().Open(tmp.Join("open.js"));
  RunQueued(app, screen);
  auto v = app.ActiveView();
  ASSERT_TRUE(v);
  v->Buffer().SetCursor({0, CharCol(0)});
  screen.InjectText(U"in the buffer, ");
  RunQueued(app, screen);
  app.Navigation().ChooseLocation("References", {at(tmp.Join("a.js"), 1), at("/dev/zero", 0), at(tmp.Join("fifo"), 0),
                                                 at(tmp.Join("huge.js"), 0), at(tmp.Join("open.js"), 0)});
  RunQueued(app, screen);
  EXPECT_FALSE(app.Navigation().Labelling());
  EXPECT_EQ(TopDialogTitle(app), "References (5)");
  auto list = TopDialogList(app);
  ASSERT_TRUE(list);
  EXPECT_EQ(ListRows(*list), (std::vector<std::string>{"a.js:2  second", "/dev/zero:1", "fifo:1", "huge.js:1",
                                                     "open.js:1  in the buffer, on disk"}));
}

TEST(Navigation, WithoutAServerTheStatusSaysWhy) {
  TempDir tmp;
  tmp.Write("a.js", "area(1);\n");
  term::SimScreen screen{100, 30};
  App app{screen, "velto-classic", ServerProfile(false)};
  // With no window the menu's Describe symbol is off; F1 is the keyboard help.
  auto describeEnabled = [&] {
    for (const auto& m : app.MenuBar().Menus()) {
      for (const auto& it : m.Items)
        if (it.Label == "~D~escribe symbol") return it.Enabled();
    }
    ADD_FAILURE() << "no Describe symbol item";
    return false;
  };
  EXPECT_FALSE(describeEnabled());
  screen.InjectKey(Key::F1);
  RunQueued(app, screen);
  EXPECT_EQ(app.ModalCount(), 1u);
  EXPECT_NE(screen.Text().find("F12 Go to definition"), std::string::npos);
  screen.InjectKey(Key::Esc);
  app.Documents().Open(tmp.Join("a.js"));
  RunQueued(app, screen);
  ASSERT_EQ(app.ModalCount(), 0u);
  EXPECT_TRUE(describeEnabled());
  struct {
    Key key;
    term::Mod mods;
    std::string want;
  } cases[] = {
      {Key::F12, term::ModNone, "LSP: off"},
      {Key::F12, term::ModShift, "LSP: off"},
      {Key::F1, term::ModNone, "Nothing to describe here"},
  };
  for (const auto& c : cases) {
    screen.InjectKey(c.key, 0, c.mods);
    RunQueued(app, screen);
    EXPECT_EQ(app.CurrentMessage(), c.want);
    EXPECT_EQ(app.ModalCount(), 0u);
  }
}

TEST(Navigation, JumpingOpensTheFileAndClampsThePlace) {
  TempDir tmp;
  tmp.Write("a.js", "x\n");
  tmp.Write("t.js", "const s = '\xF0\x9F\x98\x80\xF0\x9F\x98\x80'; go();\nshort\nlast line");
  term::SimScreen screen{100, 30};
  App app{screen, "velto-classic", ServerProfile(false)};
  app.Documents().Open(tmp.Join("a.js"));
  RunQueued(app, screen);
  std::string uri = lsp::PathToURI(tmp.Join("t.js"));
  struct {
    lsp::Position at;
    int line, col;
  } cases[] = {
      {{0, UTF16Col(17)}, 0, 15},   // two emoji count four UTF-16 units: lands on 'g'
      {{1, UTF16Col(99)}, 1, 5},    // past the line's end: its end
      {{7, UTF16Col(3)}, 2, 9},     // past the file's end: the end of the last line
      {{-1, UTF16Col(4)}, 0, 0},    // before the start
  };
  for (const auto& c : cases) {
    // Another file on top first: the jump brings t.js forward.
    app.Documents().Open(tmp.Join("a.js"));
    app.Navigation().JumpTo(uri, c.at);
    RunQueued(app, screen);
    auto v = app.ActiveView();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Buffer().Path(), tmp.Join("t.js"));
    EXPECT_EQ(v->Buffer().Cursor().Line, c.line) << c.at.Line << ":" << c.at.Character.value;
    EXPECT_EQ(v->Buffer().Cursor().Col.value, c.col) << c.at.Line << ":" << c.at.Character.value;
    EXPECT_FALSE(v->Buffer().Selection());
  }
  EXPECT_EQ(app.Desktop().Windows().size(), 2u);
  // A file that cannot be opened (here a directory) moves no other file's cursor.
  auto v = app.ActiveView();
  v->Buffer().SetCursor({2, CharCol(3)});
  std::filesystem::create_directory(tmp.Join("dir.js"));
  app.Navigation().JumpTo(lsp::PathToURI(tmp.Join("dir.js")), {0, UTF16Col(0)});
  RunQueued(app, screen);
  EXPECT_EQ(app.Desktop().Windows().size(), 2u);
  EXPECT_EQ(v->Buffer().Cursor().Line, 2);
  EXPECT_EQ(v->Buffer().Cursor().Col.value, 3);

  // A place out of sight comes to the middle of the window, not its last
  // row; one in sight does not move the text.
  std::string many;
  for (int i = 0; i < 200; ++i) many += fmt::format("line {}\n", i);
  tmp.Write("long.js", many);
  app.Navigation().JumpTo(lsp::PathToURI(tmp.Join("long.js")), {120, UTF16Col(0)});
  RunQueued(app, screen);
  auto l = app.ActiveView();
  ASSERT_EQ(l->Buffer().Cursor().Line, 120);
  int rows = l->VisibleLines();
  EXPECT_EQ(l->TopLine(), 120 - rows / 2);
  app.Navigation().JumpTo(lsp::PathToURI(tmp.Join("long.js")), {121, UTF16Col(0)});
  RunQueued(app, screen);
  EXPECT_EQ(l->TopLine(), 120 - rows / 2);
}

// F12 pressed at once after "LSP: ready" and the file's opening, while the
// server is still loading the project, waits for the load and lands in the
// other file: it is not given up after the usual 3 seconds, and nothing is
// asked twice.
TEST(Navigation, TheFirstDefinitionRightAfterStartLands) {
  const std::string fixture = VELTO_LSP_FIXTURE;
  term::SimScreen screen{120, 40};
  App app{screen, "velto-classic", ServerProfile(true), fixture};
  app.StartLanguageServer(Context::Background(), fixture);
  ASSERT_TRUE(WaitUntilReady(app, screen)) << app.Language().Status();
  app.Documents().Open(fixture + "/main.js");
  RunQueued(app, screen);
  auto v = app.ActiveView();
  ASSERT_TRUE(v);
  v->Buffer().SetCursor({3, CharCol(15)});  // inside the call of area
  screen.InjectKey(Key::F12);
  RunQueued(app, screen);
  ASSERT_TRUE(RunUntil(app, screen, [&] { return app.ActiveView() != v || !app.Language().Asking(); },
                       std::chrono::seconds(60)));
  ASSERT_NE(app.ActiveView(), v) << app.CurrentMessage() << " at " << v->Buffer().Cursor().Line << ":"
                                 << v->Buffer().Cursor().Col.value;
  EXPECT_EQ(app.ActiveView()->Buffer().Path(), fixture + "/shapes.js");
  EXPECT_EQ(app.ActiveView()->Buffer().Cursor().Line, 5);
  app.Language().Stop(Context::Background());
}

// The real server on the fixture: F12 jumps into the other file, F1 shows the
// hover without its code fences, Shift-F12 lists every use and jumps to one
// after two emoji.
TEST(Navigation, TheRealServerNavigates) {
  const std::string fixture = VELTO_LSP_FIXTURE;
  term::SimScreen screen{120, 40};
  App app{screen, "velto-classic", ServerProfile(true), fixture};
  app.StartLanguageServer(Context::Background(), fixture);
  ASSERT_TRUE(WaitUntilReady(app, screen)) << app.Language().Status();
  std::string main = fixture + "/main.js";
  app.Documents().Open(main);
  RunQueued(app, screen);
  auto v = app.ActiveView();
  ASSERT_TRUE(v);
  std::string line3 = v->Buffer().Line(3);
  ASSERT_TRUE(WaitForServer([&] {
    auto r = Asked<std::vector<lsp::Location>>(
        app, screen, [&](auto apply) { app.Language().References({main, 3, CharCol(19), line3}, apply); });
    return r && r->size() == 4;
  }));

  v->Buffer().SetCursor({3, CharCol(15)});  // inside the call of area
  screen.InjectKey(Key::F12);
  RunQueued(app, screen);
  auto shapes = app.ActiveView();
  ASSERT_TRUE(shapes);
  EXPECT_EQ(shapes->Buffer().Path(), fixture + "/shapes.js") << app.CurrentMessage();
  EXPECT_EQ(shapes->Buffer().Cursor().Line, 5);
  EXPECT_EQ(shapes->Buffer().Cursor().Col.value, 16);
  EXPECT_EQ(app.Desktop().Active()->Title(), "shapes.js");

  screen.InjectKey(Key::F1);
  RunQueued(app, screen);
  EXPECT_EQ(TopDialogTitle(app), "Symbol") << app.CurrentMessage();
  EXPECT_NE(screen.Text().find("function area(r: number): number"), std::string::npos) << screen.Text();
  EXPECT_EQ(screen.Text().find("```"), std::string::npos);
  // The server marks the parameter up (*@param* `r`): shown in the theme's
  // styles for emphasis and code, the signature in that for code blocks.
  auto find = [&](std::u32string_view needle) -> std::pair<int, int> {
    for (int y = 0; y < screen.Height(); ++y)
      for (int x = 0; x + static_cast<int>(needle.size()) <= screen.Width(); ++x) {
        bool at = true;
        for (std::size_t k = 0; at && k < needle.size(); ++k) at = screen.RuneAt(x + static_cast<int>(k), y) == needle[k];
        if (at) return {x, y};
      }
    return {-1, -1};
  };
  const theme::Theme& theme = app.Theme();
  auto [px, py] = find(U"@param r");
  ASSERT_GE(px, 0) << screen.Text();
  EXPECT_EQ(screen.StyleAt(px, py), theme.Style("dialog.label.emphasis"));
  EXPECT_EQ(screen.StyleAt(px + 5, py), theme.Style("dialog.label.emphasis"));
  EXPECT_EQ(screen.StyleAt(px + 6, py), theme.Style("dialog.label"));
  EXPECT_EQ(screen.StyleAt(px + 7, py), theme.Style("dialog.label.code"));
  EXPECT_NE(theme.Style("dialog.label.code"), theme.Style("dialog.label"));
  auto [sx, sy] = find(U"function area(r: number)");
  ASSERT_GE(sx, 0);
  EXPECT_EQ(screen.StyleAt(sx, sy), theme.Style("dialog.label.codeblock"));
  screen.InjectKey(Key::Enter);
  RunQueued(app, screen);
  ASSERT_EQ(app.ModalCount(), 0u);

  // A blank line has nothing to describe.
  shapes->Buffer().SetCursor({8, CharCol(0)});
  screen.InjectKey(Key::F1);
  RunQueued(app, screen);
  EXPECT_EQ(app.CurrentMessage(), "Nothing to describe here");
  EXPECT_EQ(app.ModalCount(), 0u);

  app.Documents().Open(main);
  RunQueued(app, screen);
  v->Buffer().SetCursor({3, CharCol(20)});  // on unit
  screen.InjectKey(Key::F12, 0, term::ModShift);
  RunQueued(app, screen);
  EXPECT_EQ(TopDialogTitle(app), "References (4)") << app.CurrentMessage();
  auto list = TopDialogList(app);
  ASSERT_TRUE(list);
  auto items = ListRows(*list);
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{
                       "main.js:1  import { area, unit } from './shapes.js';",
                       "main.js:4  const total = area(unit.radius) + area(obj.alpha);",
                       "main.js:5  const pair = ['\xF0\x9F\x98\x80\xF0\x9F\x98\x80', area, unit];",
                       "shapes.js:10  export const unit = { name: 'unit', radius: 1 };",
                   }));
  auto rows = ListRows(*list);
  auto at = std::find(rows.begin(), rows.end(), items[2]) - rows.begin();
  list->Select(static_cast<int>(at));
  screen.InjectKey(Key::Enter);
  RunQueued(app, screen);
  EXPECT_EQ(app.ModalCount(), 0u);
  ASSERT_EQ(app.ActiveView(), v);
  EXPECT_EQ(v->Buffer().Cursor().Line, 4);
  EXPECT_EQ(v->Buffer().Cursor().Col.value, 26);

  // Nothing defined under the cursor: the status says so.
  v->Buffer().SetCursor({1, CharCol(0)});
  screen.InjectKey(Key::F12);
  RunQueued(app, screen);
  EXPECT_EQ(app.CurrentMessage(), "No definition found");
  app.Language().Stop(Context::Background());
}

}  // namespace
}  // namespace velto::app
