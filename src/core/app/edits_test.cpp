#include "core/app/edits.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/base/unicode.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using term::Key;

buffer::Position P(int line, int col) { return {line, CharCol(col)}; }

lsp::FileOperation fileOp(lsp::FileOperation::Kind k, std::string path, std::string to = {}) {
  lsp::FileOperation o;
  o.Op = k;
  o.Path = std::move(path);
  o.NewPath = std::move(to);
  return o;
}

lsp::TextEdit edit(int l1, int c1, int l2, int c2, std::string text) {
  return {{{l1, UTF16Col(c1)}, {l2, UTF16Col(c2)}}, std::move(text)};
}

// A server's edits are places in UTF-16 units; past the text's end they are refused.
TEST(Edits, ServerPlacesBecomeBufferRanges) {
  buffer::Buffer b;
  b.SetText("a\xF0\x9F\x98\x80" "b\nlast");
  auto r = BufferEdits(b, {edit(0, 3, 0, 4, "B"), edit(2, 0, 2, 0, "\nend"), edit(1, 1, 1, 99, "")});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ((*r)[0].first, (buffer::Range{P(0, 2), P(0, 3)}));  // after the emoji's two units
  EXPECT_EQ((*r)[1].first, (buffer::Range{P(1, 4), P(1, 4)}));  // the line after the last: the text's end
  EXPECT_EQ((*r)[2].first, (buffer::Range{P(1, 1), P(1, 4)}));  // a column past the line's end: its end
  EXPECT_FALSE(BufferEdits(b, {edit(3, 0, 3, 0, "x")}).has_value());
  EXPECT_FALSE(BufferEdits(b, {edit(-1, 0, 0, 0, "x")}).has_value());
}

// Without a server: an edit that would create, rename or delete files is
// refused whole, one made for another version of an open document too;
// an edit to a file that is not open opens it, as one undo step.
TEST(Edits, RefusedWholeOrAppliedAsOneStepPerFile) {
  TempDir tmp;
  tmp.Write("a.js", "let a = 1;\n");
  tmp.Write("b.js", "let b = 2;\nb++;\n");
  term::SimScreen screen{100, 30};
  App app{screen, "velto-classic", ServerProfile(false)};
  app.Documents().Open(tmp.Join("a.js"));
  RunQueued(app, screen);
  auto a = app.ActiveView();
  auto doc = [&](const std::string& name, int version, std::vector<lsp::TextEdit> edits) {
    return lsp::DocumentEdit{lsp::PathToURI(tmp.Join(name)), version, std::move(edits)};
  };
  lsp::WorkspaceEdit withFiles{{doc("a.js", 0, {edit(0, 4, 0, 5, "x")})}, {fileOp(lsp::FileOperation::Kind::Create, tmp.Join("c.js"))}};
  auto r = app.Edits().Apply(withFiles);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "The edit was not applied: it would also create " + tmp.Join("c.js") +
                                  ", which the editor leaves to you");
  // A version the server has not been told of (here: no server at all).
  lsp::WorkspaceEdit stale{{doc("b.js", 0, {edit(1, 0, 1, 1, "c")}), doc("a.js", 7, {edit(0, 4, 0, 5, "x")})}, {}};
  r = app.Edits().Apply(stale);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "The edit was not applied: a.js has changed since the server made it");
  lsp::WorkspaceEdit past{{doc("a.js", 0, {edit(5, 0, 5, 0, "x")})}, {}};
  EXPECT_FALSE(app.Edits().Apply(past).has_value());
  EXPECT_EQ(a->Buffer().Text(), "let a = 1;\n");
  EXPECT_EQ(app.Desktop().Windows().size(), 1u);

  lsp::WorkspaceEdit both{{doc("a.js", 0, {edit(0, 4, 0, 5, "x"), edit(0, 8, 0, 9, "2")}),
                           doc("b.js", 0, {edit(0, 4, 0, 5, "y"), edit(1, 0, 1, 1, "y")})},
                          {}};
  r = app.Edits().Apply(both);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, 2);
  RunQueued(app, screen);
  EXPECT_EQ(a->Buffer().Text(), "let x = 2;\n");
  EXPECT_TRUE(a->Buffer().Modified());
  ASSERT_EQ(app.Desktop().Windows().size(), 2u);
  EXPECT_EQ(app.ActiveView(), a);  // the user stays where they were
  std::shared_ptr<editor::View> b;
  for (const auto& w : app.Desktop().Windows())
    if (auto v = ViewOf(w); v && v != a) b = v;
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Buffer().Text(), "let y = 2;\ny++;\n");
  EXPECT_TRUE(b->Buffer().Modified());
  ASSERT_TRUE(b->Buffer().Undo());
  EXPECT_EQ(b->Buffer().Text(), "let b = 2;\nb++;\n");
  ASSERT_TRUE(a->Buffer().Undo());
  EXPECT_EQ(a->Buffer().Text(), "let a = 1;\n");
}

