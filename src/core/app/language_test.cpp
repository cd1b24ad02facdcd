#include "core/app/language.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/app/app.h"
#include "core/app/testloop.h"
#include "core/base/tempdir.h"
#include "core/term/sim_screen.h"
#include "core/ui/dialog.h"
#include "core/ui/textview.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;

// Set by the build; it is both the root the real server is started in and the directory holding
// broken.js.
const std::string kFixture = VELTO_LSP_FIXTURE;

// Two tests use this configuration without ever starting it, so for them the command need not be
// installed.
profile::Server tsServer() {
  return {"typescript-language-server", {"--stdio"}, "npm install -g typescript-language-server typescript",
          {VELTO_NODE_BIN}};
}

// waitFor polls cond for up to limit, waking on the service's updates.
struct waiter {
  // Held while cond runs, and cond in turn takes the service's own lock through Status or
  // FirstError. This order works because OnUpdate is called outside that lock; calling it inside
  // would let the two threads deadlock.
  std::mutex mu;
  std::condition_variable cv;
  int updates = 0;
  void hook(Language& l) {
    l.OnUpdate = [this] {
      std::lock_guard lock(mu);
      ++updates;
      cv.notify_all();
    };
  }
  // Returns at once when cond already holds. Otherwise it sleeps until an update or for at most
  // 200 ms, then looks again, so a change that came with no update is still noticed. Once the
  // limit has passed, cond gets one last look and its value is the result.
  bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu);
    while (!cond()) {
      if (cv.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + 200ms)) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= until)
        return cond();
    }
    return true;
  }
};

// answered makes a request of a service without an App (given where the
// answer goes) and delivers answers until it has come.
template <typename T>
Result<T> answered(Language& l, const std::function<void(Language::Apply<T>)>& ask) {
  // Shared with the callback, so an answer applied after this function has given up still has a
  // place to go.
  auto got = std::make_shared<std::optional<Result<T>>>();
  // A refused request has its answer before this call returns, and the loop below is then skipped.
  ask([got](Result<T> r) { *got = std::move(r); });
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!*got && std::chrono::steady_clock::now() < until) {
    l.DeliverAnswers();
    std::this_thread::sleep_for(2ms);
  }
  // Distinct from the service's own time-out error: this one means that apply was not called
  // within 10 seconds.
  if (!*got) return Fail(NewError("no answer"));
  return std::move(**got);
}

TEST(Language, OffUntilStartedAndEveryRequestIsRefused) {
  Language l(tsServer(), "Velto JS");
  EXPECT_EQ(l.Status(), "LSP: off");
  EXPECT_FALSE(l.Ready());
  // Refused at once, without a turn of the loop.
  std::optional<Result<std::vector<lsp::Location>>> got;
  // Capturing got by reference is enough here, because the refusal calls apply before Definition
  // returns.
  l.Definition({"/tmp/a.js", 0, CharCol(0), ""}, [&](Result<std::vector<lsp::Location>> a) { got = std::move(a); });
  ASSERT_TRUE(got.has_value());
  auto r = *got;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "lsp: the server is not ready yet");
  l.DidOpen("/tmp/a.js", "x");
  // A document announced while no server is attached is not remembered.
  EXPECT_FALSE(l.Knows("/tmp/a.js"));
  l.Stop(Context::Background());  // stopping what never started does nothing
  EXPECT_EQ(l.Status(), "LSP: off");
}

// A request's failure reaches the user as what it means, never as the
// protocol's words.
TEST(Language, FailuresAreSaidInTheUsersWords) {
  Language l(tsServer(), "Velto JS");
  struct {
    Error err;
    std::string want;
  } cases[] = {
      {ErrDeadlineExceeded, "The language server did not answer in time"},
      {jsonrpc::ErrClosed, "The language server has stopped"},
      {Wrap(jsonrpc::ErrClosed, "lsp: rename"), "The language server has stopped"},
      {jsonrpc::ErrNotReading, "The language server has stopped"},
      {lsp::ErrNotReady, "LSP: off"},
      {Error("lsp: the frame has no Content-Length header", lsp::ErrUnreadableOutput), "The language server has stopped"},
      {jsonrpc::ResponseError{-32603, "No symbol\nhere", {}}.AsError(), "definition: No symbol here"},
      {jsonrpc::ResponseError{jsonrpc::CodeMethodNotFound, "textDocument/definition", {}}.AsError(),
       "definition: the language server does not offer this"},
      {Error("lsp: unreadable definition result: x", lsp::ErrUnreadableAnswer),
       "definition: the language server's answer could not be read"},
      {NewError("a cause of its own\nin two lines"), "definition: a cause of its own in two lines"},
  };
  for (const auto& c : cases) EXPECT_EQ(l.Failure("definition", c.err), c.want) << c.err.Text();
  // Why a server is not there, after "LSP: " on the status line.
  struct {
    Error err;
    std::string want;
  } stopped[] = {
      {Error("jsonrpc: the peer is not reading its input (67108865 bytes waiting)", jsonrpc::ErrNotReading),
       "the server stopped reading; it was stopped"},
      {Error("jsonrpc: unreadable message: not JSON", lsp::ErrUnreadableOutput),
       "the server sent a message that could not be read; it was stopped"},
      {Wrap(Error("line too long", lsp::ErrUnreadableOutput), "lsp: initialize"),
       "the server sent a message that could not be read; it was stopped"},
      {Wrap(jsonrpc::ErrClosed, "lsp: initialize"), "the server ended before it was ready"},
      {Wrap(ErrDeadlineExceeded, "lsp: initialize"), "the server did not answer in time"},
      {Wrap(jsonrpc::ResponseError{-32603, "no\nproject", {}}.AsError(), "lsp: initialize"),
       "the server refused to start: no project"},
  };
  for (const auto& c : stopped) EXPECT_EQ(Language::Stopped(c.err), c.want) << c.err.Text();
  // A program that cannot be run at all says the system's reason, not the
  // layers it came through.
  EXPECT_EQ(Language::NotStarted(Wrap(Wrap(SysError(EACCES), "fork/exec /s"), "lsp: starting /s")),
            "the server could not be started: Permission denied");
  EXPECT_EQ(Language::NotStarted(Wrap(jsonrpc::ErrClosed, "lsp: initialize")), "the server ended before it was ready");
}

