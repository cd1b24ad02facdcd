#include "core/jsonrpc/conn.h"

#include <atomic>
#include <csignal>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/utf8.h"
#include "core/jsonrpc/testpeer.h"

namespace velto::jsonrpc {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::LineFramer;
using testing::Peer;

// fixture runs a connection over a socket pair with its reading loop on a
// thread of its own.
struct fixture {
  Peer peer;
  std::unique_ptr<Conn> conn;
  std::jthread reader;
  Status runResult;
  std::atomic<bool> ran{false};

  explicit fixture(NotificationFunc onNotify = nullptr, RequestFunc onRequest = nullptr) {
    conn = std::make_unique<Conn>(testing::SocketStream(peer), std::make_unique<LineFramer>(), std::move(onNotify),
                                  std::move(onRequest));
    reader = std::jthread([this] {
      runResult = conn->Run();
      ran = true;
    });
  }
  ~fixture() {
    conn->Close();
    if (reader.joinable()) reader.join();
  }
  void waitRun() {
    if (reader.joinable()) reader.join();
  }
};

Context timeout(std::chrono::milliseconds d) { return Context::WithTimeout(Context::Background(), d).first; }

TEST(Conn, CallsCarryIncreasingNumericIdsAndOmitEmptyKeys) {
  fixture f;
  std::jthread caller([&] {
    auto r1 = f.conn->Call(timeout(5s), "first", json{{"a", 1}});
    ASSERT_TRUE(r1.has_value()) << r1.error().Text();
    EXPECT_EQ(*r1, json({{"ok", true}}));
    auto r2 = f.conn->Call(timeout(5s), "second");
    ASSERT_TRUE(r2.has_value()) << r2.error().Text();
    EXPECT_TRUE(r2->is_null());
  });
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":1,"method":"first","params":{"a":1}})");
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":2,"method":"second"})");
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":2})");
  caller.join();
  ASSERT_TRUE(f.conn->Notify("note").has_value());
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","method":"note"})");
  ASSERT_TRUE(f.conn->Notify("html", json{{"t", "<a>&"}}).has_value());
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","method":"html","params":{"t":"\u003ca\u003e\u0026"}})");
}

// Node may write half a surrogate pair, and a server may pass on bytes of a
// file that is not UTF-8: the message is read with U+FFFD in their place and
// the connection goes on.
TEST(Conn, BadTextInAMessageDoesNotEndTheConnection) {
  std::mutex mu;
  std::vector<std::string> got;
  fixture f([&](const std::string&, const json& p) {
    std::lock_guard lock(mu);
    got.push_back(p.value("t", ""));
  });
  f.peer.WriteLine(R"({"jsonrpc":"2.0","method":"n","params":{"t":"a\ud800b"}})");
  f.peer.WriteLine("{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"t\":\"c\xff\"}}");
  std::jthread caller([&] {
    auto r = f.conn->Call(timeout(5s), "after");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, json("ok\xEF\xBF\xBD"));
  });
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":1,"method":"after"})");
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":1,"result":"ok\udfff"})");
  caller.join();
  std::lock_guard lock(mu);
  EXPECT_EQ(got, (std::vector<std::string>{"a\xEF\xBF\xBD" "b", "c\xEF\xBF\xBD"}));
  EXPECT_FALSE(f.conn->Closed());
}

TEST(Conn, PeerErrorsComeBackAsResponseErrors) {
  fixture f;
  std::jthread peer([&] {
    f.peer.ReadLine();
    f.peer.WriteLine(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"boom","data":{"x":1}}})");
  });
  auto r = f.conn->Call(timeout(5s), "m");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "jsonrpc: peer error -32000: boom");
  const ResponseError* re = AsResponseError(Wrap(r.error(), "outer"));
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Code, -32000);
  EXPECT_EQ(re->Data, R"({"x":1})");
}

TEST(Conn, RequestsAreAnsweredOnceWithTheirIdVerbatim) {
  std::mutex mu;
  std::vector<Request> kept;
  fixture f(nullptr, [&](const Request& r) {
    if (r.Method == "later") {
      std::lock_guard lock(mu);
      kept.push_back(r);
      return;
    }
    if (r.Method == "fail") {
      r.ReplyError(NewError("it broke"));
      return;
    }
    r.Reply(json());
    r.Reply(json("second"));
  });
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":"abc","method":"plain"})");
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":"abc","result":null})");
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":7,"method":"fail"})");
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"it broke"}})");
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":8,"method":"later","params":[1]})");
  // The handler kept the request; the loop goes on and a later reply from
  // another thread is written once.
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":9,"method":"plain"})");
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":9,"result":null})");
  std::lock_guard lock(mu);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Params(), json::array({1}));
  std::jthread([&] {
    kept[0].Reply(json{{"n", 1}});
    kept[0].ReplyError(NewError("too late"));
  }).join();
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":8,"result":{"n":1}})");
  // Nothing else was written: the next line is the answer to a new request.
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":10,"method":"plain"})");
  EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":10,"result":null})");
}