// The real server on a copy of the fixture.
struct project {
  TempDir tmp;
  term::SimScreen screen{120, 40};
  std::unique_ptr<App> app;
  project() {
    for (const auto& e : std::filesystem::directory_iterator(VELTO_LSP_FIXTURE))
      std::filesystem::copy(e.path(), tmp.Join(e.path().filename().string()));
    app = std::make_unique<App>(screen, "velto-classic", ServerProfile(true));
    app->StartLanguageServer(Context::Background(), tmp.Path());
  }
  ~project() { app->Language().Stop(Context::Background()); }
  std::shared_ptr<editor::View> open(const std::string& name) {
    app->Documents().Open(tmp.Join(name));
    RunQueued(*app, screen);
    return app->ActiveView();
  }
  bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s) {
    return RunUntil(*app, screen, cond, limit);
  }
  std::shared_ptr<ui::InputLine> input() {
    auto d = std::dynamic_pointer_cast<ui::Dialog>(app->TopModal());
    if (!d) return nullptr;
    for (const auto& c : d->Controls())
      if (auto i = std::dynamic_pointer_cast<ui::InputLine>(c)) return i;
    return nullptr;
  }
  std::shared_ptr<editor::View> viewOf(const std::string& name) {
    for (const auto& w : app->Desktop().Windows())
      if (auto v = ViewOf(w); v && v->Buffer().Path() == tmp.Join(name)) return v;
    return nullptr;
  }
};