// A server that breaks the connection is stopped, and the status says why in
// the user's words: one that stops reading what the editor sends (its input
// fills up), one whose output is not messages.
TEST(Language, AServerCutOffIsSaidInTheUsersWords) {
  struct {
    std::string mode, want;
  } cases[] = {
      {"deaf", "LSP: the server stopped reading; it was stopped"},
      {"deep", "LSP: the server sent a message that could not be read; it was stopped"},
      {"endless", "LSP: the server sent a message that could not be read; it was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    waiter w;
    Language l({"node", {std::string(VELTO_SOURCE_ROOT) + "/tests/lsp-stub/server.js", c.mode}, "", {}}, "Velto JS");
    w.hook(l);
    l.Start(Context::Background(), "/tmp");
    ASSERT_EQ(l.Status(), "LSP: ready");
    if (c.mode == "deaf") {
      // More than the bound of what may wait for a server to read.
      std::string big(jsonrpc::QueueLimit / 2 + 1, 'x');
      l.DidOpen("/tmp/a.js", big);
      l.DidOpen("/tmp/b.js", big);
      l.DidOpen("/tmp/c.js", big);
    }
    ASSERT_TRUE(w.waitFor([&] { return l.Status() != "LSP: ready"; }, 30s));
    EXPECT_EQ(l.Status(), c.want);
  }
}

TEST(Language, AMissingServerNamesItsInstallHint) {
  Language l({"velto-no-such-server", {"--stdio"}, "npm i velto-no-such-server", {}}, "Velto JS");
  l.Start(Context::Background(), "/tmp");
  EXPECT_EQ(l.Status(), "LSP: no velto-no-such-server \u2014 npm i velto-no-such-server");
  Language crash({"false", {}, "", {}}, "Velto JS");
  crash.Start(Context::Background(), "/tmp");
  EXPECT_EQ(crash.Status(), "LSP: the server ended before it was ready");
  EXPECT_FALSE(crash.Ready());
}

TEST(Language, DiagnosticsAreKeptByCanonicalPathAndSorted) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() + "/real");
  std::ofstream(dir.Path() + "/real/b.js") << "x";
  std::ofstream(dir.Path() + "/real/a.js") << "x";
  std::filesystem::create_directory_symlink(dir.Path() + "/real", dir.Path() + "/link");
  Language l(tsServer(), "Velto JS");
  auto diag = [](int line, int sev, std::string msg) {
    lsp::Diagnostic d;
    d.Range.Start.Line = line;
    d.Severity = sev;
    d.Message = std::move(msg);
    return d;
  };
  l.ReceiveDiagnostics(dir.Path() + "/link/b.js", {diag(7, 2, "warn"), diag(3, 1, "first error"), diag(7, 1, "e2"), diag(1, 4, "hint")});
  l.ReceiveDiagnostics(dir.Path() + "/real/a.js", {diag(0, 0, "no severity")});
  auto first = l.FirstError(dir.Path() + "/real/b.js");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Message, "first error");
  EXPECT_EQ(l.Marks(dir.Path() + "/real/b.js"), (std::map<int, int>{{1, 1}, {3, 4}, {7, 4}}));
  EXPECT_EQ(l.Marks(dir.Path() + "/real/a.js"), (std::map<int, int>{{0, 4}}));
  EXPECT_EQ(l.Marks(dir.Path() + "/link/b.js"), l.Marks(dir.Path() + "/real/b.js"));
  auto all = l.AllDiagnostics();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].Diagnostic.Message, "no severity");  // a.js before b.js
  EXPECT_EQ(all[1].Diagnostic.Range.Start.Line, 1);
  EXPECT_EQ(all[2].Diagnostic.Range.Start.Line, 3);
  // Closing removes the file's problems, with no server attached too.
  l.DidClose(dir.Path() + "/link/b.js");
  EXPECT_EQ(l.AllDiagnostics().size(), 1u);
  EXPECT_FALSE(l.FirstError(dir.Path() + "/real/b.js").has_value());
  // Once closed, the name under the link is looked up afresh.
  std::filesystem::create_directory(dir.Path() + "/other");
  std::ofstream(dir.Path() + "/other/b.js") << "x";
  std::filesystem::remove(dir.Path() + "/link");
  std::filesystem::create_directory_symlink(dir.Path() + "/other", dir.Path() + "/link");
  l.ReceiveDiagnostics(dir.Path() + "/other/b.js", {diag(2, 1, "other error")});
  first = l.FirstError(dir.Path() + "/link/b.js");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Message, "other error");
}

