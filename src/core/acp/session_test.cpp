#include "core/acp/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <fstream>
#include <thread>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/path.h"
#include "core/base/tempdir.h"
#include "core/base/text.h"

namespace velto::acp {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The scripted agent runs on the official ACP SDK over real pipes.
class AgentSession : public ::testing::Test {
 protected:
  // Each call writes the same script.json, so a test that starts several agents waits for the
  // outcome of one before starting the next. Client is overwritten whatever the options held.
  std::shared_ptr<Session> start(const json& script, Options o = {}) {
    tmp.Write("script.json", script.dump());
    std::string root = VELTO_SOURCE_ROOT;
    Agent a{"Scripted", "node", {root + "/tests/agent/scripted-agent.mjs", tmp.Join("script.json")}, {}, ""};
    if (!o.OnUpdate) o.OnUpdate = [] {};
    o.Client = {"velto-js", "Velto JS", ""};
    auto s = Start(tmp.Path(), a, std::move(o));
    // An ASSERT macro returns void and cannot stand in a function with a result, so a failed start
    // is recorded here and the caller gets a null pointer. The message, with its error() call, is
    // evaluated only on failure.
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    return s ? *s : nullptr;
  }
  // Polls on the test's own thread, about every 10 ms for up to 20 s. The condition must lock data
  // that callbacks write.
  template <typename F>
  bool waitFor(F cond, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, in case the condition came true during the final sleep.
    return cond();
  }
  static std::vector<std::string> texts(const Session& s) {
    std::vector<std::string> out;
    for (const auto& e : s.Entries()) out.push_back(e.Text);
    return out;
  }
  // idle waits for the agent to be ready with no turn running and n entries.
  bool idle(const Session& s, std::size_t n) {
    // n counts the user's prompts too, so 2 means one prompt and one reply. The three getters are
    // separate calls rather than one snapshot.
    return waitFor([&] { return s.Ready() && !s.Running() && s.Entries().size() >= n; });
  }
  TempDir tmp;
};

// The seven steps leave five entries: the prompt, the reply, the thought, the plan and the notice
// about the stop reason. The reply's four chunks merge into one entry, usage and commands go to
// their own getters, and the unknown kind only raises the count from Unknown.
TEST_F(AgentSession, PromptStreamsTheReply) {
  auto s = start({{"prompts",
                   {{{{"say", "Hello there"}, {"chunks", 4}},
                     {{"think", "hm"}},
                     {{"update", {{"sessionUpdate", "plan"}, {"entries", {{{"content", "one"}}}}}}},
                     {{"usage", {{"used", 10}, {"size", 100}}}},
                     {{"commands", {{{"name", "review"}, {"description", "Review"}}}}},
                     {{"update", {{"sessionUpdate", "mystery"}}}},
                     {{"stop", "max_tokens"}}}}}});
  ASSERT_TRUE(s);
  ASSERT_TRUE(waitFor([&] { return s->Ready(); }));
  EXPECT_EQ(s->AgentInfo().Name, "scripted-agent");
  s->PromptWith("hi", {}, {});
  ASSERT_TRUE(idle(*s, 5)) << fmt::format("{}", fmt::join(texts(*s), "|"));
  auto e = s->Entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].Kind, EntryKind::EntryUser);
  EXPECT_EQ(e[0].Speaker, "You");
  EXPECT_EQ(e[1].Text, "Hello there");
  EXPECT_EQ(e[1].Speaker, "Scripted");
  EXPECT_EQ(e[2].Kind, EntryKind::EntryThought);
  EXPECT_EQ(e[3].Kind, EntryKind::EntryPlan);
  EXPECT_EQ(e[4].Text, "The turn ended: max_tokens");
  EXPECT_EQ(s->Usage().Used, 10);
  EXPECT_EQ(s->Usage().Size, 100);
  ASSERT_EQ(s->Commands().size(), 1u);
  EXPECT_EQ(s->Commands()[0].Name, "review");
  EXPECT_EQ(s->Unknown(), 1);
  EXPECT_FALSE(s->Err());
}