// Files created, renamed or deleted are shown first; No (the default)
// changes nothing, Yes makes them in order with the text edits, and only
// inside the project: outside (through ".." too), under .git nothing is done.
TEST(Edits, FileOperationsAskFirstAndStayInTheProject) {
  TestProject p({{"a.js", "let a = 1;\n"}, {"old.js", "let o = 1;\n"}, {".git/config", "x\n"}}, ServerProfile(false));
  const TempDir& tmp = p.tmp;
  term::SimScreen& screen = p.screen;
  App& app = *p.app;
  TempDir outside;
  outside.Write("far.js", "far\n");
  std::filesystem::create_symlink(outside.Join("far.js"), tmp.Join("link.js"));
  app.Documents().Open(tmp.Join("old.js"));
  RunQueued(app, screen);
  auto old = app.ActiveView();
  using K = lsp::FileOperation::Kind;
  auto renameAndEdit = [&] {
    lsp::WorkspaceEdit e;
    e.FileOperations.push_back(fileOp(K::Rename, tmp.Join("old.js"), tmp.Join("new.js")));
    e.Documents.push_back({lsp::PathToURI(tmp.Join("new.js")), 0, {edit(0, 4, 0, 5, "n")}});
    e.Documents.push_back({lsp::PathToURI(tmp.Join("a.js")), 0, {edit(0, 4, 0, 5, "b")}});
    return e;
  };
  std::optional<Result<int>> got;
  // offer offers e and answers the question, if one is asked, with key.
  auto offer = [&](const lsp::WorkspaceEdit& e, std::optional<term::KeyEvent> key) {
    got.reset();
    app.Edits().Offer(e, [&](Result<int> r) { got = std::move(r); });
    RunQueued(app, screen);
    if (key) {
      screen.InjectKey(key->key, key->ch);
      RunQueued(app, screen);
    }
    return got.has_value();
  };
  for (Key no : {Key::Enter, Key::Esc}) {
    ASSERT_FALSE(offer(renameAndEdit(), std::nullopt));  // it waits for the answer
    EXPECT_NE(screen.Text().find("rename old.js to new.js"), std::string::npos) << screen.Text();
    screen.InjectKey(no);
    RunQueued(app, screen);
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error().Text(), "The edit was not applied: you declined its changes to files");
    EXPECT_TRUE(std::filesystem::exists(tmp.Join("old.js")));
    EXPECT_FALSE(std::filesystem::exists(tmp.Join("new.js")));
    EXPECT_EQ(old->Buffer().Text(), "let o = 1;\n");
  }
  ASSERT_TRUE(offer(renameAndEdit(), term::KeyEvent{Key::Rune, U'y'}));  // Yes
  ASSERT_TRUE(got->has_value()) << got->error().Text();
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("old.js")));
  EXPECT_EQ(tmp.Read("new.js"), "let o = 1;\n");
  EXPECT_EQ(old->Buffer().Path(), tmp.Join("new.js"));
  EXPECT_EQ(old->Buffer().Text(), "let n = 1;\n");
  auto a = app.Documents().ViewFor(tmp.Join("a.js"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Buffer().Text(), "let b = 1;\n");

  struct refusal {
    lsp::FileOperation op;
    std::string why;  // a part of the message
  };
  std::vector<refusal> cases = {
      {fileOp(K::Create, outside.Join("made.js")), "outside the project"},
      {fileOp(K::Rename, tmp.Join("a.js"), outside.Join("a.js")), "outside the project"},
      {fileOp(K::Delete, tmp.Join("link.js")), "outside the project"},
      {fileOp(K::Create, tmp.Join(".git/hooks-x")), ".git"},
      {[&] {
         auto o = fileOp(K::Delete, tmp.Join(".git"));
         o.Recursive = true;
         return o;
       }(),
       ".git"},
      {fileOp(K::Create, tmp.Join(".velto-js")), ".velto-js"},
      {fileOp(K::Create, tmp.Join("src/../../" + std::filesystem::path(outside.Path()).filename().string() + "/b.js")),
       "outside the project"},
      {fileOp(K::Delete, tmp.Path()), "the project directory itself"},
      {fileOp(K::Rename, tmp.Join("a.js"), tmp.Join("sub/../.git/a.js")), ".git"},
      {fileOp(K::Delete, tmp.Join("gone.js")), "does not exist"},
      {fileOp(K::Create, tmp.Join("a.js")), "exists already"},
  };
  for (const auto& c : cases) {
    lsp::WorkspaceEdit e;
    // A good step first: nothing is done unless all are good.
    e.FileOperations.push_back(fileOp(K::Create, tmp.Join("first.js")));
    e.FileOperations.push_back(c.op);
    ASSERT_TRUE(offer(e, std::nullopt)) << c.op.Describe();  // refused before asking
    ASSERT_FALSE(got->has_value()) << c.op.Describe();
    EXPECT_NE(got->error().Text().find(c.why), std::string::npos) << got->error().Text();
    EXPECT_FALSE(app.Edits().Apply(e, true).has_value()) << c.op.Describe();
    EXPECT_FALSE(std::filesystem::exists(tmp.Join("first.js"))) << c.op.Describe();
  }
  EXPECT_TRUE(std::filesystem::exists(tmp.Join(".git/config")));
  EXPECT_EQ(outside.Read("far.js"), "far\n");
  // An open file with unsaved changes is not deleted.
  lsp::WorkspaceEdit del;
  del.FileOperations.push_back(fileOp(K::Delete, tmp.Join("new.js")));
  auto r = app.Edits().Apply(del, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "The edit was not applied: new.js has unsaved changes");
  EXPECT_TRUE(std::filesystem::exists(tmp.Join("new.js")));
}