TEST(Language, AServerThatExitsIsNotLeftShowingReady) {
  // The waiter outlives the service, whose threads call it until it goes.
  waiter w;
  Language l({"node", {std::string(VELTO_SOURCE_ROOT) + "/tests/lsp-stub/server.js", "exit"}, "", {}}, "Velto JS");
  w.hook(l);
  l.Start(Context::Background(), "/tmp");
  EXPECT_EQ(l.Status(), "LSP: ready");
  ASSERT_TRUE(w.waitFor([&] { return l.Status() != "LSP: ready"; }, 20s));
  EXPECT_EQ(l.Status(), "LSP: the server stopped (exit status 3)");
  auto r = answered<std::string>(l, [&](auto apply) { l.Hover({"/tmp/a.js", 0, CharCol(0), ""}, apply); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "jsonrpc: connection closed");
}

TEST(Language, TheRealServerReports) {
  waiter w;
  Language l(tsServer(), "Velto JS");
  w.hook(l);
  l.StartAsync(Context::Background(), kFixture);
  ASSERT_TRUE(w.waitFor([&] { return l.Status() != "LSP: starting\u2026" && l.Status() != "LSP: off"; }, 60s));
  ASSERT_EQ(l.Status(), "LSP: ready");
  ASSERT_TRUE(l.Ready());
  std::string broken = kFixture + "/broken.js";
  std::ifstream in(broken);
  l.DidOpen(broken, std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_TRUE(l.Knows(broken));
  ASSERT_TRUE(w.waitFor([&] { return l.FirstError(broken).has_value(); }, 90s));
  EXPECT_EQ(l.FirstError(broken)->Range.Start.Line, 2);
  EXPECT_EQ(l.Marks(broken).at(2), 4);
  auto report = l.GetReport();
  EXPECT_TRUE(report.Ready);
  EXPECT_EQ(report.Root, kFixture);

  l.Stop(Context::Background());
  EXPECT_FALSE(l.Ready());
  auto r = answered<std::string>(l, [&](auto apply) { l.Hover({broken, 0, CharCol(0), ""}, apply); });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), lsp::ErrNotReady));
}

}  // namespace
}  // namespace velto::app

namespace velto::app {
namespace {

// mirrorApp runs the application on the stand-in server that keeps its
// copy of each document from the changes it is sent, with a.js open.
struct mirrorApp {
  TempDir tmp;
  term::SimScreen screen{100, 30};
  std::unique_ptr<App> app;
  std::string path;
  std::shared_ptr<editor::View> v;

