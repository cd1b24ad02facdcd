#include "core/lsp/server.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/path.h"
#include "core/base/tempdir.h"
#include "core/base/utf8.h"

namespace velto::lsp {
namespace {

using namespace std::chrono_literals;

const std::string kNodeBin = VELTO_NODE_BIN;
const std::string kFixture = VELTO_LSP_FIXTURE;

// The last field is the directory list FindServer falls back on, so the server is found in
// kNodeBin even when PATH does not have it.
profile::Server tsServer() {
  return profile::Server{"typescript-language-server", {"--stdio"}, "npm install -g typescript-language-server typescript",
                         {kNodeBin}};
}

TEST(FindServer, NamesWhereItLooked) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() + "/velto-no-such-server");  // a directory does not count
  // The empty directory is skipped and leaves no trace in the message, while the one that does not
  // exist is still named as a place that was tried.
  auto r = FindServer(profile::Server{"velto-no-such-server", {}, "", {"", dir.Path(), "/nowhere"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrServerNotFound));
  EXPECT_EQ(r.error().Text(), "lsp: language server not found: velto-no-such-server is not in PATH or " + dir.Path() +
                                  " or /nowhere");
  auto none = FindServer(profile::Server{"velto-no-such-server", {}, "", {}});
  EXPECT_EQ(none.error().Text(), "lsp: language server not found: velto-no-such-server is not in PATH");

  std::ofstream(dir.Path() + "/found-here") << "";  // found in a directory without the executable bit
  auto f = FindServer(profile::Server{"found-here", {}, "", {dir.Path()}});
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, dir.Path() + "/found-here");
  auto ts = FindServer(tsServer());
  ASSERT_TRUE(ts.has_value()) << ts.error().Text();
}

// A server installed in the project (npm i -D) comes before PATH and the
// tool directories: the nearest node_modules/.bin going up from the project
// that holds an executable file of that name.
TEST(FindServer, TheProjectsOwnServerComesFirst) {
  TempDir dir;
  auto make = [&](const std::string& rel, bool executable) {
    std::filesystem::create_directories(std::filesystem::path(dir.Path() + "/" + rel).parent_path());
    std::ofstream(dir.Path() + "/" + rel) << "#!/bin/sh\n";
    if (executable) std::filesystem::permissions(dir.Path() + "/" + rel, std::filesystem::perms::owner_all);
  };
  make("app/node_modules/.bin/sh", true);  // sh is on PATH too
  make("mono/node_modules/.bin/sh", true);
  std::filesystem::create_directories(dir.Path() + "/mono/pkg/a");
  make("plain/node_modules/.bin/sh", false);  // not executable: not it
  std::filesystem::create_directories(dir.Path() + "/dirs/node_modules/.bin/sh");  // a directory: not it
  struct {
    std::string project, want;
  } cases[] = {
      {dir.Path() + "/app", dir.Path() + "/app/node_modules/.bin/sh"},
      {dir.Path() + "/app/", dir.Path() + "/app/node_modules/.bin/sh"},
      {dir.Path() + "/mono/pkg/a", dir.Path() + "/mono/node_modules/.bin/sh"},
      {dir.Path() + "/plain", *LookPath("sh")},
      {dir.Path() + "/dirs", *LookPath("sh")},
      {"", *LookPath("sh")},
  };
  for (const auto& c : cases) {
    auto r = FindServer(profile::Server{"sh", {}, "", {}}, c.project);
    ASSERT_TRUE(r.has_value()) << c.project;
    EXPECT_EQ(*r, c.want) << c.project;
  }
}