// A path is read as it is written, ".." included: one that stays inside
// the project is made where it reads, and the question names it so; the
// project tree shows the files as they then are.
TEST(Edits, DotDotStaysInsideAsItReads) {
  TestProject p({{"a.js", "a\n"}}, ServerProfile(false));
  const TempDir& tmp = p.tmp;
  term::SimScreen& screen = p.screen;
  App& app = *p.app;
  std::filesystem::create_directory(tmp.Join("sub"));
  std::filesystem::create_symlink("sub", tmp.Join("lnsub"));
  app.Tree().Open();
  RunQueued(app, screen);
  using K = lsp::FileOperation::Kind;
  lsp::WorkspaceEdit e;
  e.FileOperations.push_back(fileOp(K::Create, tmp.Join("nodir/../made.js")));
  e.FileOperations.push_back(fileOp(K::Rename, tmp.Join("./sub/../a.js"), tmp.Join("sub/./deeper/../b.js")));
  // Through a link, ".." is still read as written: lnsub/.. is the project.
  e.FileOperations.push_back(fileOp(K::Create, tmp.Join("lnsub/../c.js")));
  std::optional<Result<int>> got;
  app.Edits().Offer(e, [&](Result<int> r) { got = std::move(r); });
  RunQueued(app, screen);
  ASSERT_FALSE(got.has_value()) << got->error().Text();
  EXPECT_NE(screen.Text().find("create made.js"), std::string::npos) << screen.Text();
  EXPECT_NE(screen.Text().find("rename a.js to sub/b.js"), std::string::npos) << screen.Text();
  screen.InjectKey(Key::Rune, U'y');
  RunQueued(app, screen);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value()) << got->error().Text();
  EXPECT_TRUE(std::filesystem::exists(tmp.Join("made.js")));
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("nodir")));
  EXPECT_EQ(tmp.Read("sub/b.js"), "a\n");
  EXPECT_TRUE(std::filesystem::exists(tmp.Join("c.js")));
  // The project tree shows them so.
  RunQueued(app, screen);
  std::string tree = screen.Text();
  EXPECT_NE(tree.find("made.js"), std::string::npos) << tree;
  EXPECT_NE(tree.find("c.js"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("a.js"), std::string::npos) << tree;
}

