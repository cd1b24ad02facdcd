#include "core/lsp/client.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/tempdir.h"
#include "core/jsonrpc/testpeer.h"

namespace velto::lsp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// server is a scripted peer that reads and writes Content-Length frames.
struct server {
  jsonrpc::testing::Peer peer;

  // Returns the next message, blocking until a whole frame is there. Bytes past the frame stay in
  // peer.buf for the next call, so several messages that arrive together are handed out one by
  // one. A closed or failed socket gives a null json instead of an error, which then fails the
  // caller's expectations.
  json read() {
    std::string& b = peer.buf;
    std::size_t len = 0, start = std::string::npos;
    for (;;) {
      if (start == std::string::npos) {
        auto end = b.find("\r\n\r\n");
        if (end != std::string::npos) {
          // The second argument of substr is a count, so the piece may run past the header; stoul
          // skips the space and stops at the carriage return. This relies on Content-Length being
          // the first header line.
          len = std::stoul(b.substr(b.find(':') + 1, end));
          start = end + 4;
        }
      }
      // For "Content-Length: 2" the header ends at 17, the body starts at 21, and the frame is
      // complete once 23 bytes are buffered.
      if (start != std::string::npos && b.size() >= start + len) {
        std::string body = b.substr(start, len);
        b.erase(0, start + len);
        return json::parse(body);
      }
      char tmp[65536];
      ssize_t n = ::read(peer.fd, tmp, sizeof tmp);
      if (n <= 0) return json();
      b.append(tmp, static_cast<std::size_t>(n));
    }
  }
  void write(const json& m) {
    std::string body = m.dump();
    peer.Write("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
};

// Holds one client and its scripted server. The reader thread keeps a pointer to the fixture and
// uses the client, so the fixture must stay where it was built until the thread has ended.
struct fixture {
  server srv;
  std::unique_ptr<Client> client;
  std::jthread reader;
  fixture() {
    client = std::make_unique<Client>(jsonrpc::testing::SocketStream(srv.peer), "/tmp", "Velto JS");
  }
  // Kept apart from the constructor so that a test can set callbacks on the client before the loop
  // runs. The status of Run is dropped here; the test that needs it builds its own client.
  void start() {
    reader = std::jthread([this] { (void)client->Run(); });
  }
  // initialize answers the handshake with the given capabilities.
  void initialize(json caps = json::object()) {
    // Initialize waits for the server's answer, so the server's half runs on its own thread. The
    // jthread joins when this function returns, by which time "initialized" has been read and the
    // next read belongs to the test.
    std::jthread peer([&] {
      json init = srv.read();
      EXPECT_EQ(init["method"], "initialize");
      EXPECT_EQ(init["params"]["clientInfo"]["name"], "Velto JS");
      EXPECT_TRUE(init["params"]["processId"].is_null());
      EXPECT_EQ(init["params"]["capabilities"]["textDocument"]["synchronization"]["didSave"], true);
      // The answer must carry the id of the request, which is how the client matches the two.
      srv.write({{"jsonrpc", "2.0"}, {"id", init["id"]}, {"result", {{"capabilities", caps}}}});
      EXPECT_EQ(srv.read()["method"], "initialized");
    });
    auto st = client->Initialize(Context::Background());
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  ~fixture() {
    // Close has to come before the join, since it is what makes Run return. Leaving the join to
    // the jthread's own destructor would wait on a loop that nobody had told to stop. The reader
    // is not joinable in a test that never called start.
    client->Close();
    if (reader.joinable()) reader.join();
  }
};

// Only the loop runs here and no handshake is made, so the request must fail by itself without an
// answer from the server. The error is checked by identity, for callers that branch on it, and by
// its text.
TEST(Client, RequestsBeforeTheHandshakeAreNotReady) {
  fixture f;
  f.start();
  auto r = f.client->Hover(Context::Background(), {"/tmp/a.js", 0, CharCol(0), ""});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrNotReady));
  EXPECT_EQ(r.error().Text(), "lsp: the server is not ready yet");
}

// Follows one document through its life with whole-text synchronization, as the server announced
// no capabilities. Versions go 1 at open, 2 to 4 with the changes, and start again at 1 when the
// document is reopened after a close.
TEST(Client, DocumentVersionsAndParameters) {
  fixture f;
  f.start();
  f.initialize();
  EXPECT_FALSE(f.client->Incremental());
  std::string uri = PathToURI("/tmp/v.js");
  ASSERT_TRUE(f.client->DidOpen("/tmp/v.js", "one").has_value());
  json open = f.srv.read();
  EXPECT_EQ(open["method"], "textDocument/didOpen");
  EXPECT_EQ(open["params"]["textDocument"],
            (json{{"uri", uri}, {"languageId", "javascript"}, {"version", 1}, {"text", "one"}}));
  for (int v = 2; v <= 4; ++v) {
    ASSERT_TRUE(f.client->DidChange("/tmp/v.js", "text " + std::to_string(v)).has_value());
    // Each change is read before the next is made. Whole-text changes left waiting replace one
    // another, and then the versions in between would never be seen.
    json ch = f.srv.read();
    EXPECT_EQ(ch["params"]["textDocument"]["version"], v);
    EXPECT_EQ(ch["params"]["contentChanges"], json::array({{{"text", "text " + std::to_string(v)}}}));
  }
  // An empty text means the text is left out: the params hold the document alone. With "a<b" the
  // same call adds a text member, unescaped.
  ASSERT_TRUE(f.client->DidSave("/tmp/v.js", "").has_value());
  json save = f.srv.read();
  EXPECT_EQ(save["params"], (json{{"textDocument", {{"uri", uri}}}}));
  ASSERT_TRUE(f.client->DidSave("/tmp/v.js", "a<b").has_value());
  EXPECT_EQ(f.srv.read()["params"]["text"], "a<b");
  ASSERT_TRUE(f.client->DidClose("/tmp/v.js").has_value());
  EXPECT_EQ(f.srv.read()["method"], "textDocument/didClose");
  ASSERT_TRUE(f.client->DidOpen("/tmp/v.js", "again").has_value());
  EXPECT_EQ(f.srv.read()["params"]["textDocument"]["version"], 1);
  // A document that was never opened can still be changed; its count starts with that change, so
  // the version is 1 and not 2.
  ASSERT_TRUE(f.client->DidChange("/tmp/never.js", "x").has_value());
  EXPECT_EQ(f.srv.read()["params"]["textDocument"]["version"], 1);
  ASSERT_TRUE(f.client->FileCreated("/tmp/new.js").has_value());
  // The inner braces build an array with one object. Type 1 is the protocol's code for a created
  // file.
  EXPECT_EQ(f.srv.read()["params"], (json{{"changes", {{{"uri", PathToURI("/tmp/new.js")}, {"type", 1}}}}}));
}

// The server knows a document by the name it was opened under: a link that
// points elsewhere later does not move its changes, saves or close to
// another document; opening it again takes the new name.
TEST(Client, ADocumentKeepsTheNameItWasOpenedUnder) {
  TempDir dir;
  std::filesystem::create_directories(dir.Join("a"));
  std::filesystem::create_directories(dir.Join("b"));
  // The link leads to directory a first. The file f.js itself is never created, so the name must
  // be resolved through the directories even when the file is absent.
  std::filesystem::create_directory_symlink(dir.Join("a"), dir.Join("link"));
  const std::string file = dir.Join("link/f.js");
  const std::string first = PathToURI(dir.Join("a/f.js"));
  fixture f;
  f.start();
  // Here the synchronization kind is a bare number; another test passes it as an object with a
  // change member, and the client takes both forms.
  f.initialize({{"textDocumentSync", 2}});
  ASSERT_TRUE(f.client->DidOpen(file, "one").has_value());
  EXPECT_EQ(f.srv.read()["params"]["textDocument"]["uri"], first);
  std::filesystem::remove(dir.Join("link"));
  std::filesystem::create_directory_symlink(dir.Join("b"), dir.Join("link"));
  // Guards the test itself: if the path still gave the first URI after the link was moved, the
  // checks below would pass without proving anything.
  ASSERT_NE(PathToURI(file), first);
  ASSERT_TRUE(f.client->DidChangeRange(file, {{0, UTF16Col(0)}, {0, UTF16Col(1)}}, "x").has_value());
  EXPECT_EQ(f.srv.read()["params"]["textDocument"]["uri"], first);
  ASSERT_TRUE(f.client->DidChange(file, "two").has_value());
  EXPECT_EQ(f.srv.read()["params"]["textDocument"]["uri"], first);
  ASSERT_TRUE(f.client->DidSave(file, "").has_value());
  EXPECT_EQ(f.srv.read()["params"], (json{{"textDocument", {{"uri", first}}}}));
  ASSERT_TRUE(f.client->DidClose(file).has_value());
  json close = f.srv.read();
  EXPECT_EQ(close["method"], "textDocument/didClose");
  EXPECT_EQ(close["params"], (json{{"textDocument", {{"uri", first}}}}));
  // The close ended the hold of the old name, so this open resolves the link afresh and arrives at
  // directory b.
  ASSERT_TRUE(f.client->DidOpen(file, "three").has_value());
  EXPECT_EQ(f.srv.read()["params"]["textDocument"]["uri"], PathToURI(dir.Join("b/f.js")));
}

// The server reads nothing until all the calls have returned, so everything after the first
// message has to wait in the client's queue. What is read afterwards shows how waiting changes are
// merged: whole texts replace each other, ranged changes are collected.
TEST(Client, AServerThatStopsReadingDoesNotBlockAndOnlyTheNewestTextIsSent) {
  fixture f;
  f.start();
  f.initialize({{"textDocumentSync", {{"change", 2}}}});
  EXPECT_TRUE(f.client->Incremental());
  // Far more than the socket holds: the writer blocks on it while the
  // caller goes on.
  std::string big(2 << 20, 'a');
  // Ten seconds is a generous limit for a slow machine. The point is that the calls return at all
  // while nobody reads.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(f.client->DidOpen("/tmp/big.js", big).has_value());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(f.client->DidChange("/tmp/big.js", big + std::to_string(i)).has_value());
  ASSERT_TRUE(f.client->DidChangeRange("/tmp/other.js", Range{{1, UTF16Col(0)}, {2, UTF16Col(0)}}, "x\n").has_value());
  ASSERT_TRUE(f.client->DidChangeRange("/tmp/other.js", Range{{3, UTF16Col(0)}, {3, UTF16Col(0)}}, "y\n").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  json open = f.srv.read();
  EXPECT_EQ(open["method"], "textDocument/didOpen");
  json change = f.srv.read();
  // The open is version 1 and the five changes are 2 to 6. Only the last is sent, with the text
  // ending in "4", yet the versions that were passed over still count.
  EXPECT_EQ(change["params"]["textDocument"]["version"], 6);
  EXPECT_EQ(change["params"]["contentChanges"][0]["text"], big + "4");
  // Ranged changes for one document travel together, in order.
  json ranged = f.srv.read();
  // Two ranged changes to a document that was not opened take versions 1 and 2; the joined message
  // carries the later one.
  EXPECT_EQ(ranged["params"]["textDocument"]["version"], 2);
  ASSERT_EQ(ranged["params"]["contentChanges"].size(), 2u);
  EXPECT_EQ(ranged["params"]["contentChanges"][0]["range"]["start"]["line"], 1);
  EXPECT_EQ(ranged["params"]["contentChanges"][1]["text"], "y\n");
}

// Checks order and columns together. The change must reach the server before the completion
// request, or the server would answer for an old text. Column 2 counts characters and points at
// "y"; in UTF-16 the "x" takes one unit and the emoji two, so the server must see 3.
TEST(Client, RequestsFollowQueuedChangesAndConvertColumns) {
  fixture f;
  f.start();
  f.initialize();
  ASSERT_TRUE(f.client->DidChange("/tmp/c.js", "x\xF0\x9F\x98\x80y").has_value());
  std::jthread peer([&] {
    EXPECT_EQ(f.srv.read()["method"], "textDocument/didChange");
    json req = f.srv.read();
    EXPECT_EQ(req["method"], "textDocument/completion");
    EXPECT_EQ(req["params"]["position"], (json{{"line", 0}, {"character", 3}}));
    f.srv.write({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"items", {{{"label", "alpha"}}}}}}});
  });
  // The query carries the text of its line, which the client needs to convert the column. The call
  // blocks until the thread above has answered.
  auto r = f.client->Complete(Context::Background(), {"/tmp/c.js", 0, CharCol(2), "x\xF0\x9F\x98\x80y"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Label, "alpha");
}