TEST(Server, ACrashAtStartAndAHangInInitializeAreErrors) {
  auto t0 = std::chrono::steady_clock::now();
  // The process exits without answering, so the handshake fails with the closed connection itself;
  // no protocol failure was recorded that could replace it.
  auto crash = StartServerCommand(Context::Background(), "/bin/false", {}, "/tmp", "t");
  ASSERT_FALSE(crash.has_value());
  EXPECT_EQ(crash.error().Text(), "lsp: initialize: jsonrpc: connection closed");

  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 300ms);
  // The handshake gives up after 0.3 seconds, then Stop waits out the 2 second StopGrace before
  // killing, about 2.3 seconds in all against the limit of 5.
  auto hang = StartServerCommand(ctx, "/bin/sleep", {"60"}, "/tmp", "t");
  ASSERT_FALSE(hang.has_value());
  EXPECT_EQ(hang.error().Text(), "lsp: initialize: context deadline exceeded");
  // sleep ignores its input and "exit": it was killed after the grace period.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

  // This fails in Process::Start, before there is a client. Only the prefix is compared, since the
  // rest is the reason given by the process layer.
  auto missing = StartServerCommand(Context::Background(), "/nonexistent/server", {}, "/tmp", "t");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Text().starts_with("lsp: starting /nonexistent/server: ")) << missing.error().Text();

  // The bad line makes readLoop record a failure and kill the shell. Initialize then sees only a
  // closed connection, and StartServerCommand puts the recorded failure in its place, which is the
  // text expected here.
  auto garbage = StartServerCommand(Context::Background(), "/bin/sh", {"-c", "echo garbage; sleep 5"}, "/tmp", "t");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().Text(), R"(lsp: initialize: lsp: reading the header: malformed MIME header line: "garbage")");

  // Output that is no header at all stops the server at once, whatever it
  // goes on writing.
  auto t1 = std::chrono::steady_clock::now();
  // These bytes never contain a newline, so it is the limit on the length of one line that ends
  // the reading.
  auto zeros = StartServerCommand(Context::Background(), "/bin/cat", {"/dev/zero"}, "/tmp", "t");
  ASSERT_FALSE(zeros.has_value());
  EXPECT_EQ(zeros.error().Text(), "lsp: initialize: lsp: reading the header: line too long: over 8192 bytes");
  // Each line is short and well formed but the blank line that ends a header never comes, so here
  // the limit on the number of lines applies.
  auto junk = StartServerCommand(Context::Background(), "/usr/bin/yes", {"X-Junk: 1"}, "/tmp", "t");
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().Text(), "lsp: initialize: lsp: reading the header: more than 32 header lines");
  // Two seconds is also StopGrace, so waiting out the grace period for even one of the two servers
  // would fail this check.
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 2s);
}

// A running server that breaks the protocol is stopped, and says why.
TEST(Server, AServerThatBreaksTheProtocolIsStopped) {
  auto node = LookPath("node");
  ASSERT_TRUE(node.has_value());
  std::string stub = std::string(VELTO_SOURCE_ROOT) + "/tests/lsp-stub/server.js";
  struct {
    std::string mode, failure;
  } cases[] = {
      {"endless", "lsp: reading the header: line too long: over 8192 bytes"},
      {"deep", "jsonrpc: unreadable message: nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::mutex mu;
    std::condition_variable cv;
    std::optional<ExitStatus> seen;
    auto s = StartServerCommand(Context::Background(), *node, {stub, c.mode}, "/tmp", "t", [&](Client& cl) {
      cl.OnDiagnostics = [](const std::string&, std::vector<Diagnostic>) {};
    });
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    (*s)->SetOnExit([&](ExitStatus e) {
      std::lock_guard lock(mu);
      seen = e;
      cv.notify_all();
    });
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.has_value(); }));
      EXPECT_EQ(seen->signal, SIGKILL);
    }
    auto f = (*s)->Failure();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->Text(), c.failure);
    EXPECT_TRUE(Is(*f, ErrUnreadableOutput));
  }
}

TEST(Server, StopKillsAServerThatIgnoresShutdown) {
  auto node = LookPath("node");
  ASSERT_TRUE(node.has_value());
  std::string stub = std::string(VELTO_SOURCE_ROOT) + "/tests/lsp-stub/server.js";
  auto s = StartServerCommand(Context::Background(), *node, {stub, "stubborn"}, "/tmp", "t");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto t0 = std::chrono::steady_clock::now();
  auto st = (*s)->Stop(Context::Background());
  ASSERT_FALSE(st.has_value());
  // The context passed to Stop has no deadline, so the one reported comes from the client's own
  // limit on the shutdown.
  EXPECT_EQ(st.error().Text(), "context deadline exceeded");
  // The bound has to cover that limit plus the 2 seconds of StopGrace.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  // The exit status is recorded during a stop as well; stopping_ only holds back the hook.
  auto exit = (*s)->Exited();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->signal, SIGKILL);
}