// Renaming a directory takes the windows of the files under it along,
// saved or not, and a later edit in the same change reaches them there;
// deleting one closes the windows of its clean files and is refused whole
// while one holds unsaved changes; a clean file deleted, or replaced by a
// rename, closes its window.
TEST(Edits, DirectoriesTakeTheirOpenFilesAlong) {
  TestProject::Files files;
  for (const char* f : {"src/a.js", "src/deep/b.js", "doomed/c.js", "doomed/d.js", "keep/e.js", "f.js", "g.js"})
    files.emplace_back(f, "let v = 1;\n");
  TestProject p(files, ServerProfile(false));
  const TempDir& tmp = p.tmp;
  term::SimScreen& screen = p.screen;
  App& app = *p.app;
  auto open = [&](const std::string& name) {
    app.Documents().Open(tmp.Join(name));
    RunQueued(app, screen);
    return app.ActiveView();
  };
  auto a = open("src/a.js"), b = open("src/deep/b.js"), c = open("doomed/c.js"), e = open("keep/e.js"),
       f = open("f.js"), g = open("g.js");
  a->Buffer().Insert("// mine\n");
  e->Buffer().Insert("// mine\n");
  using K = lsp::FileOperation::Kind;
  auto recursive = [](lsp::FileOperation o) {
    o.Recursive = true;
    return o;
  };
  std::optional<Result<int>> got;
  std::string asked;  // the last question
  // offer offers edit, says Yes if asked, and tells how it ended.
  auto offer = [&](const lsp::WorkspaceEdit& edit) -> std::string {
    got.reset();
    asked.clear();
    app.Edits().Offer(edit, [&](Result<int> r) { got = std::move(r); });
    RunQueued(app, screen);
    if (!got) {
      asked = screen.Text();
      screen.InjectKey(Key::Rune, U'y');
      RunQueued(app, screen);
    }
    if (!got) return "not answered";
    return got->has_value() ? "applied" : got->error().Text();
  };

  lsp::WorkspaceEdit move;
  move.FileOperations.push_back(fileOp(K::Rename, tmp.Join("src"), tmp.Join("lib")));
  move.Documents.push_back({lsp::PathToURI(tmp.Join("lib/deep/b.js")), 0, {edit(0, 4, 0, 5, "w")}});
  move.FileOperations.back().At = 0;
  std::size_t windows = app.Desktop().Windows().size();
  ASSERT_EQ(offer(move), "applied");
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("src")));
  EXPECT_EQ(a->Buffer().Path(), tmp.Join("lib/a.js"));
  EXPECT_EQ(a->Buffer().Text(), "// mine\nlet v = 1;\n");
  EXPECT_TRUE(a->Buffer().Modified());
  EXPECT_EQ(b->Buffer().Path(), tmp.Join("lib/deep/b.js"));
  EXPECT_EQ(b->Buffer().Text(), "let w = 1;\n");  // in its window, not a second one
  EXPECT_EQ(app.Desktop().Windows().size(), windows);
  EXPECT_EQ(app.ActiveView(), g);

  // A directory holding unsaved changes is not deleted, nor anything with it.
  lsp::WorkspaceEdit keep;
  keep.FileOperations.push_back(fileOp(K::Delete, tmp.Join("f.js")));
  keep.FileOperations.push_back(recursive(fileOp(K::Delete, tmp.Join("keep"))));
  EXPECT_EQ(offer(keep), "The edit was not applied: keep holds keep/e.js, which has unsaved changes");
  EXPECT_TRUE(std::filesystem::exists(tmp.Join("keep/e.js")));
  EXPECT_TRUE(std::filesystem::exists(tmp.Join("f.js")));
  // Nor one renamed there by a step before.
  lsp::WorkspaceEdit moved;
  moved.FileOperations.push_back(fileOp(K::Rename, tmp.Join("lib"), tmp.Join("doomed/lib")));
  moved.FileOperations.push_back(recursive(fileOp(K::Delete, tmp.Join("doomed"))));
  EXPECT_EQ(offer(moved), "The edit was not applied: doomed holds doomed/lib/a.js, which has unsaved changes");
  EXPECT_TRUE(std::filesystem::exists(tmp.Join("lib/a.js")));

  // Clean files deleted, alone or in their directory: their windows close.
  lsp::WorkspaceEdit gone;
  gone.FileOperations.push_back(recursive(fileOp(K::Delete, tmp.Join("doomed"))));
  gone.FileOperations.push_back(fileOp(K::Delete, tmp.Join("f.js")));
  ASSERT_EQ(offer(gone), "applied");
  EXPECT_NE(asked.find("delete doomed (1 window closes)"), std::string::npos) << asked;
  EXPECT_NE(asked.find("delete f.js (its window closes)"), std::string::npos) << asked;
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("doomed")));
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("f.js")));
  for (const auto& w : app.Desktop().Windows()) {
    auto v = ViewOf(w);
    EXPECT_TRUE(v != c && v != f) << (v ? v->Buffer().Path() : "");
  }
  EXPECT_EQ(app.Desktop().Windows().size(), windows - 2);
  EXPECT_TRUE(app.Documents().ViewFor(tmp.Join("keep/e.js")));
  EXPECT_EQ(app.ActiveView(), g);

  // A file replaced by a rename goes as a deleted one does; the renamed
  // file's window takes its name.
  auto overwrite = [](lsp::FileOperation o) {
    o.Overwrite = true;
    return o;
  };
  lsp::WorkspaceEdit unsaved;
  unsaved.FileOperations.push_back(overwrite(fileOp(K::Rename, tmp.Join("g.js"), tmp.Join("keep/e.js"))));
  EXPECT_EQ(offer(unsaved), "The edit was not applied: keep/e.js has unsaved changes");
  EXPECT_EQ(tmp.Read("keep/e.js"), "let v = 1;\n");
  tmp.Write("h.js", "let h = 1;\n");
  auto h = open("h.js");
  lsp::WorkspaceEdit replace;
  replace.FileOperations.push_back(overwrite(fileOp(K::Rename, tmp.Join("g.js"), tmp.Join("h.js"))));
  ASSERT_EQ(offer(replace), "applied");
  EXPECT_NE(asked.find("rename g.js to h.js (open file replaced)"), std::string::npos) << asked;
  EXPECT_EQ(tmp.Read("h.js"), "let v = 1;\n");
  EXPECT_EQ(g->Buffer().Path(), tmp.Join("h.js"));
  EXPECT_EQ(app.Documents().ViewFor(tmp.Join("h.js")), g);
  EXPECT_EQ(app.Desktop().Windows().size(), windows - 2);
}