// Each navigation request names its method and place (the column in UTF-16
// units), and its answer comes back decoded or as the request's own error.
TEST(Client, NavigationRequestsAndTheirAnswers) {
  fixture f;
  f.start();
  f.initialize();
  const std::string line = "\xF0\x9F\x98\x80 go";  // an emoji, then the word at column 2
  const std::string uri = PathToURI("/tmp/n.js");
  const json place = {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 4}, {"character", 3}}}};
  json refs = place;
  refs["context"] = {{"includeDeclaration", true}};
  const json one = json::parse(R"({"uri":"file:///tmp/t.js","range":{"start":{"line":8,"character":13},"end":{"line":8,"character":19}}})");
  struct {
    std::string method;
    json params, answer;
    std::size_t count;  // how many entries the answer decodes to
    std::function<Result<std::size_t>()> ask;
    std::string error = {};  // the start of the expected error, or empty
  } cases[] = {
      {"textDocument/typeDefinition", place, json::array({one}), 1,
       [&]() -> Result<std::size_t> {
         auto r = f.client->TypeDefinition(Context::Background(), {"/tmp/n.js", 4, CharCol(2), line});
         if (!r) return Fail(r.error());
         EXPECT_EQ((*r)[0].Range.Start, (Position{8, UTF16Col(13)}));
         return r->size();
       }},
      {"textDocument/implementation", place, json::array({one, one, one}), 3,
       [&]() -> Result<std::size_t> {
         auto r = f.client->Implementation(Context::Background(), {"/tmp/n.js", 4, CharCol(2), line});
         if (!r) return Fail(r.error());
         return r->size();
       }},
      {"textDocument/definition", place, one, 1,
       [&]() -> Result<std::size_t> {
         auto r = f.client->Definition(Context::Background(), {"/tmp/n.js", 4, CharCol(2), line});
         if (!r) return Fail(r.error());
         return r->size();
       }},
      {"textDocument/references", refs, json(), 0,
       [&]() -> Result<std::size_t> {
         auto r = f.client->References(Context::Background(), {"/tmp/n.js", 4, CharCol(2), line}, true);
         if (!r) return Fail(r.error());
         return r->size();
       }},
      {"textDocument/implementation", place, json::parse(R"([{"uri":5}])"), 0,
       [&]() -> Result<std::size_t> {
         auto r = f.client->Implementation(Context::Background(), {"/tmp/n.js", 4, CharCol(2), line});
         if (!r) return Fail(r.error());
         return r->size();
       },
       "lsp: unreadable definition result: "},
      {"textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}},
       json::parse(R"([{"name":"C","kind":5,"range":{},"selectionRange":{"start":{"line":1,"character":2}},
                       "children":[{"name":"m","kind":6,"selectionRange":{"start":{"line":2,"character":4}}}]}])"), 2,
       [&]() -> Result<std::size_t> {
         auto r = f.client->DocumentSymbols(Context::Background(), "/tmp/n.js");
         if (!r) return Fail(r.error());
         EXPECT_EQ((*r)[1].Loc.URI, uri);  // nested symbols lie in the requested file
         EXPECT_EQ((*r)[1].Container, "C");
         return r->size();
       }},
      {"workspace/symbol", {{"query", "Disc"}},
       json::parse(R"([{"name":"Disc","kind":5,"location":{"uri":"file:///tmp/f.js"}}])"), 1,
       [&]() -> Result<std::size_t> {
         auto r = f.client->WorkspaceSymbols(Context::Background(), "Disc");
         if (!r) return Fail(r.error());
         return r->size();
       }},
      {"workspace/symbol", {{"query", "x"}}, json::parse(R"({"name":"x"})"), 0,
       [&]() -> Result<std::size_t> {
         auto r = f.client->WorkspaceSymbols(Context::Background(), "x");
         if (!r) return Fail(r.error());
         return r->size();
       },
       "lsp: unreadable workspace symbols: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params.dump());
    std::jthread peer([&] {
      json req = f.srv.read();
      EXPECT_EQ(req["method"], c.method);
      EXPECT_EQ(req["params"], c.params);
      f.srv.write({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", c.answer}});
    });
    auto r = c.ask();
    peer.join();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, c.count);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().Text().starts_with(c.error)) << r.error().Text();
      EXPECT_TRUE(Is(r.error(), ErrUnreadableAnswer)) << r.error().Text();  // which the editor says plainly
    }
  }
}