  explicit mirrorApp(const std::string& text) {
    tmp.Write("a.js", text);
    profile::Profile p;
    p.Name = "Velto JS";
    p.Slug = "velto-js";
    p.Server = {"node", {std::string(VELTO_SOURCE_ROOT) + "/tests/lsp-stub/mirror.js"}, "", {}};
    app = std::make_unique<App>(screen, "velto-classic", p);
    app->StartLanguageServer(Context::Background(), tmp.Path());
    path = tmp.Join("a.js");
  }
  ~mirrorApp() { app->Language().Stop(Context::Background()); }
  bool open() {
    if (!WaitUntilReady(*app, screen)) return false;
    app->Documents().Open(path);
    RunQueued(*app, screen);
    v = app->ActiveView();
    return v != nullptr;
  }
  // mirrored is the server's copy and its counts of ranged and whole changes.
  nlohmann::json mirrored() {
    auto r = Asked<std::string>(*app, screen, [&](auto apply) { app->Language().Hover({path, 0, CharCol(0), ""}, apply); });
    if (!r) return nlohmann::json{{"error", r.error().Text()}};
    return nlohmann::json::parse(*r);
  }
};

// Every kind of edit reaches a server that takes ranged changes as ranges
// that, applied to its copy, give the editor's text; a reload from disk
// sends the whole text.
TEST(Language, EditsReachTheServerAsRanges) {
  mirrorApp fx("const s = '\xF0\x9F\x98\x80';\nline two\n\nlast");
  ASSERT_TRUE(fx.open()) << fx.app->Language().Status();
  App& app = *fx.app;
  term::SimScreen& screen = fx.screen;
  TempDir& tmp = fx.tmp;
  auto v = fx.v;
  auto mirrored = [&fx] { return fx.mirrored(); };
  ASSERT_EQ(mirrored()["text"], v->Buffer().Text());

  using term::Key;
  struct {
    const char* what;
    std::function<void()> act;
  } edits[] = {
      {"type after an emoji", [&] { v->Buffer().SetCursor({0, CharCol(12)}); screen.InjectText(U"x\u00e9"); }},
      {"break a line", [&] { v->Buffer().SetCursor({1, CharCol(4)}); screen.InjectKey(Key::Enter); }},
      {"join lines", [&] { v->Buffer().SetCursor({2, CharCol(0)}); screen.InjectKey(Key::Backspace); }},
      {"delete across lines",
       [&] {
         v->Buffer().SetCursor({0, CharCol(3)});
         screen.InjectKey(Key::Down, 0, term::ModShift);
         screen.InjectKey(Key::Delete);
       }},
      {"undo", [&] { screen.InjectKey(Key::CtrlZ); }},
      {"redo", [&] { screen.InjectKey(Key::CtrlR); }},
      {"paste lines",
       [&] {
         app.Clipboard()->SetText("one\n\xF0\x9F\x98\x80two\nthree");
         screen.InjectKey(Key::CtrlV);
       }},
      {"type at the very end",
       [&] {
         v->Buffer().MoveBufferEnd();
         screen.InjectText(U";\n");
       }},
      {"delete everything", [&] { screen.InjectKey(Key::CtrlA); screen.InjectKey(Key::Delete); }},
      {"type into nothing", [&] { screen.InjectText(U"fresh"); }},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    std::string before = v->Buffer().Text();
    e.act();
    RunQueued(app, screen);
    ASSERT_NE(v->Buffer().Text(), before);
    auto m = mirrored();
    ASSERT_EQ(m["text"], v->Buffer().Text()) << m.dump();
    EXPECT_EQ(m["whole"], 0);
  }
  EXPECT_GE(mirrored()["ranged"].get<int>(), 10);

  // Another program rewrites the file: the reload goes whole.
  app.Documents().SaveFile();
  RunQueued(app, screen);
  ASSERT_FALSE(v->Buffer().Modified());
  tmp.Write("a.js", "written elsewhere\n");
  EXPECT_EQ(app.Documents().ReloadAll().Reloaded, 1);
  auto m = mirrored();
  EXPECT_EQ(m["text"], v->Buffer().Text());
  EXPECT_EQ(v->Buffer().Line(0), "written elsewhere");
  EXPECT_EQ(m["whole"], 1);
  app.Language().Stop(Context::Background());
}

// A letter's frame is written before the server hears of the change, and a
// request made before any frame still asks about the text as it is.
TEST(Language, TheFrameGoesOutBeforeTheChange) {
  mirrorApp fx("let x = 1;\n");
  ASSERT_TRUE(fx.open()) << fx.app->Language().Status();
  App& app = *fx.app;
  term::SimScreen& screen = fx.screen;
  auto mirrored = [&fx] { return fx.mirrored(); };
  const int frames = screen.Frames();
  app.Handle(term::KeyEvent{term::Key::Rune, U'q', 0});
  EXPECT_EQ(app.Language().PendingChanges(), 1u) << "nothing is told before the frame";
  app.Tick();
  app.Layout();
  app.Draw();
  EXPECT_EQ(screen.Frames(), frames + 1);
  EXPECT_NE(screen.Text().find("qlet x"), std::string::npos);
  EXPECT_EQ(app.Language().PendingChanges(), 0u) << "told once the frame is out";
  EXPECT_EQ(mirrored()["text"], "qlet x = 1;\n");
  // A request right after a key, with no frame between: the change goes first.
  app.Handle(term::KeyEvent{term::Key::Rune, U'w', 0});
  ASSERT_EQ(app.Language().PendingChanges(), 1u);
  EXPECT_EQ(mirrored()["text"], "qwlet x = 1;\n");
  EXPECT_EQ(mirrored()["whole"], 0);
}

}  // namespace
}  // namespace velto::app

namespace velto::app {
namespace {

// stubApp runs the application on the stand-in server in the given mode,
// with a.js open.
struct stubApp {
  // Members are destroyed in reverse order: view and app go before the screen the app was built on
  // and the directory the server was started in.
  TempDir tmp;
  term::SimScreen screen{100, 30};
  std::unique_ptr<App> app;
  std::shared_ptr<editor::View> view;

  explicit stubApp(const std::string& mode) {
    tmp.Write("a.js", "let x = 1;\n");
    profile::Profile p;
    p.Name = "Velto JS";
    p.Slug = "velto-js";
    p.Server = {"node", {std::string(VELTO_SOURCE_ROOT) + "/tests/lsp-stub/server.js", mode}, "", {}};
    app = std::make_unique<App>(screen, "velto-classic", p, std::string(tmp.Path()));
    app->StartLanguageServer(Context::Background(), tmp.Path());
  }
  bool open() {
    if (!WaitUntilReady(*app, screen)) return false;
    app->Documents().Open(tmp.Join("a.js"));
    RunQueued(*app, screen);
    view = app->ActiveView();
    return view != nullptr;
  }
  // runUntil turns the loop until cond holds, for at most limit.
  bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    return RunUntil(*app, screen, cond, limit);
  }
};

// A server that sits on a request never holds the keys up: the key after
// F12 is handled in the same turn of the loop, the status line says what
// waits, and past the limit the request is given up with its message.
TEST(Language, ARequestTheServerSitsOnNeverHoldsTheKeysUp) {
  stubApp s("silent");
  ASSERT_TRUE(s.open()) << s.app->Language().Status();
  auto t0 = std::chrono::steady_clock::now();
  s.screen.InjectKey(term::Key::F12);
  s.screen.InjectText(U"y");
  RunOnce(*s.app, s.screen);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(s.view->Buffer().Line(0), "ylet x = 1;");
  EXPECT_TRUE(s.app->Language().Asking());
  // The status says so from a moment after the request goes (the opening's
  // grace first) until its limit: watched for all of that.
  EXPECT_TRUE(s.runUntil([&] { return s.app->Language().Status() == "LSP: waiting for the definition\u2026"; }, 3500ms))
      << s.app->Language().Status();
  EXPECT_TRUE(s.runUntil([&] { return !s.app->Language().Asking(); }, 5s));
  EXPECT_EQ(s.app->CurrentMessage(), "The language server did not answer in time");
  EXPECT_EQ(s.app->Language().Status(), "LSP: ready");
}

// A newer request of a kind supersedes the older one, whose answer is never
// applied; the newer one is given up at its limit.
TEST(Language, ANewerRequestSupersedesAnOlderOne) {
  stubApp s("silent");
  ASSERT_TRUE(s.open()) << s.app->Language().Status();
  std::vector<std::string> got;
  // Both requests ask about the same place, so what sets them apart is their order alone.
  auto at = Spot::Of(s.view).Position();
  s.app->Language().Hover(at, [&](Result<std::string>) { got.push_back("first"); });
  s.app->Language().Hover(at, [&](Result<std::string> r) {
    got.push_back(r ? *r : r.error().Text());
  });
  EXPECT_TRUE(s.runUntil([&] { return !s.app->Language().Asking(); }, 5s));
  // One entry: the superseded request's apply is not called even with an error.
  EXPECT_EQ(got, (std::vector<std::string>{"context deadline exceeded"}));
}

}  // namespace
}  // namespace velto::app