// Rename symbol (Shift-F6) asks with the current name, changes the class in
// both files (opening the one that uses it), and one Ctrl-Z in each undoes it.
TEST(Edits, TheRealServerRenamesAcrossFiles) {
  project p;
  ASSERT_TRUE(WaitUntilReady(*p.app, p.screen)) << p.app->Language().Status();
  auto registry = p.open("registry.js");
  ASSERT_TRUE(registry);
  const std::string registryText = registry->Buffer().Text();
  const std::string usesText = "import { Registry } from './registry.js';\n\nexport const registry = new Registry();\n"
                               "registry.add('one');\n";
  registry->Buffer().SetCursor(P(1, 15));  // on "class Registry"
  p.screen.InjectKey(Key::F6, 0, term::ModShift);
  ASSERT_TRUE(p.runUntil([&] { return TopDialogTitle(*p.app) == "Rename symbol"; })) << p.app->CurrentMessage();
  ASSERT_TRUE(p.input());
  EXPECT_EQ(p.input()->Text(), "Registry");
  p.input()->SetText("Catalog");
  p.screen.InjectKey(Key::Enter);
  ASSERT_TRUE(p.runUntil([&] { return p.app->CurrentMessage().starts_with("Renamed"); })) << p.app->CurrentMessage();
  EXPECT_EQ(p.app->CurrentMessage(), "Renamed to Catalog in 2 files");
  EXPECT_NE(registry->Buffer().Text().find("export class Catalog {"), std::string::npos);
  EXPECT_TRUE(registry->Buffer().Modified());
  EXPECT_EQ(p.app->ActiveView(), registry);
  auto uses = p.viewOf("uses.js");
  ASSERT_TRUE(uses);
  EXPECT_EQ(uses->Buffer().Text(),
            "import { Catalog } from './registry.js';\n\nexport const registry = new Catalog();\nregistry.add('one');\n");
  EXPECT_TRUE(uses->Buffer().Modified());
  p.screen.InjectKey(Key::CtrlZ);
  RunQueued(*p.app, p.screen);
  EXPECT_EQ(registry->Buffer().Text(), registryText);
  ASSERT_TRUE(uses->Buffer().Undo());
  EXPECT_EQ(uses->Buffer().Text(), usesText);
  EXPECT_FALSE(uses->Buffer().Undo());
}

// Accepting a class from another module adds its import, in the same undo
// step as the word.
TEST(Edits, TheRealServersCompletionImports) {
  project p;
  p.tmp.Write("fresh.js", "export const r = new Regist\n");
  ASSERT_TRUE(WaitUntilReady(*p.app, p.screen)) << p.app->Language().Status();
  auto v = p.open("fresh.js");
  ASSERT_TRUE(v);
  v->Buffer().SetCursor(P(0, 27));
  // The server offers other modules' names once it has read the project.
  ASSERT_TRUE(WaitForServer([&] {
    p.app->Completion().RequestCompletion();
    return p.runUntil([&] { return p.app->Completion().Box().Visible() || !p.app->Language().Asking(); }, 10s) &&
           p.app->Completion().Box().Visible();
  })) << p.app->CurrentMessage();
  auto& box = p.app->Completion().Box();
  // "registry" of uses.js matches too: Registry is chosen by name.
  for (int i = 0; i < box.Count() && box.Selected()->Label != "Registry"; ++i) p.screen.InjectKey(Key::Down);
  RunQueued(*p.app, p.screen);
  ASSERT_EQ(box.Selected()->Label, "Registry");
  p.screen.InjectKey(Key::Tab);
  ASSERT_TRUE(p.runUntil([&] { return v->Buffer().Text().find("import") != std::string::npos; }, 10s))
      << v->Buffer().Text() << p.app->CurrentMessage();
  std::string text = v->Buffer().Text();
  EXPECT_NE(text.find("import { Registry } from"), std::string::npos) << text;
  EXPECT_NE(text.find("./registry"), std::string::npos) << text;
  EXPECT_NE(text.find("export const r = new Registry\n"), std::string::npos) << text;
  EXPECT_EQ(v->Buffer().Cursor(), P(2, 29));
  p.screen.InjectKey(Key::CtrlZ);
  RunQueued(*p.app, p.screen);
  EXPECT_EQ(v->Buffer().Text(), "export const r = new Regist\n");
}