TEST(Client, AnswersTheServersRequestsAndPassesDiagnostics) {
  fixture f;
  std::mutex mu;
  std::vector<std::pair<std::string, std::vector<Diagnostic>>> got;
  f.client->OnDiagnostics = [&](const std::string& p, std::vector<Diagnostic> d) {
    std::lock_guard lock(mu);
    got.emplace_back(p, std::move(d));
  };
  f.start();
  f.srv.write({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "workspace/configuration"},
               {"params", {{"items", {{{"section", "a"}}, {{"section", "b"}}, {{"section", "c"}}}}}}});
  EXPECT_EQ(f.srv.read(), (json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {json::object(), json::object(), json::object()}}}));
  // However many items a server asks for, the answer is bounded.
  f.srv.write({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "workspace/configuration"},
               {"params", {{"items", std::vector<json>(5000, json::object())}}}});
  EXPECT_EQ(f.srv.read()["result"].size(), MaxConfigurationItems);
  f.srv.write({{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "window/workDoneProgress/create"}, {"params", json::object()}});
  EXPECT_EQ(f.srv.read(), (json{{"jsonrpc", "2.0"}, {"id", "p"}, {"result", nullptr}}));
  // An edit the server asks for is refused, and said so, where nobody takes edits.
  f.srv.write({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "workspace/applyEdit"},
               {"params", {{"edit", {{"changes", json::object()}}}}}});
  EXPECT_EQ(f.srv.read()["result"], (json{{"applied", false}, {"failureReason", "the editor takes no edits now"}}));
  f.srv.write({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "window/unknown"}});
  EXPECT_EQ(f.srv.read()["error"], (json{{"code", -32601}, {"message", "window/unknown"}}));
  f.srv.write(json::parse(R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{
      "uri":"file:///tmp/d%20x.js","diagnostics":[{"message":"bad","severity":1,
      "range":{"start":{"line":2,"character":0},"end":{"line":2,"character":3}}}]}})"));
  // A malformed notification is dropped; the connection goes on.
  f.srv.write({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", {{"uri", 5}}}});
  f.srv.write({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "client/registerCapability"}});
  EXPECT_EQ(f.srv.read()["id"], 3);
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "/tmp/d x.js");
  ASSERT_EQ(got[0].second.size(), 1u);
  EXPECT_EQ(got[0].second[0].Range.Start.Line, 2);
  EXPECT_EQ(got[0].second[0].Message, "bad");
}