TEST(Conn, WithoutARequestHandlerRequestsGetMethodNotFound) {
  std::mutex mu;
  std::vector<std::string> notes;
  fixture f([&](const std::string& m, const json& p) {
    std::lock_guard lock(mu);
    notes.push_back(m + p.dump());
  });
  f.peer.WriteLine(R"({"jsonrpc":"2.0","method":"hello","params":{"a":2}})");
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":3,"method":"unknown/thing"})");
  EXPECT_EQ(f.peer.ReadLine(),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"unknown/thing"}})");
  std::lock_guard lock(mu);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], R"(hello{"a":2})");
}

TEST(Conn, StrayResponsesAreDroppedAndTheConnectionKeepsWorking) {
  fixture f;
  // A call whose reply carries a string id runs into its deadline.
  std::jthread peer([&] {
    EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":1,"method":"a"})");
    f.peer.WriteLine(R"({"jsonrpc":"2.0","id":"1","result":1})");
    f.peer.WriteLine(R"({"jsonrpc":"2.0","id":1.5,"result":1})");
    f.peer.WriteLine(R"({"jsonrpc":"2.0","id":99,"result":1})");
    f.peer.WriteLine(R"({"jsonrpc":"2.0","result":1})");
  });
  auto r = f.conn->Call(timeout(300ms), "a");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  peer.join();
  // The late answer to call 1 is dropped too, and call 2 works.
  f.peer.WriteLine(R"({"jsonrpc":"2.0","id":1,"result":"late"})");
  std::jthread peer2([&] {
    EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","id":2,"method":"b"})");
    f.peer.WriteLine(R"({"jsonrpc":"2.0","id":2,"result":"fine"})");
  });
  auto r2 = f.conn->Call(timeout(5s), "b");
  ASSERT_TRUE(r2.has_value()) << r2.error().Text();
  EXPECT_EQ(*r2, json("fine"));
}

TEST(Conn, CancellingTheContextEndsTheWait) {
  fixture f;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::jthread canceller([&, c = cancel] {
    f.peer.ReadLine();
    c();
  });
  auto r = f.conn->Call(ctx, "a");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

TEST(Conn, AMalformedMessageStopsReadingAndFailsWaitingCalls) {
  // A hostile peer nests arrays until the reader's stack would overflow.
  std::string deep = std::string(100 << 10, '[') + std::string(100 << 10, ']');
  for (std::string bad : {std::string("not json"), std::string("[1,2]"), std::string(R"({"method":5})"),
                          std::string(R"({"error":"x","id":1})"), std::string("42"),
                          R"({"jsonrpc":"2.0","method":"m","id":)" + deep + "}",
                          R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"m","data":)" + deep + "}}",
                          R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":)" +
                              deep + "}}"}) {
    SCOPED_TRACE(bad.substr(0, 80));
    fixture f;
    std::jthread peer([&] {
      f.peer.ReadLine();
      f.peer.WriteLine(bad);
    });
    auto r = f.conn->Call(timeout(5s), "a");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), ErrClosed));
    EXPECT_EQ(r.error().Text(), "jsonrpc: connection closed");
    f.waitRun();
    ASSERT_FALSE(f.runResult.has_value());
    EXPECT_TRUE(f.runResult.error().Text().starts_with("jsonrpc: unreadable message: ")) << f.runResult.error().Text();
    // Later calls fail at once.
    auto r2 = f.conn->Call(timeout(5s), "b");
    ASSERT_FALSE(r2.has_value());
    EXPECT_TRUE(Is(r2.error(), ErrClosed));
  }
}

TEST(Conn, EndOfStreamIsACleanEnd) {
  fixture f;
  std::jthread peer([&] {
    f.peer.ReadLine();
    f.peer.CloseWrite();
  });
  auto r = f.conn->Call(timeout(5s), "a");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrClosed));
  f.waitRun();
  EXPECT_TRUE(f.runResult.has_value());
}

TEST(Conn, APeerThatHasGoneIsAClosedConnectionWhicheverSideNoticesFirst) {
  ::signal(SIGPIPE, SIG_IGN);
  Peer peer;
  // No reading loop: the write is what finds the peer gone.
  Conn conn(testing::SocketStream(peer), std::make_unique<LineFramer>(), nullptr, nullptr);
  ::close(std::exchange(peer.fd, -1));
  auto r = conn.Call(timeout(5s), "a");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "jsonrpc: connection closed");
  auto n = conn.Notify("n");
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(Is(n.error(), ErrClosed));
}

TEST(Conn, CloseTwiceAndCallAfterCloseWriteNothing) {
  fixture f;
  EXPECT_TRUE(f.conn->Close().has_value());
  EXPECT_TRUE(f.conn->Close().has_value());
  f.waitRun();
  EXPECT_TRUE(f.runResult.has_value());  // reading stopped because we closed
  auto r = f.conn->Call(timeout(5s), "a");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrClosed));
  auto n = f.conn->Notify("n");
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(Is(n.error(), ErrClosed));
  // The stream was closed, so the peer reads end of stream with nothing before it.
  EXPECT_EQ(f.peer.ReadLine(), "");
  EXPECT_TRUE(f.peer.buf.empty());
}