// Quick fix (Alt-Enter) offers the source actions; the server's "Remove
// Unused Imports" takes the unused one out (its "Organize Imports" only
// sorts and joins them). Format document (Ctrl-O) reformats a messy file
// as one undo step.
TEST(Edits, TheRealServerOrganisesImportsAndFormats) {
  project p;
  ASSERT_TRUE(WaitUntilReady(*p.app, p.screen)) << p.app->Language().Status();
  auto v = p.open("unused.js");
  ASSERT_TRUE(v);
  p.screen.InjectKey(Key::Enter, 0, term::ModAlt);
  ASSERT_TRUE(p.runUntil([&] { return TopDialogTitle(*p.app).starts_with("Quick fix ("); })) << p.app->CurrentMessage();
  auto list = TopDialogList(*p.app);
  ASSERT_TRUE(list);
  auto rows = ListRows(*list);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Organize Imports"), rows.end()) << ::testing::PrintToString(rows);
  auto organise = std::find(rows.begin(), rows.end(), "Remove Unused Imports");
  ASSERT_NE(organise, rows.end()) << ::testing::PrintToString(rows);
  list->Select(static_cast<int>(organise - rows.begin()));
  p.screen.InjectKey(Key::Enter);
  ASSERT_TRUE(p.runUntil([&] { return v->Buffer().Text().find("first") == std::string::npos; }, 10s))
      << v->Buffer().Text() << p.app->CurrentMessage();
  EXPECT_EQ(v->Buffer().Text(), "import { second } from './names.js';\n\nexport const both = second + second;\n");

  auto m = p.open("messy.js");
  ASSERT_TRUE(m);
  const std::string messy = m->Buffer().Text();
  p.screen.InjectKey(Key::CtrlO);
  ASSERT_TRUE(p.runUntil([&] { return m->Buffer().Text() != messy; }, 10s)) << p.app->CurrentMessage();
  // No line of the file is indented: it takes the tab that Tab would type.
  EXPECT_EQ(m->Buffer().Text(), "export function messy(a, b) {\n\treturn a + b\n}\n");
  EXPECT_EQ(p.app->CurrentMessage(), "Formatted the file (one undo step)");
  p.screen.InjectKey(Key::CtrlZ);
  RunQueued(*p.app, p.screen);
  EXPECT_EQ(m->Buffer().Text(), messy);
}

}  // namespace
}  // namespace velto::app

namespace velto::app {
namespace {

// Typing "(" after a function's name shows its signature on the line above
// the cursor, the parameter being typed marked; the keys still go to the
// text, and ")" (leaving the call) closes it.
TEST(Edits, TheRealServersSignatureHelp) {
  project p;
  p.tmp.Write("call.js", "import { area } from './shapes.js';\narea\n");
  ASSERT_TRUE(WaitUntilReady(*p.app, p.screen)) << p.app->Language().Status();
  auto v = p.open("call.js");
  ASSERT_TRUE(v);
  v->Buffer().SetCursor(P(1, 4));
  const std::string want = "area(r: number): number";
  auto& c = p.app->Completion();
  ASSERT_TRUE(WaitForServer([&] {
    p.screen.InjectText(U"(");
    bool shown = p.runUntil([&] { return !c.Signature().Empty(); }, 5s);
    if (!shown) {
      p.screen.InjectKey(Key::Backspace);
      RunQueued(*p.app, p.screen);
    }
    return shown;
  })) << p.app->CurrentMessage();
  EXPECT_EQ(c.Signature().Label, want);
  EXPECT_EQ(v->Buffer().Line(1), "area(");
  RunQueued(*p.app, p.screen);
  auto [x, y] = v->CursorScreenPosition();
  std::string row = p.screen.Row(y - 1);
  auto at = row.find(want);
  ASSERT_NE(at, std::string::npos) << row;
  // "r: number" is marked: its first cell has the selected entry's style.
  int col = unicode::DisplayWidth(row.substr(0, at)) + 5;
  EXPECT_EQ(p.screen.StyleAt(col, y - 1), p.app->Theme().Style("completion.selected"));
  EXPECT_NE(p.screen.StyleAt(col - 1, y - 1), p.app->Theme().Style("completion.selected"));
  p.screen.InjectText(U"2)");
  ASSERT_TRUE(p.runUntil([&] { return c.Signature().Empty(); }, 10s));
  EXPECT_EQ(v->Buffer().Line(1), "area(2)");
  // Esc closes one as well.
  p.screen.InjectKey(Key::Backspace);
  p.screen.InjectKey(Key::Backspace);
  ASSERT_TRUE(p.runUntil([&] { return !c.Signature().Empty(); }, 10s));
  p.screen.InjectKey(Key::Esc);
  RunQueued(*p.app, p.screen);
  EXPECT_TRUE(c.Signature().Empty());
  EXPECT_EQ(v->Buffer().Line(1), "area(");
  (void)x;
}

}  // namespace
}  // namespace velto::app