TEST_F(AgentSession, HandshakeRefusals) {
  std::string trace = tmp.Join("trace.log");
  ::setenv("VELTO_ACP_TRACE", trace.c_str(), 1);
  auto v2 = start({{"initialize", {{"protocolVersion", 2}}}});
  ::unsetenv("VELTO_ACP_TRACE");
  ASSERT_TRUE(v2);
  ASSERT_TRUE(waitFor([&] { return v2->Err().has_value(); }));
  EXPECT_EQ(v2->Err()->Text(), "the agent speaks protocol version 2; this editor speaks 1");
  v2->PromptWith("anyone?", {}, {});
  EXPECT_EQ(texts(*v2), (std::vector<std::string>{"the agent speaks protocol version 2; this editor speaks 1", "anyone?",
                                                   "The agent is not running: the agent speaks protocol version 2; "
                                                   "this editor speaks 1"}));
  v2->Close();
  std::ifstream in(trace);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("-> {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\""), std::string::npos) << all;
  EXPECT_EQ(all.find("session/new"), std::string::npos);

  auto auth = start({{"initialize", {{"authMethods", {{{"id", "x"}, {"name", "Log in with X"}}}}}}});
  ASSERT_TRUE(waitFor([&] { return auth->Err().has_value(); }));
  EXPECT_EQ(auth->Err()->Text(),
            "the agent wants to be logged in first (Log in with X); log in with its own command and start it again");

  auto refused = start({{"session", {{"fail", "no room"}}}});
  ASSERT_TRUE(waitFor([&] { return refused->Err().has_value(); }));
  EXPECT_EQ(refused->Err()->Text(), "the agent would not open a session: no room");

  // A turn the agent refuses says the agent's words, not the protocol's.
  auto failing = start({{"prompts", {{{{"fail", "out of tokens"}}}}}});
  ASSERT_TRUE(waitFor([&] { return failing->Ready(); }));
  failing->PromptWith("go", {}, {});
  ASSERT_TRUE(waitFor([&] { return !failing->Running() && texts(*failing).size() == 2; }));
  EXPECT_EQ(texts(*failing).back(), "The turn failed: out of tokens");
}