// The server's work-done progress is followed from the token's creation
// (answered) to its end; reports, other kinds and malformed ones pass by.
TEST(Client, FollowsTheServersProgress) {
  fixture f;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  f.client->OnProgress = [&](const std::string& token, bool busy) {
    std::lock_guard lock(mu);
    got.push_back(token + (busy ? " busy" : " done"));
    cv.notify_all();
  };
  f.start();
  auto progress = [](json token, json value) {
    return json{{"jsonrpc", "2.0"}, {"method", "$/progress"}, {"params", {{"token", token}, {"value", value}}}};
  };
  f.srv.write({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "window/workDoneProgress/create"}, {"params", {{"token", "a"}}}});
  EXPECT_EQ(f.srv.read(), (json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", nullptr}}));
  f.srv.write(progress("a", {{"kind", "begin"}, {"title", "Loading"}}));
  f.srv.write(progress("a", {{"kind", "report"}, {"message", "half"}}));
  f.srv.write(progress(7, {{"kind", "begin"}}));
  f.srv.write(progress(7, "not an object"));
  f.srv.write({{"jsonrpc", "2.0"}, {"method", "$/progress"}, {"params", {{"value", {{"kind", "end"}}}}}});
  f.srv.write(progress(7, {{"kind", "end"}}));
  f.srv.write(progress("a", {{"kind", "end"}}));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() >= 5; }));
  EXPECT_EQ(got, (std::vector<std::string>{"\"a\" busy", "\"a\" busy", "7 busy", "7 done", "\"a\" done"}));
}