namespace velto::app {
namespace {

// A request made while the server loads the project waits for the load
// (the status line says so) instead of failing at the request's limit, and
// its answer is applied when it comes.
TEST(Language, ARequestWaitsForTheProjectToLoad) {
  stubApp s("loading");
  ASSERT_TRUE(s.open()) << s.app->Language().Status();
  ASSERT_TRUE(s.runUntil([&] { return s.app->Language().Loading(); }, 10s)) << s.app->Language().Status();
  EXPECT_EQ(s.app->Language().Status(), "LSP: loading project\u2026");
  s.screen.InjectKey(term::Key::F12);
  EXPECT_TRUE(s.runUntil([&] { return s.app->Language().Status() == "LSP: loading project, then the definition\u2026"; }, 3s))
      << s.app->Language().Status();
  EXPECT_TRUE(s.runUntil([&] { return !s.app->Language().Asking(); }, 20s));
  EXPECT_EQ(s.app->CurrentMessage(), "");
  EXPECT_EQ(s.view->Buffer().Cursor(), (buffer::Position{0, CharCol(4)}));
  EXPECT_EQ(s.app->Language().Status(), "LSP: ready");
}

// A load that the server begins only after the opening's grace, with the
// request already sent, holds that request too: its limit runs from the
// end of the load, not from when it was sent.
TEST(Language, ARequestSentBeforeTheLoadBeganWaitsForItToo) {
  stubApp s("lateload");
  ASSERT_TRUE(s.open()) << s.app->Language().Status();
  s.screen.InjectKey(term::Key::F12);
  EXPECT_TRUE(s.runUntil([&] { return s.app->Language().Status() == "LSP: loading project, then the definition\u2026"; }, 5s))
      << s.app->Language().Status();
  EXPECT_TRUE(s.runUntil([&] { return !s.app->Language().Asking(); }, 20s));
  EXPECT_EQ(s.app->CurrentMessage(), "");
  EXPECT_EQ(s.view->Buffer().Cursor(), (buffer::Position{0, CharCol(4)}));
  EXPECT_EQ(s.app->Language().Status(), "LSP: ready");
}

// A request answered while the server loads the project was answered from
// the open files alone (a definition on the file's own import): it is asked
// again once the load is over, and that answer is the one applied.
TEST(Language, AnAnswerGivenDuringTheLoadIsAskedAgainAfterIt) {
  stubApp s("eagerload");
  ASSERT_TRUE(s.open()) << s.app->Language().Status();
  s.screen.InjectKey(term::Key::F12);
  EXPECT_TRUE(s.runUntil([&] { return s.app->Language().Status() == "LSP: loading project, then the definition\u2026"; }, 5s))
      << s.app->Language().Status();
  EXPECT_EQ(s.view->Buffer().Cursor(), (buffer::Position{0, CharCol(0)}));  // the early answer is not applied
  EXPECT_TRUE(s.runUntil([&] { return !s.app->Language().Asking(); }, 20s));
  EXPECT_EQ(s.app->CurrentMessage(), "");
  EXPECT_EQ(s.view->Buffer().Cursor(), (buffer::Position{0, CharCol(4)}));
  EXPECT_EQ(s.app->Language().Status(), "LSP: ready");
}

// A server that keeps ending is started again three times, each told about
// the open documents, and then left stopped with a status that says so;
// Run > Restart language server starts it once more.
TEST(Language, AServerThatEndsIsRestartedThreeTimesAtMost) {
  stubApp s("exit");
  ASSERT_TRUE(s.open()) << s.app->Language().Status();
  EXPECT_TRUE(s.runUntil([&] { return s.app->Language().Status().find("not restarted") != std::string::npos; }, 60s))
      << s.app->Language().Status();
  EXPECT_EQ(s.app->Language().Generation(), 4);
  EXPECT_EQ(s.app->Language().Status(),
            "LSP: the server stopped (exit status 3); not restarted after 3 restarts in 3 minutes (Run \u25b8 Restart "
            "language server)");
  EXPECT_FALSE(s.app->Language().Ready());
  s.app->Commands().Run("run.restartLanguage");
  EXPECT_TRUE(s.runUntil([&] { return s.app->Language().Generation() == 5; }, 20s)) << s.app->Language().Status();
}

// The real server, killed while the editor runs: its diagnostics go at
// once, and the server started in its place is told about the open file
// and reports on it again.
TEST(Language, AKilledServerIsReplacedAndItsDiagnosticsGo) {
  term::SimScreen screen{100, 30};
  App app{screen, "velto-classic", ServerProfile(true)};
  app.StartLanguageServer(Context::Background(), kFixture);
  ASSERT_TRUE(WaitUntilReady(app, screen)) << app.Language().Status();
  std::string broken = kFixture + "/broken.js";
  app.Documents().Open(broken);
  auto runUntil = [&](const std::function<bool()>& cond, std::chrono::seconds limit) {
    return RunUntil(app, screen, cond, limit);
  };
  ASSERT_TRUE(runUntil([&] { return app.Language().FirstError(broken).has_value(); }, 90s));
  pid_t pid = app.Language().GetReport().Pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Replaced: nothing the dead server said is left (the new one takes
  // far longer to start than a turn of this loop).
  ASSERT_TRUE(runUntil([&] { return !app.Language().Ready(); }, 30s));
  EXPECT_TRUE(app.Language().AllDiagnostics().empty());
  EXPECT_FALSE(app.Language().FirstError(broken).has_value());
  EXPECT_TRUE(app.ActiveView()->Marks().empty());
  ASSERT_TRUE(runUntil([&] { return app.Language().Ready() && app.Language().Generation() == 2; }, 60s))
      << app.Language().Status();
  EXPECT_NE(app.Language().GetReport().Pid, pid);
  EXPECT_TRUE(runUntil([&] { return app.Language().FirstError(broken).has_value(); }, 90s));
  app.Language().Stop(Context::Background());
}

}  // namespace
}  // namespace velto::app

namespace velto::app {
namespace {

// An edit the server asks for after a command (workspace/applyEdit) goes
// through the same applier: made for the document's version, it is one
// undo step; made for an older one, it is refused and the server told so.
TEST(Language, TheServersOwnEditsAreAppliedOrRefused) {
  stubApp s("edits");
  ASSERT_TRUE(s.open()) << s.app->Language().Status();
  auto run = [&](const std::string& command) {
    auto got = Asked<bool>(*s.app, s.screen, [&](auto apply) {
      s.app->Language().ExecuteCommand({"fix", command, ""}, apply);
    });
    return got ? "answered" : got.error().Text();
  };
  EXPECT_EQ(run("rename"), "answered");
  EXPECT_EQ(s.view->Buffer().Text(), "// fixed\nlet x = 1;\n");
  EXPECT_TRUE(s.view->Buffer().Modified());
  EXPECT_EQ(run("stale"),
            "jsonrpc: peer error -32603: not applied: The edit was not applied: a.js has changed since the server made it");
  EXPECT_EQ(s.view->Buffer().Text(), "// fixed\nlet x = 1;\n");
  EXPECT_EQ(s.app->CurrentMessage(), "The edit was not applied: a.js has changed since the server made it");
  ASSERT_TRUE(s.view->Buffer().Undo());
  EXPECT_EQ(s.view->Buffer().Text(), "let x = 1;\n");
}

// A server's edit that renames a file waits for the user's word: refused,
// the server hears why and nothing changes; allowed, the file and its
// window move, with the text edit made.
TEST(Language, TheServersFileRenamesAskTheUser) {
  stubApp s("edits");
  ASSERT_TRUE(s.open()) << s.app->Language().Status();
  auto run = [&](term::KeyEvent answer) -> std::string {
    std::optional<Result<bool>> got;
    s.app->Language().ExecuteCommand({"fix", "move", ""}, [&](Result<bool> r) { got = std::move(r); });
    if (!s.runUntil([&] { return s.screen.Text().find("rename a.js to b.js") != std::string::npos; }, 10s))
      return "not asked: " + s.screen.Text();
    s.screen.InjectKey(answer.key, answer.ch);
    if (!s.runUntil([&] { return got.has_value(); }, 10s)) return "not answered";
    return *got ? "answered" : got->error().Text();
  };
  EXPECT_EQ(run({term::Key::Esc}),
            "jsonrpc: peer error -32603: not applied: The edit was not applied: you declined its changes to files");
  EXPECT_TRUE(std::filesystem::exists(s.tmp.Join("a.js")));
  EXPECT_FALSE(std::filesystem::exists(s.tmp.Join("b.js")));
  EXPECT_EQ(s.view->Buffer().Text(), "let x = 1;\n");
  EXPECT_EQ(run({term::Key::Rune, U'y'}), "answered");
  EXPECT_FALSE(std::filesystem::exists(s.tmp.Join("a.js")));
  EXPECT_EQ(s.tmp.Read("b.js"), "let x = 1;\n");
  EXPECT_EQ(s.view->Buffer().Path(), s.tmp.Join("b.js"));
  EXPECT_EQ(s.view->Buffer().Text(), "// fixed\nlet x = 1;\n");
}

// A server's edit that renames the directory of open files, allowed, takes
// their windows along: the one it edits first, and one with unsaved changes.
TEST(Language, TheServersDirectoryRenameTakesItsWindowsAlong) {
  stubApp s("edits");
  ASSERT_TRUE(s.open()) << s.app->Language().Status();
  std::filesystem::create_directory(s.tmp.Join("src"));
  s.tmp.Write("src/c.js", "let c = 1;\n");
  s.tmp.Write("src/b.js", "let b = 1;\n");
  s.app->Documents().Open(s.tmp.Join("src/c.js"));
  RunQueued(*s.app, s.screen);
  auto c = s.app->ActiveView();
  c->Buffer().Insert("// mine\n");
  s.app->Documents().Open(s.tmp.Join("src/b.js"));  // the document the server edits
  RunQueued(*s.app, s.screen);
  auto b = s.app->ActiveView();
  std::optional<Result<bool>> got;
  s.app->Language().ExecuteCommand({"fix", "movedir", ""}, [&](Result<bool> r) { got = std::move(r); });
  ASSERT_TRUE(s.runUntil([&] { return s.screen.Text().find("rename src to moved") != std::string::npos; }, 10s))
      << s.screen.Text();
  s.screen.InjectKey(term::Key::Rune, U'y');
  ASSERT_TRUE(s.runUntil([&] { return got.has_value(); }, 10s));
  ASSERT_TRUE(got->has_value()) << got->error().Text();
  EXPECT_FALSE(std::filesystem::exists(s.tmp.Join("src")));
  EXPECT_EQ(b->Buffer().Path(), s.tmp.Join("moved/b.js"));
  EXPECT_EQ(b->Buffer().Text(), "// fixed\nlet b = 1;\n");
  EXPECT_EQ(c->Buffer().Path(), s.tmp.Join("moved/c.js"));
  EXPECT_EQ(c->Buffer().Text(), "// mine\nlet c = 1;\n");
  EXPECT_TRUE(c->Buffer().Modified());
  EXPECT_EQ(s.tmp.Read("moved/c.js"), "let c = 1;\n");
  EXPECT_EQ(s.app->Desktop().Windows().size(), 3u);
}

}  // namespace
}  // namespace velto::app

namespace velto::app {
namespace {

namespace fs = std::filesystem;

// projectServer is an editor opened in a stranger's project whose
// node_modules/.bin holds a language server that leaves a marker when it
// runs; a server elsewhere (the tool directory given) leaves none.
struct projectServer {
  TempDir tmp;
  term::SimScreen screen{100, 30};
  std::unique_ptr<App> app;
  std::string marker = tmp.Join("ran");