// The 500 ms delay keeps the handshake unfinished while both prompts are typed; the checks on the
// texts and on Ready rely on it.
TEST_F(AgentSession, PromptsTypedWhileStartingGoInOrder) {
  auto s = start({{"initialize", {{"delay", 500}}}, {"prompts", {{{{"echo", true}}, {{"wait", 200}}}}}});
  s->PromptWith("first", {}, {});
  s->PromptWith("second", {}, {});
  EXPECT_EQ(texts(*s), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(s->Ready());
  // Both replies extend one run of the agent's message: the second turn
  // began after the first had ended.
  ASSERT_TRUE(waitFor([&] { return s->Ready() && !s->Running() && texts(*s).size() == 3 &&
                                   texts(*s)[2].find("second") != std::string::npos; }));
  // Both user entries were added before the first chunk arrived, so nothing closed the agent's
  // entry between the turns and both echoes stand in t[2]. The echoes hold the prompt as JSON,
  // hence the search for the quoted words.
  auto t = texts(*s);
  EXPECT_LT(t[2].find("\"first\""), t[2].find("\"second\"")) << t[2];
}

TEST_F(AgentSession, FilesGoThroughTheEditor) {
  Options o;
  // The callbacks capture these by reference. Declared before the session, they are destroyed
  // after it, and the jthreads join on destruction.
  std::vector<std::string> wrote;
  std::mutex mu;
  std::vector<std::jthread> later;
  // The callback gets no line or limit and returns the whole file, so cutting out the range is the
  // session's work.
  o.ReadTextFile = [&](const std::string& p, FileDone done) {
    if (p == "/p/missing") return done(Fail(Error("no such file")));
    done(std::string("a\nb\nc\nd"));
  };
  // The answer may come later, from another thread.
  o.WriteTextFile = [&](const std::string& p, const std::string& text, FileDone done) {
    {
      std::lock_guard g(mu);
      wrote.push_back(p + "=" + text);
    }
    later.emplace_back([done] {
      std::this_thread::sleep_for(50ms);
      done(std::string());
    });
  };
  auto s = start({{"prompts",
                   {{{{"read", {{"path", "/p/a.txt"}, {"line", 2}, {"limit", 2}}}},
                     {{"read", {{"path", "/p/missing"}}}},
                     {{"write", {{"path", "/p/b.txt"}, {"content", "new"}}}},
                     {{"request", {{"method", "terminal/create"}, {"params", {{"command", "ls"}}}}}}}}}},
                 std::move(o));
  ASSERT_TRUE(waitFor([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(waitFor([&] { return s->Ready() && !s->Running() && texts(*s).size() == 2 &&
                                   texts(*s)[1].find("terminal") != std::string::npos; }));
  auto t = texts(*s);
  EXPECT_EQ(t[1], "read: b\nc\nread failed: no such filewrote /p/b.txterror -32601: terminal/create");
  std::lock_guard g(mu);
  EXPECT_EQ(wrote, std::vector<std::string>{"/p/b.txt=new"});
}

TEST_F(AgentSession, PermissionAnsweredOnceAndCancel) {
  std::mutex mu;
  std::vector<std::shared_ptr<Permission>> asked;
  Options o;
  o.OnPermission = [&](std::shared_ptr<Permission> p) {
    std::lock_guard g(mu);
    asked.push_back(std::move(p));
  };
  auto s = start({{"prompts",
                   {{{{"ask", {{"toolCall", {{"toolCallId", "t"}, {"rawInput", {{"path", "/p/a.js"}}}}},
                               {"options", {{{"optionId", "ok"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                            {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}}}},
                     {{"waitCancel", true}}}}}},
                 std::move(o));
  ASSERT_TRUE(waitFor([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard g(mu);
    return asked.size() == 1;
  }));
  std::shared_ptr<Permission> p;
  {
    std::lock_guard g(mu);
    p = asked[0];
  }
  // The tool call has no title, so a general one stands in; the detail is the path from its raw
  // input.
  EXPECT_EQ(p->Title, "the agent");
  EXPECT_EQ(p->Detail, "/p/a.js");
  EXPECT_EQ(p->Options.size(), 2u);
  // The first answer counts: the later "ok" and the Cancel change nothing, as "permission:
  // selected no" below shows.
  p->Answer("no");
  p->Answer("ok");
  p->Cancel();
  ASSERT_TRUE(waitFor([&] { return texts(*s).size() >= 2; }));
  EXPECT_TRUE(s->Running());
  s->Cancel();
  ASSERT_TRUE(waitFor([&] { return !s->Running(); }));
  EXPECT_EQ(texts(*s), (std::vector<std::string>{"go", "permission: selected no", "The turn ended: cancelled"}));
}

TEST_F(AgentSession, MentionsAreEmbeddedAndPastesReplaced) {
  tmp.Write("a.js", "let a;\n");
  Options o;
  // Differs from the text on disk, so the echoed block shows that the mention was read through
  // this callback.
  o.ReadForPrompt = [](const std::string& p) -> Result<std::string> { return "unsaved text of " + p; };
  auto s = start({{"prompts", {{{{"echo", true}}}}}}, std::move(o));
  ASSERT_TRUE(waitFor([&] { return s->Ready(); }));
  // The mention splits the prompt into three blocks: the text "see ", the file as a resource, and
  // the text " and [T]" with the paste filled in.
  s->PromptWith("see @a.js and [T]", {{"[T]", "pasted"}}, {{"a.js", tmp.Join("a.js")}});
  ASSERT_TRUE(idle(*s, 2));
  json blocks = json::parse(texts(*s)[1]);
  ASSERT_EQ(blocks.size(), 3u) << blocks.dump();
  EXPECT_EQ(blocks[0], (json{{"type", "text"}, {"text", "see "}}));
  EXPECT_EQ(blocks[1]["resource"]["text"], "unsaved text of " + tmp.Join("a.js"));
  EXPECT_EQ(blocks[1]["resource"]["mimeType"], "text/javascript");
  EXPECT_EQ(blocks[2], (json{{"type", "text"}, {"text", " and pasted"}}));
  // The transcript keeps the token as typed.
  EXPECT_EQ(texts(*s)[0], "see @a.js and [T]");
}

// A mention or an agent's read may name a FIFO or a device: the read answers
// at once with an error instead of waiting for a writer, and is bounded.
TEST_F(AgentSession, DiskReadsTakeOnlyBoundedRegularFiles) {
  tmp.Write("a.js", "let a;\n");
  ASSERT_EQ(mkfifo(tmp.Join("fifo.js").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", tmp.Join("zero.js").c_str()), 0);
  tmp.Write("big.js", "");
  ASSERT_EQ(truncate(tmp.Join("big.js").c_str(), MaxDiskRead + 1), 0);
  // What a blocked read would need to end: a writer on the FIFO.
  auto unblock = [&] {
    // With O_NONBLOCK the open fails at once when no reader holds the FIFO, so the helper cannot
    // hang itself; opening and closing gives a waiting reader its end of file.
    int fd = ::open(tmp.Join("fifo.js").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  };
  struct Case {
    std::string name, error;
  } cases[] = {
      {"a.js", ""},
      {"fifo.js", "read " + tmp.Join("fifo.js") + ": not a regular file"},
      {"zero.js", "read " + tmp.Join("zero.js") + ": not a regular file"},
      {"big.js", "read " + tmp.Join("big.js") + ": larger than 16 MiB"},
      {"none.js", "open " + tmp.Join("none.js") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    std::optional<Result<std::string>> got;
    // The read runs on its own thread so that a blocked one fails its case after 3 s instead of
    // hanging the test.
    std::jthread reader([&] {
      got = ReadDisk(tmp.Join(c.name));
      done = true;
    });
    bool answered = waitFor([&] { return done.load(); }, 3s);
    // The release must come before join, or join would wait as long as the blocked read. The
    // ASSERT follows the join because it leaves the function.
    if (!answered) unblock();
    reader.join();
    ASSERT_TRUE(answered) << c.name << ": the read waited";
    if (c.error.empty()) {
      ASSERT_TRUE(got->has_value()) << c.name << ": " << got->error().Text();
      EXPECT_EQ(**got, "let a;\n");
    } else {
      ASSERT_FALSE(got->has_value()) << c.name;
      EXPECT_EQ(got->error().Text(), c.error);
    }
  }
  // A FIFO mentioned in a prompt goes as a link, and the turn goes on.
  auto s = start({{"prompts", {{{{"echo", true}}}}}});
  ASSERT_TRUE(waitFor([&] { return s->Ready(); }));
  std::atomic<bool> sent{false};
  // PromptWith reads mentioned files on the calling thread, so it gets a thread of its own here
  // too.
  std::jthread prompter([&] {
    s->PromptWith("see @fifo.js", {}, {{"fifo.js", tmp.Join("fifo.js")}});
    sent = true;
  });
  bool answered = waitFor([&] { return sent.load(); }, 3s);
  if (!answered) unblock();
  prompter.join();
  ASSERT_TRUE(answered) << "the prompt waited for the FIFO";
  ASSERT_TRUE(idle(*s, 2));
  json blocks = json::parse(texts(*s)[1]);
  ASSERT_EQ(blocks.size(), 2u) << blocks.dump();
  EXPECT_EQ(blocks[1]["type"], "resource_link");
  EXPECT_EQ(blocks[1]["uri"], "file://" + tmp.Join("fifo.js"));
}

TEST_F(AgentSession, BadInputFromTheAgent) {
  // Wrong shapes and unknown kinds are counted, and the session goes on.
  auto s = start({{"prompts",
                   {{{{"update", {{"sessionUpdate", "tool_call"}, {"title", 5}}}},
                     {{"update", {{"sessionUpdate", "brand_new"}}}},
                     {{"raw", "{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":[1]}"}},
                     {{"say", "still here"}}},
                    {{{"raw", "this is not json"}}}}}});
  ASSERT_TRUE(waitFor([&] { return s->Ready(); }));
  s->PromptWith("one", {}, {});
  ASSERT_TRUE(idle(*s, 2));
  EXPECT_EQ(texts(*s)[1], "still here");
  EXPECT_EQ(s->Unknown(), 3);
  EXPECT_EQ(s->Unreadable().substr(0, 14), "an update: the") << s->Unreadable();
  // A line that is not JSON ends the conversation, and says why.
  s->PromptWith("two", {}, {});
  ASSERT_TRUE(waitFor([&] { return s->Err().has_value() && !s->Running(); }));
  EXPECT_EQ(s->Err()->Text(), "it sent a message that could not be read");
  auto t = texts(*s);
  EXPECT_NE(std::find(t.begin(), t.end(), "The agent stopped."), t.end());
  s->PromptWith("three", {}, {});
  EXPECT_EQ(texts(*s).back(), "The agent is not running: it sent a message that could not be read");
}

TEST_F(AgentSession, AgentDyingMidTurnSaysHowItEnded) {
  auto s = start({{"initialize", {{"pid", true}}},
                  {"prompts", {{{{"say", "working"}}, {{"stderr", "oh no"}}, {{"wait", 100}}, {{"exit", 3}}}}}});
  ASSERT_TRUE(waitFor([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(waitFor([&] { return s->Err().has_value() && !s->Running(); }));
  EXPECT_EQ(s->Err()->Text(), "the agent exited (exit status 3)");
  auto t = texts(*s);
  ASSERT_GE(t.size(), 4u);
  std::string all = fmt::format("{}", fmt::join(t, "|"));
  // The turn's end and the program's end may come in either order.
  EXPECT_NE(std::find(t.begin(), t.end(), "The agent stopped."), t.end()) << all;
  EXPECT_NE(all.find("The agent stopped: the agent exited (exit status 3).\nIts last words on standard error:\n  pid "),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("\n  oh no"), std::string::npos) << all;
}

// An agent that asks for files and then reads nothing: the answers wait in
// the connection's queue, and past its bound the agent is stopped with the
// reason in its window.
TEST_F(AgentSession, AnAgentThatStopsReadingIsStoppedPastTheBound) {
  auto ask = [](const std::string& id) {
    return json{{"raw", json{{"jsonrpc", "2.0"},
                             {"id", id},
                             {"method", "fs/read_text_file"},
                             {"params", {{"sessionId", "session-1"}, {"path", "{cwd}/f"}}}}
                            .dump()}};
  };
  Options o;
  // The bound is 1024 KiB and an answer carries 600 KiB of text, so the three answers, 1800 KiB in
  // all, go well past it while the agent reads nothing.
  o.QueueLimit = 1u << 20;
  const std::string text(600u << 10, 'b');
  o.ReadTextFile = [&text](const std::string&, FileDone done) { done(text); };
  auto s = start({{"initialize", {{"pid", true}}}, {"prompts", {{ask("r1"), ask("r2"), ask("r3"), {{"freeze", 30000}}}}}},
                 std::move(o));
  ASSERT_TRUE(s);
  ASSERT_TRUE(waitFor([&] { return s->Ready() && !s->Log().empty(); }));
  // The log line reads "pid N"; substr(4) drops the "pid " in front of the number.
  pid_t pid = std::stoi(s->Log()[0].substr(4));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(waitFor([&] { return s->Err().has_value(); })) << fmt::format("{}", fmt::join(texts(*s), "|"));
  EXPECT_TRUE(Is(*s->Err(), jsonrpc::ErrNotReading)) << s->Err()->Text();
  EXPECT_TRUE(texts(*s).back().starts_with("The agent stopped: it was not reading its input (1 MiB were waiting for it)."))
      << texts(*s).back();
  EXPECT_FALSE(s->Ready());
  // Signal 0 delivers nothing and only tests that the process exists. A killed child that was not
  // waited for would still exist, so a failure here shows that it was collected.
  EXPECT_NE(::kill(pid, 0), 0);  // stopped and collected
}

TEST_F(AgentSession, CloseLeavesNoProcess) {
  auto s = start({{"initialize", {{"pid", true}}}, {"prompts", {{{{"waitCancel", true}}}}}});
  ASSERT_TRUE(waitFor([&] { return s->Ready(); }));
  s->PromptWith("go", {}, {});
  ASSERT_TRUE(waitFor([&] { return s->Running(); }));
  auto log = s->Log();
  ASSERT_FALSE(log.empty());
  pid_t pid = std::stoi(log[0].substr(4));
  // Close comes in the middle of a turn that the agent would hold open until cancelled; afterwards
  // the process must be gone and the turn no longer counted as running.
  EXPECT_TRUE(s->Close().has_value());
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_FALSE(s->Running());
}

}  // namespace
}  // namespace velto::acp
