#include "core/app/language.h"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/tempdir.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;

const std::string kFixture = VELTO_LSP_FIXTURE;

profile::Server tsServer() {
  return {"typescript-language-server", {"--stdio"}, "npm install -g typescript-language-server typescript",
          {VELTO_NODE_BIN}};
}

// waitFor polls cond for up to limit, waking on the service's updates.
struct waiter {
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

TEST(Language, OffUntilStartedAndEveryRequestIsRefused) {
  Language l(tsServer(), "Velto JS");
  EXPECT_EQ(l.Status(), "LSP: off");
  EXPECT_FALSE(l.Ready());
  auto r = l.Definition(Context::Background(), "/tmp/a.js", 0, 0, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "lsp: the server is not ready yet");
  l.DidOpen("/tmp/a.js", "x");
  EXPECT_FALSE(l.Knows("/tmp/a.js"));
  l.Stop(Context::Background());  // stopping what never started does nothing
  EXPECT_EQ(l.Status(), "LSP: off");
}

TEST(Language, AMissingServerNamesItsInstallHint) {
  Language l({"velto-no-such-server", {"--stdio"}, "npm i velto-no-such-server", {}}, "Velto JS");
  l.Start(Context::Background(), "/tmp");
  EXPECT_EQ(l.Status(), "LSP: no velto-no-such-server \u2014 npm i velto-no-such-server");
  Language crash({"false", {}, "", {}}, "Velto JS");
  crash.Start(Context::Background(), "/tmp");
  EXPECT_EQ(crash.Status(), "LSP: lsp: initialize: jsonrpc: connection closed");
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
  l.receiveDiagnostics(dir.Path() + "/link/b.js", {diag(7, 2, "warn"), diag(3, 1, "first error"), diag(7, 1, "e2"), diag(1, 4, "hint")});
  l.receiveDiagnostics(dir.Path() + "/real/a.js", {diag(0, 0, "no severity")});
  auto first = l.FirstError(dir.Path() + "/real/b.js");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Message, "first error");
  EXPECT_EQ(l.Marks(dir.Path() + "/real/b.js"), (std::map<int, int>{{1, 1}, {3, 4}, {7, 4}}));
  EXPECT_EQ(l.Marks(dir.Path() + "/real/a.js"), (std::map<int, int>{{0, 4}}));
  auto all = l.AllDiagnostics();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].Diagnostic.Message, "no severity");  // a.js before b.js
  EXPECT_EQ(all[1].Diagnostic.Range.Start.Line, 1);
  EXPECT_EQ(all[2].Diagnostic.Range.Start.Line, 3);
  // Closing removes the file's problems, with no server attached too.
  l.DidClose(dir.Path() + "/link/b.js");
  EXPECT_EQ(l.AllDiagnostics().size(), 1u);
  EXPECT_FALSE(l.FirstError(dir.Path() + "/real/b.js").has_value());
  EXPECT_EQ(oneLine("a\nb\tc\x1b[2Jd"), "a b c [2Jd");
}

TEST(Language, AServerThatExitsIsNotLeftShowingReady) {
  Language l({"node", {std::string(VELTO_SOURCE_ROOT) + "/tests/lsp-stub/server.js", "exit"}, "", {}}, "Velto JS");
  waiter w;
  w.hook(l);
  l.Start(Context::Background(), "/tmp");
  EXPECT_EQ(l.Status(), "LSP: ready");
  ASSERT_TRUE(w.waitFor([&] { return l.Status() != "LSP: ready"; }, 20s));
  EXPECT_EQ(l.Status(), "LSP: the server stopped (exit status 3)");
  auto r = l.Hover(Context::Background(), "/tmp/a.js", 0, 0, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "jsonrpc: connection closed");
}

TEST(Language, TheRealServerReports) {
  Language l(tsServer(), "Velto JS");
  waiter w;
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
  auto r = l.Hover(Context::Background(), broken, 0, 0, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), lsp::ErrNotReady));
}

}  // namespace
}  // namespace velto::app