  // script writes an executable at rel that runs target (the lsp stub, which
  // answers the handshake only, when empty), touching the marker first when it marks.
  void script(const std::string& rel, bool marks, const std::string& target = "") {
    fs::create_directories(fs::path(tmp.Join(rel)).parent_path());
    std::string run = target.empty() ? "node " + std::string(VELTO_SOURCE_ROOT) + "/tests/lsp-stub/server.js silent" : target;
    tmp.Write(rel, "#!/bin/sh\n" + (marks ? "touch '" + marker + "'\n" : "") + "exec " + run + " \"$@\"\n");
    fs::permissions(tmp.Join(rel), fs::perms::owner_all);
  }
  void start(const std::string& project, std::vector<std::string> dirs = {}) {
    profile::Profile p;
    p.Name = "Velto JS";
    p.Slug = "velto-js";
    p.Server = {"typescript-language-server", {"--stdio"}, "npm i typescript-language-server", std::move(dirs)};
    app = std::make_unique<App>(screen, "velto-classic", p);
    app->StartLanguageServer(Context::Background(), tmp.Join(project));
  }
  std::string status() const { return app->Language().Status(); }
  // settled runs the loop until the start is over: the server is ready or
  // the status says why there is none. A restart just asked for counts as
  // under way, so the status from before it does not pass for its outcome.
  bool settled() {
    return RunUntil(
        *app, screen,
        [&] {
          return !app->Language().Starting() &&
                 (app->Language().Ready() || (status() != "LSP: off" && status() != "LSP: starting\u2026"));
        },
        60s);
  }
  bool asked() const {
    return app->TopModal() != nullptr && screen.Text().find("Start the language server") != std::string::npos;
  }
  // question is the dialog's text, its wrapped lines joined again.
  std::string question() const {
    std::string text;
    if (auto d = std::dynamic_pointer_cast<ui::Dialog>(app->TopModal()))
      for (const auto& c : d->Controls())
        if (auto v = std::dynamic_pointer_cast<ui::TextView>(c))
          for (const auto& line : v->Lines()) text += line.substr(std::min(line.find_first_not_of(' '), line.size()));
    return text;
  }
  bool ran() const { return fs::exists(marker); }
};

// Where the server found really is decides whether the user is asked: a
// program inside the project, links followed and the project's own name
// resolved too, waits for the user; one outside it starts at once.
TEST(Language, AServerInsideTheProjectWaitsToBeAllowed) {
  struct Case {
    std::string name;
    std::function<void(projectServer&)> layout;
    std::string project;
    bool asks;
  } cases[] = {
      {"in the project", [](projectServer& s) { s.script("proj/node_modules/.bin/typescript-language-server", true); },
       "proj", true},
      {"linked to a package in the project",
       [](projectServer& s) {
         s.script("proj/node_modules/tls/cli.sh", true);
         fs::create_directories(s.tmp.Join("proj/node_modules/.bin"));
         fs::create_symlink("../tls/cli.sh", s.tmp.Join("proj/node_modules/.bin/typescript-language-server"));
       },
       "proj", true},
      {"opened through a link to the project",
       [](projectServer& s) {
         s.script("proj/node_modules/.bin/typescript-language-server", true);
         fs::create_directory_symlink(s.tmp.Join("proj"), s.tmp.Join("link"));
       },
       "link", true},
      {"linked to a program outside the project",
       [](projectServer& s) {
         s.script("outside/cli.sh", true);
         fs::create_directories(s.tmp.Join("proj/node_modules/.bin"));
         fs::create_symlink(s.tmp.Join("outside/cli.sh"), s.tmp.Join("proj/node_modules/.bin/typescript-language-server"));
       },
       "proj", false},
      {"in a parent outside the project",
       [](projectServer& s) {
         s.script("node_modules/.bin/typescript-language-server", true);
         fs::create_directories(s.tmp.Join("proj/src"));
       },
       "proj/src", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    projectServer s;
    c.layout(s);
    s.start(c.project);
    ASSERT_TRUE(s.settled()) << s.status();
    RunQueued(*s.app, s.screen);
    EXPECT_EQ(s.asked(), c.asks) << s.screen.Text();
    EXPECT_EQ(s.ran(), !c.asks);
    if (c.asks) {
      EXPECT_EQ(s.status(), "LSP: off \u2014 the language server installed in this project waits for your answer");
      // The dialog names the program as it really is.
      std::string real = fs::canonical(s.tmp.Join(c.project + "/node_modules/.bin/typescript-language-server"));
      EXPECT_NE(s.screen.Text().find("Start the language server installed in"), std::string::npos);
      EXPECT_NE(s.screen.Text().find("this project?"), std::string::npos);
      EXPECT_TRUE(s.question().ends_with("project?" + real)) << s.question();
    }
  }
}

// Refused (Enter and Esc refuse), the project's server never runs: the one
// in the tool directories does if there is one, else the status says why,
// and a restart does not ask again.
TEST(Language, ARefusedProjectServerIsNotRun) {
  for (bool fallback : {true, false}) {
    for (auto key : {term::Key::Enter, term::Key::Esc}) {
      SCOPED_TRACE(std::string(fallback ? "with" : "without") + " a server in the tool directories");
      projectServer s;
      s.script("proj/node_modules/.bin/typescript-language-server", true);
      s.script("tools/typescript-language-server", false);
      s.start("proj", fallback ? std::vector<std::string>{s.tmp.Join("tools")} : std::vector<std::string>{});
      ASSERT_TRUE(s.settled()) << s.status();
      ASSERT_TRUE(RunUntil(*s.app, s.screen, [&] { return s.asked(); }, 5s)) << s.screen.Text();
      // The editor goes on drawing and taking keys while it asks, and the
      // server from the tool directories already answers.
      EXPECT_EQ(s.app->Language().Ready(), fallback) << s.status();
      s.screen.InjectKey(key);
      ASSERT_TRUE(RunUntil(*s.app, s.screen, [&] { return !s.asked(); }, 5s));
      if (fallback) {
        EXPECT_TRUE(s.app->Language().Ready()) << s.status();
        EXPECT_EQ(s.app->Language().GetReport().ServerPath, s.tmp.Join("tools/typescript-language-server"));
      } else {
        ASSERT_TRUE(RunUntil(*s.app, s.screen, [&] { return s.status().find("not allowed") != std::string::npos; }, 10s))
            << s.status();
        EXPECT_EQ(s.status(), "LSP: off \u2014 the language server installed in this project was not allowed");
      }
      s.app->Commands().Run("run.restartLanguage");
      ASSERT_TRUE(s.settled()) << s.status();
      RunQueued(*s.app, s.screen);
      EXPECT_FALSE(s.asked());
      EXPECT_FALSE(s.ran());
    }
  }
}

// Allowed, the project's server (here the real one behind the project's
// script) starts in place of the tool directories' one and reports on a
// file; the answer holds for the rest of the run.
TEST(Language, AnAllowedProjectServerStartsOnce) {
  projectServer s;
  s.script("proj/node_modules/.bin/typescript-language-server", true,
           std::string(VELTO_NODE_BIN) + "/typescript-language-server");
  s.script("tools/typescript-language-server", false);
  fs::copy(kFixture, s.tmp.Join("proj"), fs::copy_options::recursive);
  s.start("proj", {s.tmp.Join("tools")});
  ASSERT_TRUE(s.settled()) << s.status();
  ASSERT_TRUE(RunUntil(*s.app, s.screen, [&] { return s.asked(); }, 5s)) << s.screen.Text();
  EXPECT_FALSE(s.ran());
  s.screen.InjectRune(U'y');
  ASSERT_TRUE(RunUntil(*s.app, s.screen, [&] { return s.ran() && s.app->Language().Generation() == 2 && s.app->Language().Ready(); }, 60s))
      << s.status();
  std::string real = fs::canonical(s.tmp.Join("proj/node_modules/.bin/typescript-language-server"));
  EXPECT_EQ(s.app->Language().GetReport().ServerPath, real);
  std::string broken = s.tmp.Join("proj/broken.js");
  s.app->Documents().Open(broken);
  EXPECT_TRUE(RunUntil(*s.app, s.screen, [&] { return s.app->Language().FirstError(broken).has_value(); }, 90s));
  fs::remove(s.marker);
  s.app->Commands().Run("run.restartLanguage");
  ASSERT_TRUE(RunUntil(*s.app, s.screen, [&] { return s.app->Language().Generation() == 3 && s.app->Language().Ready(); }, 60s))
      << s.status();
  EXPECT_FALSE(s.asked());
  EXPECT_TRUE(s.ran());
  s.app->Language().Stop(Context::Background());
}

}  // namespace
}  // namespace velto::app
