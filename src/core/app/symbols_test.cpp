#include "core/app/symbols.h"

#include <chrono>
#include <thread>

#include <climits>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/base/text.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using term::Key;

// The kind is a plain number so that values without a name can be tried. The range stays at zero,
// as the labels do not show it.
lsp::Symbol symbol(std::string name, int kind, std::string container, int depth, std::string uri) {
  return {std::move(name), lsp::SymbolKind{kind}, std::move(container), depth, {std::move(uri), {}}};
}

// line counts from 0, so 2 appears as ":3" in the label.
FileDiagnostic problem(std::string path, int severity, int line, std::string message) {
  FileDiagnostic p{std::move(path), {}};
  p.Diagnostic.Severity = severity;
  p.Diagnostic.Range.Start.Line = line;
  p.Diagnostic.Message = std::move(message);
  return p;
}

// code runs the Code menu's item with this hot letter, through the keys.
void code(App& app, term::SimScreen& screen, char32_t letter) {
  // Alt-C opens the Code menu and the bare letter then picks the item. Both keys are queued before
  // the loop runs.
  screen.InjectRune(U'c', term::ModAlt);
  screen.InjectRune(letter);
  RunQueued(app, screen);
}

// searchProject presses Ctrl-T, types query and accepts.
void searchProject(App& app, term::SimScreen& screen, std::u32string_view query) {
  screen.InjectKey(Key::CtrlT);
  RunQueued(app, screen);
  // A failed ASSERT returns from this helper only, not from the test that called it, and it needs
  // a function returning void. The query is then not typed into whatever else is on top.
  ASSERT_EQ(TopDialogTitle(app), "Symbol in project");
  screen.InjectText(query);
  screen.InjectKey(Key::Enter);
  RunQueued(app, screen);
}