TEST(Conn, ConcurrentCallersGetTheirOwnReplies) {
  fixture f;
  std::jthread echo([&] {
    for (int i = 0; i < 40; ++i) {
      json req = json::parse(f.peer.ReadLine());
      f.peer.WriteLine(json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", req["params"]}}.dump());
    }
  });
  std::vector<std::jthread> callers;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = f.conn->Call(timeout(10s), "echo", json{{"t", t}, {"i", i}});
        if (r && (*r)["t"] == t && (*r)["i"] == i) ++good;
      }
    });
  }
  callers.clear();
  EXPECT_EQ(good.load(), 40);
}

// A peer that stops reading: answers and notifications are queued, the
// reading goes on, and past the bound the connection ends itself. Nothing
// here may wait on the peer; each step is timed.
TEST(Conn, APeerThatStopsReadingNeverBlocksASenderAndIsStoppedPastTheBound) {
  ::signal(SIGPIPE, SIG_IGN);
  constexpr std::size_t limit = 1u << 20;
  const std::string big(600u << 10, 'x');
  std::atomic<int> pings{0};
  Peer peer;
  Conn conn(testing::SocketStream(peer), std::make_unique<LineFramer>(), nullptr,
            [&](const Request& r) {
              if (r.Method == "read") r.Reply(json{{"content", big}});
              if (r.Method == "ping") ++pings;
            },
            limit);
  Status runResult;
  std::jthread reader([&] { runResult = conn.Run(); });
  using clock = std::chrono::steady_clock;
  // The peer never reads: a send or a reading loop that waited for it would
  // wait for good. The bound is far above any slowness of a loaded machine and
  // only keeps such a fault from hanging the test.
  auto within = [](clock::time_point from) { return clock::now() - from < 30s; };

  // The peer asks for a large answer and never reads it: the reading loop
  // goes on to the next message.
  auto t = clock::now();
  peer.WriteLine(R"({"jsonrpc":"2.0","id":1,"method":"read"})");
  peer.WriteLine(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  for (auto until = clock::now() + 30s; pings == 0 && clock::now() < until;) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pings.load(), 1);
  EXPECT_TRUE(within(t));
  for (auto until = clock::now() + 30s; conn.Unsent() == 0 && clock::now() < until;) std::this_thread::sleep_for(5ms);
  EXPECT_GT(conn.Unsent(), 0u);

  // More waits behind it up to the bound, each send returning at once.
  t = clock::now();
  EXPECT_TRUE(conn.Notify("more", json{{"text", std::string(300u << 10, 'y')}}).has_value());
  EXPECT_TRUE(within(t));
  auto over = conn.Notify("more", json{{"text", std::string(600u << 10, 'z')}});
  EXPECT_TRUE(within(t));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(Is(over.error(), ErrNotReading)) << over.error().Text();

  // The connection has ended itself and says why.
  reader.join();
  ASSERT_FALSE(runResult.has_value());
  EXPECT_TRUE(Is(runResult.error(), ErrNotReading)) << runResult.error().Text();
  EXPECT_TRUE(conn.Closed());
  auto r = conn.Call(timeout(5s), "after");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrClosed));
  t = clock::now();
  EXPECT_TRUE(conn.Close().has_value());
  EXPECT_TRUE(within(t));
}

TEST(Conn, FlushWaitsUntilThePeerHasEverything) {
  fixture f;
  const std::string text(1u << 20, 'q');
  ASSERT_TRUE(f.conn->Notify("one", json{{"t", text}}).has_value());
  ASSERT_TRUE(f.conn->Notify("two").has_value());
  // Nobody reads yet: a flush runs into its deadline.
  auto early = f.conn->Flush(timeout(100ms));
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(Is(early.error(), ErrDeadlineExceeded));
  std::jthread peer([&] {
    EXPECT_EQ(f.peer.ReadLine().size(), text.size() + 50);
    EXPECT_EQ(f.peer.ReadLine(), R"({"jsonrpc":"2.0","method":"two"})");
  });
  EXPECT_TRUE(f.conn->Flush(timeout(5s)).has_value());
  EXPECT_EQ(f.conn->Unsent(), 0u);
  peer.join();
  f.conn->Close();
  auto late = f.conn->Flush(timeout(5s));
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(Is(late.error(), ErrClosed));
}

TEST(Encoding, QuotedTextsDecodeToWhatWasEncoded) {
  std::mt19937 rng(7);
  const std::string pieces[] = {"a", "\"", "\\", "\n", "\t", "\x01", "\x1f", "<", ">", "&", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82", "z"};
  for (int round = 0; round < 500; ++round) {
    std::string s;
    for (int k = rng() % 20; k > 0; --k) s += pieces[rng() % std::size(pieces)];
    std::string q;
    AppendQuoted(q, s);
    EXPECT_EQ(q.find_first_of("<>&"), std::string::npos);
    json back = json::parse(q);
    // Each byte that is not UTF-8 comes back as one U+FFFD.
    EXPECT_EQ(back.get<std::string>(), utf8::Encode(utf8::Decode(s))) << q;
  }
}

}  // namespace
}  // namespace velto::jsonrpc