// Splits at each newline and keeps the empty piece after a final one: "a\n" gives "a" and "", and
// empty text gives one empty line. The test relies on this to find the index of the last line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

TEST(RealServer, DiagnosticsHoverDefinitionReferencesCompletion) {
  auto path = FindServer(tsServer());
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::vector<Diagnostic>> diags;
  // The hook goes in before the client reads anything.
  auto s = StartServerCommand(Context::Background(), *path, {"--stdio"}, kFixture, "Velto JS", [&](Client& cl) {
    cl.OnDiagnostics = [&](const std::string& p, std::vector<Diagnostic> d) {
      std::lock_guard lock(mu);
      diags[p] = std::move(d);
      cv.notify_all();
    };
  });
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  Server& srv = **s;
  Client& c = srv.Client();
  auto file = [&](const std::string& n) { return kFixture + "/" + n; };
  auto text = [&](const std::string& n) {
    std::ifstream in(file(n));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (auto n : {"broken.js", "main.js", "shapes.js"}) ASSERT_TRUE(c.DidOpen(file(n), text(n)).has_value());

  {
    std::unique_lock lock(mu);
    std::string broken = CanonicalPath(file("broken.js"));
    // An empty list does not count, as a server may publish one before it has found the error. The
    // contains check comes first so that diags[broken] does not create an entry.
    bool arrived = cv.wait_for(lock, 90s, [&] { return diags.contains(broken) && !diags[broken].empty(); });
    std::string seen;
    for (auto& [p, l] : diags) seen += p + " (" + std::to_string(l.size()) + ") ";
    ASSERT_TRUE(arrived) << "diagnostics seen for: " << seen;
    const Diagnostic& d = diags[broken][0];
    EXPECT_EQ(d.Severity, 1);
    // Lines are counted from zero, so this is the third line of the file.
    EXPECT_EQ(d.Range.Start.Line, 2);
    EXPECT_NE(d.Message.find("toUpperCase"), std::string::npos) << d.Message;
  }

  auto mainLines = lines(text("main.js"));
  const std::string& useLine = mainLines[3];  // const total = area(unit.radius) + area(obj.alpha);
  // find counts bytes, which equals the character column only because the text before "area" is
  // ASCII; here it is 14.
  int areaCol = static_cast<int>(useLine.find("area"));

  // The server's first answers may take a while; allow it a few tries.
  Result<std::string> hover = Fail(NewError("not asked"));
  // Both an error and an empty answer lead to another try, five at most.
  for (int i = 0; i < 5 && (!hover || hover->empty()); ++i) {
    hover = c.Hover(Context::Background(), {file("main.js"), 3, CharCol(areaCol), useLine});
  }
  ASSERT_TRUE(hover.has_value()) << hover.error().Text();
  EXPECT_NE(hover->find("area(r: number): number"), std::string::npos) << *hover;

  auto def = c.Definition(Context::Background(), {file("main.js"), 3, CharCol(areaCol), useLine});
  ASSERT_TRUE(def.has_value()) << def.error().Text();
  ASSERT_EQ(def->size(), 1u);
  EXPECT_EQ(URIToPath((*def)[0].URI), CanonicalPath(file("shapes.js")));
  EXPECT_EQ((*def)[0].Range.Start.Line, 5);

  // After two emoji (two UTF-16 units each) the column still names unit.
  const std::string& emojiLine = mainLines[4];  // const pair = ['😀😀', area, unit];
  std::u32string runes;
  // The line is decoded so that find counts characters. For the line quoted above, "unit" is at
  // character 26, UTF-16 unit 28 and byte 32, so mixing up the units would ask about another
  // place.
  for (std::string_view v = emojiLine; !v.empty();) {
    auto d = utf8::DecodeRune(v);
    runes += d.rune;
    v.remove_prefix(static_cast<std::size_t>(d.size));
  }
  int unitCol = static_cast<int>(runes.find(U"unit"));
  auto unitDef = c.Definition(Context::Background(), {file("main.js"), 4, CharCol(unitCol), emojiLine});
  ASSERT_TRUE(unitDef.has_value()) << unitDef.error().Text();
  ASSERT_EQ(unitDef->size(), 1u);
  EXPECT_EQ((*unitDef)[0].Range.Start.Line, 9);  // export const unit

  // Column 13 is the "u" of unit, after "export const ".
  auto refs = c.References(Context::Background(), {file("shapes.js"), 9, CharCol(13), "export const unit = { name: 'unit', radius: 1 };"}, true);
  ASSERT_TRUE(refs.has_value()) << refs.error().Text();
  // The declaration, the import, unit.radius and the use after the emoji.
  EXPECT_EQ(refs->size(), 4u);
  bool sawEmojiLine = false;
  for (auto& l : *refs) {
    if (URIToPath(l.URI) == CanonicalPath(file("main.js")) && l.Range.Start.Line == 4) {
      sawEmojiLine = true;
      // The server reports UTF-16 units, so its 28 must come back as character 26.
      EXPECT_EQ(UTF16ToRune(emojiLine, l.Range.Start.Character), CharCol(unitCol));
    }
  }
  EXPECT_TRUE(sawEmojiLine);

  // Completion after "obj." on a new line lists the object's members.
  std::string edited = text("main.js") + "obj.";
  ASSERT_TRUE(c.DidChange(file("main.js"), edited).has_value());
  // main.js has to end with a newline, so that "obj." stands alone on the last line and column 4
  // is just after the dot.
  int last = static_cast<int>(lines(edited).size()) - 1;
  auto items = c.Complete(Context::Background(), {file("main.js"), last, CharCol(4), "obj."});
  ASSERT_TRUE(items.has_value()) << items.error().Text();
  std::set<std::string> labels;
  for (auto& i : *items) labels.insert(i.Label);
  EXPECT_TRUE(labels.contains("alpha") && labels.contains("beta") && labels.contains("gamma")) << items->size();

  auto syms = c.DocumentSymbols(Context::Background(), file("shapes.js"));
  ASSERT_TRUE(syms.has_value()) << syms.error().Text();
  ASSERT_FALSE(syms->empty());
  EXPECT_EQ((*syms)[0].Name, "area");
  auto ws = c.WorkspaceSymbols(Context::Background(), "area");
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();

  auto st = srv.Stop(Context::Background());
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  // Stop closes the client but does not destroy it, so c is still valid and the call must fail as
  // closed instead of waiting.
  auto after = c.Hover(Context::Background(), {file("main.js"), 3, CharCol(areaCol), useLine});
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(Is(after.error(), jsonrpc::ErrClosed)) << after.error().Text();
}

// Stop is not called before the kill, so stopping_ is still false and readLoop hands the exit
// status to the hook.
TEST(RealServer, AServerThatExitsIsNoticed) {
  auto path = FindServer(tsServer());
  ASSERT_TRUE(path.has_value());
  auto s = StartServerCommand(Context::Background(), *path, {"--stdio"}, kFixture, "Velto JS");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ExitStatus> seen;
  (*s)->SetOnExit([&](ExitStatus e) {
    std::lock_guard lock(mu);
    seen = e;
    cv.notify_all();
  });
  // Kill the whole server (the language server starts tsserver children).
  ASSERT_EQ(::kill((*s)->Pid(), SIGKILL), 0);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.has_value(); }));
    EXPECT_EQ(seen->String(), "signal: killed");
  }
  auto r = (*s)->Client().Hover(Context::Background(), {kFixture + "/main.js", 0, CharCol(0), ""});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), jsonrpc::ErrClosed)) << r.error().Text();
}

}  // namespace
}  // namespace velto::lsp