TEST(Symbols, Labels) {
  const std::string uri = "file:///p/src/figures.js";
  const Result<std::string> project = std::string("/p");
  struct {
    std::string got, want;
  } cases[] = {
      {outlineLabel(symbol("Figure", 5, "", 0, uri)), "Figure  class  line 1"},
      {outlineLabel(symbol("area", 6, "Figure", 1, uri)), "Figure.area  method  line 1"},
      {outlineLabel(symbol("x", 99, "f.g", 2, uri)), "f.g.x  line 1"},  // a kind without a name
      {outlineLabel(lsp::Symbol{"far", lsp::SymbolKind{12}, "", 0, {uri, {{INT_MAX, {}}, {}}}}),
       "far  func  line 2147483648"},
      {projectLabel(symbol("Disc", 5, "", 0, uri), project), "Disc  class  (src/figures.js:1)"},
      {projectLabel(symbol("area", 6, "Figure", 0, uri), project), "area  method  in Figure  (src/figures.js:1)"},
      {projectLabel(symbol("area", 6, "", 0, "file:///q/figures.js"), project), "area  method  (/q/figures.js:1)"},
      {projectLabel(symbol("y", 0, "", 0, ""), project), "y"},
      {problemLabel(problem("/p/a.js", 1, 2, "Bad."), "a.js"), "error    a.js:3  Bad."},
      {problemLabel(problem("/p/a.js", 2, 0, "W"), "a.js"), "warning  a.js:1  W"},
      {problemLabel(problem("/p/a.js", 3, 0, "I"), "a.js"), "info     a.js:1  I"},
      {problemLabel(problem("/p/a.js", 4, 0, "H"), "a.js"), "hint     a.js:1  H"},
      {problemLabel(problem("/p/a.js", 0, 0, "none"), "a.js"), "         a.js:1  none"},
      {problemLabel(problem("/p/a.js", 9, 0, "odd"), "a.js"), "         a.js:1  odd"},
      {problemLabel(problem("/p/a.js", 1, INT_MAX, "far"), "a.js"), "error    a.js:2147483648  far"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Without a server every command says why on the status line; stored
// problems are still listed and lead to their place.
TEST(Symbols, WithoutAServerTheStatusSaysWhy) {
  TestProject p({{"a.js", "one\n\xF0\x9F\x98\x80\xF0\x9F\x98\x80 two\nthree\n"}, {"b.js", "b\n"}}, ServerProfile(false),
                120, 30);
  const TempDir& tmp = p.tmp;
  term::SimScreen& screen = p.screen;
  App& app = *p.app;
  RunQueued(app, screen);
  // With no window only the project-wide commands can run.
  for (auto [id, enabled] : {std::pair{"code.typeDefinition", false}, {"code.implementations", false},
                             {"code.fileSymbols", false}, {"code.projectSymbols", true}, {"code.problems", true}}) {
    ASSERT_TRUE(app.Commands().Find(id)) << id;
    EXPECT_EQ(app.Commands().Find(id)->IsEnabled(), enabled) << id;
  }
  code(app, screen, U'b');
  EXPECT_EQ(app.CurrentMessage(), "LSP: off");

  app.Documents().Open(tmp.Join("b.js"));
  RunQueued(app, screen);
  for (char32_t letter : {U't', U'i', U'f'}) {
    code(app, screen, letter);
    EXPECT_EQ(app.CurrentMessage(), "LSP: off") << static_cast<char>(letter);
    EXPECT_EQ(app.ModalCount(), 0u);
  }
  // An open completion box goes away, so that Enter reaches the prompt.
  lsp::CompletionItem item;
  item.Label = "alpha";
  app.Completion().Offer({item});
  RunQueued(app, screen);
  ASSERT_TRUE(app.Completion().Box().Visible());
  searchProject(app, screen, U"area");
  EXPECT_FALSE(app.Completion().Box().Visible());
  EXPECT_EQ(app.ActiveView()->Buffer().Text(), "b\n");
  EXPECT_EQ(app.CurrentMessage(), "LSP: off");
  EXPECT_EQ(app.ModalCount(), 0u);
  searchProject(app, screen, U"   ");
  EXPECT_EQ(app.CurrentMessage(), "Nothing to look for");
  screen.InjectKey(Key::CtrlT);
  screen.InjectText(U"area");
  screen.InjectKey(Key::Esc);
  RunQueued(app, screen);
  EXPECT_EQ(app.ModalCount(), 0u);
  EXPECT_EQ(app.CurrentMessage(), "");

  // Problems of files that are not open are listed too, by file, then line.
  lsp::Diagnostic late, early, evil;
  late.Range.Start = {1, UTF16Col(5)};  // after two emoji and a blank: the 't' of two
  late.Severity = 2;
  late.Message = "Late.";
  early.Severity = 1;
  early.Message = "Early.";
  evil.Severity = 4;
  evil.Message = "two\nlines\x1b[2J";
  app.Language().ReceiveDiagnostics(tmp.Join("b.js"), {evil});
  app.Language().ReceiveDiagnostics(tmp.Join("a.js"), {late, early});
  code(app, screen, U'b');
  EXPECT_EQ(TopDialogTitle(app), "Problems (3)");
  auto list = TopDialogList(app);
  ASSERT_TRUE(list);
  EXPECT_EQ(ListRows(*list), (std::vector<std::string>{
                               "error    a.js:1  Early.",
                               "warning  a.js:2  Late.",
                               "hint     b.js:1  two lines [2J",
                           }));
  EXPECT_EQ(list->Selected(), 0);
  list->Select(1);
  screen.InjectKey(Key::Enter);
  RunQueued(app, screen);
  EXPECT_EQ(app.ModalCount(), 0u);
  auto v = app.ActiveView();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Buffer().Path(), tmp.Join("a.js"));
  EXPECT_EQ(v->Buffer().Cursor().Line, 1);
  EXPECT_EQ(v->Buffer().Cursor().Col.value, 3);
  // Closing a file takes its problems off the list.
  app.Documents().Open(tmp.Join("b.js"));
  app.CloseWindow();
  app.CloseWindow();
  RunQueued(app, screen);
  ASSERT_EQ(app.Desktop().Windows().size(), 0u);
  code(app, screen, U'b');
  EXPECT_EQ(app.CurrentMessage(), "LSP: off") << TopDialogTitle(app);
}

// While the server is still starting, every command shows that status.
TEST(Symbols, WhileTheServerStartsTheStatusSaysSo) {
  TempDir tmp;
  tmp.Write("a.js", "a\n");
  term::SimScreen screen{120, 30};
  auto profile = ServerProfile(false);
  profile.Server.Command = "sleep";  // never answers the handshake
  profile.Server.Args = {"60"};
  App app{screen, "velto-classic", profile};
  // The handshake never completes, so the start is given a context that cancel() can end when the
  // test is over.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  app.StartLanguageServer(ctx, tmp.Path());
  const std::string starting = "LSP: starting\u2026";
  auto until = std::chrono::steady_clock::now() + 10s;
  // The status changes at some point after the start call, so it is polled for at most ten
  // seconds. The ASSERT after the loop is what turns a timeout into a failure.
  while (app.Language().Status() != starting && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(app.Language().Status(), starting);
  app.Documents().Open(tmp.Join("a.js"));
  RunQueued(app, screen);
  // The problems command is included: nothing is stored and the server is not ready, so it shows
  // the status as well.
  for (char32_t letter : {U't', U'i', U'f', U'b'}) {
    code(app, screen, letter);
    EXPECT_EQ(app.CurrentMessage(), starting) << static_cast<char>(letter);
  }
  searchProject(app, screen, U"a");
  EXPECT_EQ(app.CurrentMessage(), starting);
  EXPECT_EQ(app.ModalCount(), 0u);
  cancel();
}

// A server whose answers are odd: control characters in symbol names, an
// unreadable list, an error, nothing found.
TEST(Symbols, OddAnswersBecomeMessagesAndCleanLabels) {
  TempDir tmp;
  tmp.Write("a.js", "class Evil {\n  x() {}\n  inner() {}\n}\n");
  term::SimScreen screen{120, 30};
  auto profile = ServerProfile(false);
  profile.Server.Command = "node";
  profile.Server.Args = {std::string(VELTO_SOURCE_ROOT) + "/tests/lsp-stub/symbols.js"};
  App app{screen, "velto-classic", profile};
  app.StartLanguageServer(Context::Background(), tmp.Path());
  ASSERT_TRUE(WaitUntilReady(app, screen)) << app.Language().Status();
  app.Documents().Open(tmp.Join("a.js"));
  RunQueued(app, screen);

  code(app, screen, U'f');
  EXPECT_EQ(TopDialogTitle(app), "Symbols in file (2)") << app.CurrentMessage();
  auto list = TopDialogList(app);
  ASSERT_TRUE(list);
  EXPECT_EQ(ListRows(*list), (std::vector<std::string>{"Evil [2J name  class  line 2", "Evil [2J name.inner part  method  line 3"}));
  EXPECT_EQ(screen.Text().find('\x1b'), std::string::npos);
  list->Select(1);
  screen.InjectKey(Key::Enter);
  RunQueued(app, screen);
  auto v = app.ActiveView();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Buffer().Cursor().Line, 2);
  EXPECT_EQ(v->Buffer().Cursor().Col.value, 4);

  searchProject(app, screen, U"Evil");
  EXPECT_EQ(app.ModalCount(), 0u);
  EXPECT_EQ(app.CurrentMessage(), "Symbols: the language server's answer could not be read");
  code(app, screen, U't');
  EXPECT_EQ(app.CurrentMessage(), "type definition: boom [31m again");
  code(app, screen, U'i');
  EXPECT_EQ(app.CurrentMessage(), "No implementations found");
  EXPECT_EQ(app.ModalCount(), 0u);
  app.Language().Stop(Context::Background());
}

// The real server on the fixture, driven by keys: a variable's type in
// another file, a base class's implementations, a file's symbols, a symbol
// found by name in another file, and the deliberate type error.
TEST(Symbols, TheRealServerFindsTypesImplementationsSymbolsAndProblems) {
  const std::string fixture = VELTO_LSP_FIXTURE;
  term::SimScreen screen{120, 40};
  App app{screen, "velto-classic", ServerProfile(true), fixture};
  app.StartLanguageServer(Context::Background(), fixture);
  ASSERT_TRUE(WaitUntilReady(app, screen)) << app.Language().Status();
  const std::string gallery = fixture + "/gallery.js", figures = fixture + "/figures.js";
  app.Documents().Open(gallery);
  RunQueued(app, screen);
  auto v = app.ActiveView();
  ASSERT_TRUE(v);
  ASSERT_TRUE(WaitForServer([&] {
    auto line = v->Buffer().Line(1);
    auto r = Asked<std::vector<lsp::Location>>(
        app, screen, [&](auto apply) { app.Language().Implementation({gallery, 1, CharCol(10), line}, apply); });
    return r && r->size() == 3;
  }));
  // Nothing is wrong with the files opened so far.
  code(app, screen, U'b');
  EXPECT_EQ(app.CurrentMessage(), "No problems reported");

  v->Buffer().SetCursor({3, CharCol(7)});  // on sq, a Square
  code(app, screen, U't');
  auto f = app.ActiveView();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Buffer().Path(), figures) << app.CurrentMessage();
  EXPECT_EQ(f->Buffer().Cursor().Line, 8);
  EXPECT_EQ(f->Buffer().Cursor().Col.value, 13);

  // Figure and the two classes that extend it.
  app.Documents().Open(gallery);
  v->Buffer().SetCursor({1, CharCol(10)});
  code(app, screen, U'i');
  EXPECT_EQ(TopDialogTitle(app), "Implementations (3)") << app.CurrentMessage();
  auto list = TopDialogList(app);
  ASSERT_TRUE(list);
  auto items = ListRows(*list);
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{"figures.js:2  export class Figure {",
                                             "figures.js:21  export class Disc extends Figure {",
                                             "figures.js:9  export class Square extends Figure {"}));
  auto rows = ListRows(*list);
  auto disc = std::find(rows.begin(), rows.end(), items[1]) - rows.begin();
  list->Select(static_cast<int>(disc));
  screen.InjectKey(Key::Enter);
  RunQueued(app, screen);
  ASSERT_EQ(app.ActiveView(), f);
  EXPECT_EQ(f->Buffer().Cursor().Line, 20);
  EXPECT_EQ(f->Buffer().Cursor().Col.value, 13);

  // Nothing to find on a blank line.
  app.Documents().Open(gallery);
  v->Buffer().SetCursor({2, CharCol(0)});
  code(app, screen, U't');
  EXPECT_EQ(app.CurrentMessage(), "No type definition found");
  code(app, screen, U'i');
  EXPECT_EQ(app.CurrentMessage(), "No implementations found");

  // The symbols of figures.js in their order: its classes, their methods
  // (each named with its class) and its function, each with its line.
  app.Documents().Open(figures);
  code(app, screen, U'f');
  ASSERT_EQ(app.ActiveView(), f);
  auto title = TopDialogTitle(app);
  EXPECT_TRUE(title.starts_with("Symbols in file (")) << title << app.CurrentMessage();
  list = TopDialogList(app);
  ASSERT_TRUE(list);
  rows = ListRows(*list);
  std::vector<std::string> want = {"Figure  class  line 2",          "Figure.area  method  line 4",
                                   "Square  class  line 9",          "Square.constructor  new  line 11",
                                   "Square.area  method  line 16",   "Disc  class  line 21",
                                   "Disc.area  method  line 22",     "largest  func  line 28"};
  std::vector<std::string> shown;
  for (const auto& l : rows)
    if (std::find(want.begin(), want.end(), l) != want.end()) shown.push_back(l);
  EXPECT_EQ(shown, want);
  auto largest = std::find(rows.begin(), rows.end(), "largest  func  line 28");
  ASSERT_NE(largest, rows.end());
  list->Select(static_cast<int>(largest - rows.begin()));
  screen.InjectKey(Key::Enter);
  RunQueued(app, screen);
  EXPECT_EQ(f->Buffer().Cursor().Line, 27);

  // Ctrl-T from main.js finds Disc in figures.js.
  app.Documents().Open(fixture + "/main.js");
  RunQueued(app, screen);
  searchProject(app, screen, U" Disc ");
  EXPECT_EQ(TopDialogTitle(app), "Symbols matching Disc (1)") << app.CurrentMessage();
  list = TopDialogList(app);
  ASSERT_TRUE(list);
  EXPECT_EQ(ListRows(*list), std::vector<std::string>{"Disc  class  (figures.js:21)"});
  screen.InjectKey(Key::Enter);
  RunQueued(app, screen);
  ASSERT_EQ(app.ActiveView(), f);
  EXPECT_EQ(f->Buffer().Cursor().Line, 20);
  searchProject(app, screen, U"zzNoSuchSymbolAnywhere");
  EXPECT_EQ(app.CurrentMessage(), "No symbols found");

  // The deliberate type error, once the server has reported it.
  const std::string broken = fixture + "/broken.js";
  app.Documents().Open(broken);
  auto until = std::chrono::steady_clock::now() + 90s;
  while (app.Language().AllDiagnostics().empty() && std::chrono::steady_clock::now() < until) {
    RunQueued(app, screen);
    std::this_thread::sleep_for(100ms);
  }
  app.Documents().Open(figures);
  RunQueued(app, screen);
  code(app, screen, U'b');
  EXPECT_EQ(TopDialogTitle(app), "Problems (1)") << app.CurrentMessage();
  list = TopDialogList(app);
  ASSERT_TRUE(list);
  EXPECT_EQ(ListRows(*list),
            std::vector<std::string>{"error    broken.js:3  Property 'toUpperCase' does not exist on type '5'."});
  screen.InjectKey(Key::Enter);
  RunQueued(app, screen);
  auto b = app.ActiveView();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Buffer().Path(), broken);
  EXPECT_EQ(b->Buffer().Cursor().Line, 2);
  EXPECT_EQ(b->Buffer().Cursor().Col.value, 6);
  app.Language().Stop(Context::Background());
}

}  // namespace
}  // namespace velto::app