// The server's edits go to OnApplyEdit, which answers when it likes.
TEST(Client, TheServersEditsAreHandedOnAndAnswered) {
  fixture f;
  std::mutex mu;
  std::vector<WorkspaceEdit> got;
  f.client->OnApplyEdit = [&](WorkspaceEdit e, Client::ApplyReply reply) {
    bool ok = !e.Documents.empty();
    {
      std::lock_guard lock(mu);
      got.push_back(std::move(e));
    }
    reply(ok, ok ? "" : "nothing to do");
  };
  f.start();
  f.srv.write(json::parse(R"({"jsonrpc":"2.0","id":"e1","method":"workspace/applyEdit","params":{"label":"fix",
    "edit":{"documentChanges":[{"textDocument":{"uri":"file:///tmp/a.js","version":3},
      "edits":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"x"}]},
      {"kind":"rename","oldUri":"file:///tmp/a.js","newUri":"file:///tmp/b.js","options":{"overwrite":true}}]}}})"));
  EXPECT_EQ(f.srv.read(), (json{{"jsonrpc", "2.0"}, {"id", "e1"}, {"result", {{"applied", true}}}}));
  f.srv.write(json::parse(R"({"jsonrpc":"2.0","id":"e2","method":"workspace/applyEdit","params":{"edit":{}}})"));
  EXPECT_EQ(f.srv.read()["result"], (json{{"applied", false}, {"failureReason", "nothing to do"}}));
  // One that cannot be read is refused before the hook.
  f.srv.write(json::parse(R"({"jsonrpc":"2.0","id":"e3","method":"workspace/applyEdit","params":{"edit":{"changes":5}}})"));
  EXPECT_EQ(f.srv.read()["result"]["applied"], false);
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].Documents.size(), 1u);
  EXPECT_EQ(got[0].Documents[0].Version, 3);
  EXPECT_EQ(got[0].Documents[0].Edits[0].NewText, "x");
  ASSERT_EQ(got[0].FileOperations.size(), 1u);
  EXPECT_EQ(got[0].FileOperations[0].Describe(), "rename /tmp/a.js to /tmp/b.js");
  EXPECT_EQ(got[0].FileOperations[0].At, 1u);  // after the text edit, in the server's order
  EXPECT_TRUE(got[0].FileOperations[0].Overwrite);
  EXPECT_FALSE(got[0].FileOperations[0].IgnoreIfExists);
}

TEST(Client, AnUnansweredRequestGivesUpAfterItsLimit) {
  fixture f;
  f.start();
  f.initialize();
  // Nobody reads or answers the request, so only the deadline can end the call. The error is the
  // context's own text, with no prefix added.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 200ms);
  auto r = f.client->Definition(ctx, {"/tmp/a.js", 0, CharCol(0), ""});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
}

}  // namespace
}  // namespace velto::lsp

namespace velto::lsp {
namespace {

// A request returns at once; its answer comes to its callback. A cancelled
// request is cancelled at the server and its callback never runs.
TEST(Client, RequestsAnswerThroughCallbacksAndCancelTellsTheServer) {
  fixture f;
  f.start();
  f.initialize();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  // Runs on the thread that delivers answers, hence the lock and the wake-up for the test waiting
  // below.
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    got.push_back(std::move(what));
    cv.notify_all();
  };
  // Records "first" whatever the result is, even an error, so any run of the cancelled callback
  // would show up in got.
  Ticket first = f.client->Hover({"/tmp/a.js", 0, CharCol(0), ""}, [&](Result<std::string>) { note("first"); });
  Ticket second = f.client->Hover({"/tmp/a.js", 1, CharCol(0), ""}, [&](Result<std::string> r) {
    note(r ? *r : r.error().Text());
  });
  EXPECT_NE(first, second);
  // Both requests are taken off the wire before the cancel. That gives the test their ids and
  // makes the cancel notification the next message to read.
  json one = f.srv.read();
  json two = f.srv.read();
  EXPECT_EQ(one["method"], "textDocument/hover");
  f.client->Cancel(first);
  json cancel = f.srv.read();
  EXPECT_EQ(cancel["method"], "$/cancelRequest");
  EXPECT_EQ(cancel["params"]["id"], one["id"]);
  // The server answers both anyway: only the one still asked for arrives.
  f.srv.write({{"jsonrpc", "2.0"}, {"id", one["id"]}, {"result", {{"contents", {{"kind", "plaintext"}, {"value", "late"}}}}}});
  f.srv.write({{"jsonrpc", "2.0"}, {"id", two["id"]}, {"result", {{"contents", {{"kind", "plaintext"}, {"value", "second"}}}}}});
  std::unique_lock lock(mu);
  // The late answer was sent ahead of the second one. If it were wrongly delivered, it would be
  // recorded first and the comparison below would fail.
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::string>{"second"}));
}

// What waits for a server that does not read is bounded in bytes: past the
// bound the connection is ended, and Run says why.
TEST(Client, AServerThatDoesNotReadIsCutOffPastTheBound) {
  server srv;
  // The last argument sets the bound, here 4 MiB. The fixture is not used, since this test needs
  // that argument and the status of Run.
  auto client = std::make_unique<Client>(jsonrpc::testing::SocketStream(srv.peer), "/tmp", "", 4 << 20);
  Status run;
  std::jthread reader([&] { run = client->Run(); });
  std::string text(1 << 20, 'a');
  Status st;
  // Every document has its own name, so no text replaces another and the queue grows by about 1
  // MiB a round. The default status counts as success; the loop stops at the first failure, and 64
  // rounds are far more than the bound and the socket can take.
  for (int i = 0; i < 64 && st; ++i) st = client->DidOpen("/tmp/f" + std::to_string(i) + ".js", text);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), jsonrpc::ErrNotReading)) << st.error().Text();
  // Run must end by itself here, before Close is called. The join also has to come before run is
  // read, because the other thread writes it.
  reader.join();
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(Is(run.error(), jsonrpc::ErrNotReading)) << run.error().Text();
  client->Close();
}

}  // namespace
}  // namespace velto::lsp
