/*
 * Runs small shell scripts through startProcess and checks what arrives on the stream, in the log
 * and in the trace file, then tests Framing by itself on a stream of fixed chunks. Reading the
 * stream to its end, or calling Exit, is how most of the process tests know that a script has got
 * far enough to be judged. The trace is read only after Stop, because closing the stream is what
 * writes out an unfinished line.
 */
#include "core/acp/process.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/path.h"
#include "core/base/tempdir.h"
#include "core/base/text.h"

namespace velto::acp {
namespace {

using namespace std::chrono_literals;

Agent sh(const std::string& script) { return Agent{"sh", "sh", {"-c", script}, {}, ""}; }

// readAll reads the stream to its end.
std::string readAll(jsonrpc::Stream& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = s.Read(buf, sizeof buf);
    // An error ends the loop like the end of the stream does, so a stream closed by Stop lets a
    // reader return.
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(AgentProcess, WorkingDirectoryAndEnvironment) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.Join("sub"));
  struct Case {
    std::string cwd, want;
  } cases[] = {{"", tmp.Path()}, {"sub", tmp.Join("sub")}, {"/tmp", "/tmp"}};
  for (const auto& c : cases) {
    Agent a = sh("pwd");
    a.Cwd = c.cwd;
    EXPECT_EQ(workingDirectory(tmp.Path(), a), c.want);
    auto p = startProcess(tmp.Path(), nullptr, a);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    // The temporary directory may be reached through a link, while the shell reports where it
    // really is, so the wanted path is resolved too.
    EXPECT_EQ(readAll(*(*p)->stream()), std::filesystem::canonical(c.want).string() + "\n");
  }
  Agent a = sh("echo \"$PATH|$VELTO_X\"");
  EXPECT_FALSE(environment(a).has_value());
  // PATH is inherited as well and must be replaced, VELTO_X is new and must be added; the output
  // shows both.
  a.Env = {{"PATH", "/configured"}, {"VELTO_X", "y"}};
  a.Command = "/bin/sh";
  auto p = startProcess(tmp.Path(), nullptr, a);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(readAll(*(*p)->stream()), "/configured|y\n");
}

TEST(AgentProcess, StartFailures) {
  TempDir tmp;
  Agent a{"x", "velto-no-such-program", {"--acp"}, {}, ""};
  auto p = startProcess(tmp.Path(), nullptr, a);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().Text().starts_with("acp: starting velto-no-such-program --acp: ")) << p.error().Text();
  a = sh("true");
  // The shell itself is found, so this failure comes from starting the child in a directory that
  // does not exist, and must carry the same prefix as a failed lookup.
  a.Cwd = "missing";
  p = startProcess(tmp.Path(), nullptr, a);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().Text().starts_with("acp: starting sh -c true: ")) << p.error().Text();
}

TEST(AgentProcess, KeepsTheLastStandardErrorLines) {
  TempDir tmp;
  // Filled on the pump's thread, hence the mutex. Both are declared before p, so they outlive the
  // callback that refers to them.
  std::vector<std::string> seen;
  std::mutex mu;
  auto p = startProcess(tmp.Path(), [&](const std::string& l) { std::lock_guard g(mu); seen.push_back(l); },
                        sh("i=1; while [ $i -le 250 ]; do printf 'line %d\\r\\n' $i >&2; i=$((i+1)); done; "
                           "head -c 3000000 /dev/zero | tr '\\0' x >&2; echo >&2; echo after >&2"));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  // Exit also waits for standard error to be read to its end, so the log is complete below.
  auto st = (*p)->Exit(10s);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->Success());
  (*p)->Stop();
  auto log = (*p)->Log();
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log[0], "line 53");
  EXPECT_EQ(log[197], "line 250");
  // An endless line is cut, and the drain goes on past it.
  EXPECT_EQ(log[198].size(), kLogLineLimit);
  EXPECT_EQ(log[199], "after");
  std::lock_guard g(mu);
  // The callback saw all 252 lines, also those the log has dropped, and the cut line just once.
  EXPECT_EQ(seen.size(), 252u);
}

// What the program said last before it exited is in the log once Exit has
// answered, even while a child it left behind holds standard error open.
TEST(AgentProcess, ExitAnswersOnceTheLastWordsAreRead) {
  TempDir tmp;
  auto p = startProcess(tmp.Path(), nullptr,
                        sh("head -c 200000 /dev/zero | tr '\\0' y >&2; echo >&2; sleep 5 & printf 'last' >&2; exit 3"));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  // The 200000 bytes are more than a pipe holds by default, so the script can exit only if the
  // pump keeps reading. The sleep left behind holds standard error open, so its end cannot be what
  // Exit waits for.
  auto st = (*p)->Exit(10s);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 3);
  auto log = (*p)->Log();
  ASSERT_EQ(log.size(), 2u);
  // "last" has no newline, so it is logged only when reading ends; finding it here shows that Exit
  // waited for that.
  EXPECT_EQ(log[1], "last");
  auto started = std::chrono::steady_clock::now();
  (*p)->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(AgentProcess, StopEndsTheProgramAndWakesAReader) {
  TempDir tmp;
  auto p = startProcess(tmp.Path(), nullptr, sh("echo $$; exec sleep 60"));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  auto stream = (*p)->stream();
  char buf[64];
  auto n = stream->Read(buf, sizeof buf);
  ASSERT_TRUE(n.has_value());
  // The shell prints its own pid and exec keeps it, so this is the pid of the sleep.
  pid_t pid = std::stoi(std::string(buf, *n));
  // sleep writes nothing, so this thread stays blocked in Read until Stop closes the stream;
  // without that the join below would hang.
  std::jthread reader([&] { (void)readAll(*stream); });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE((*p)->Stop().has_value());
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Signal 0 only asks whether the pid exists. A killed child not yet waited for would still
  // count, so a failure here shows that it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0) << "the program is still there";
  EXPECT_FALSE(stream->Write("x\n").has_value());
}

TEST(AgentProcess, TraceFileHoldsEveryLineOnlyForTheUser) {
  TempDir tmp;
  std::string file = tmp.Join("trace.log");
  ::setenv("VELTO_ACP_TRACE", file.c_str(), 1);
  auto p = startProcess(tmp.Path(), nullptr, sh("read line; printf 'pa'; sleep 0.2; printf 'rt\\n{\"b\":2}\\n'; printf tail"));
  ::unsetenv("VELTO_ACP_TRACE");
  // The variable is read once, when the stream is made, so the trace goes on after it is unset.
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  auto s = (*p)->stream();
  // The script waits for this line before it prints, and this thread does the reading as well, so
  // the "->" line is the first in the trace.
  ASSERT_TRUE(s->Write("{\"a\":1}\n").has_value());
  // "pa" and "rt" are written 0.2 seconds apart, yet must share one trace line; "tail" never gets
  // a newline and is traced by Stop.
  EXPECT_EQ(readAll(*s), "part\n{\"b\":2}\ntail");
  (*p)->Stop();
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string trace = tmp.Read("trace.log");
  std::vector<std::string> lines = Split(trace, '\n');
  // Four lines, each ended by a newline, split into five parts with the last one empty.
  ASSERT_EQ(lines.size(), 5u) << trace;
  EXPECT_TRUE(lines[0].ends_with(" -> {\"a\":1}")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" <- part")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" <- {\"b\":2}"));
  EXPECT_TRUE(lines[3].ends_with(" <- tail"));
  EXPECT_EQ(lines[4], "");
  // hh:mm:ss.mmm
  ASSERT_GE(lines[0].size(), 13u);
  // The time takes places 0 to 11, so the space after it is at 12.
  EXPECT_EQ(lines[0][2], ':');
  EXPECT_EQ(lines[0][5], ':');
  EXPECT_EQ(lines[0][8], '.');
  EXPECT_EQ(lines[0][12], ' ');

  ::setenv("VELTO_ACP_TRACE", tmp.Join("no/such/dir/trace.log").c_str(), 1);
  auto q = startProcess(tmp.Path(), nullptr, sh("echo ok"));
  ::unsetenv("VELTO_ACP_TRACE");
  ASSERT_TRUE(q.has_value());
  // With a trace file that cannot be opened, the agent runs on the plain stream.
  EXPECT_EQ(readAll(*(*q)->stream()), "ok\n");
}

}  // namespace
}  // namespace velto::acp

namespace velto::acp {
namespace {

// bytes is a stream that gives fixed chunks, then the end.
class bytes : public jsonrpc::Stream {
 public:
  explicit bytes(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (next_ >= chunks_.size()) return 0;
    const std::string& c = chunks_[next_];
    // A read never runs past the current chunk, so a test decides where a message is split. An
    // empty chunk would answer 0 and look like the end.
    std::size_t k = std::min(n, c.size() - off_);
    std::memcpy(buf, c.data() + off_, k);
    off_ += k;
    if (off_ == c.size()) {
      ++next_;
      off_ = 0;
    }
    return k;
  }
  Status Write(std::string_view d) override {
    written += d;
    return {};
  }
  Status Close() override { return {}; }
  std::string written;

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0, off_ = 0;
};

// Collects messages until ReadMessage fails and hands that error to end when the caller wants it.
std::vector<std::string> frames(std::vector<std::string> chunks, std::optional<Error>* end = nullptr) {
  bytes s(std::move(chunks));
  jsonrpc::Reader r(s);
  Framing f;
  std::vector<std::string> out;
  for (;;) {
    auto m = f.ReadMessage(r);
    if (!m) {
      if (end) *end = m.error();
      return out;
    }
    out.push_back(*m);
  }
}

TEST(Framing, Lines) {
  std::optional<Error> end;
  // The first chunk holds a whole message, two blank lines and the start of the second message,
  // which the next chunk completes. The third has no newline and is given at the end of the
  // stream.
  EXPECT_EQ(frames({"{\"a\":1}\r\n\n\r\n{\"b\"", ":2}\n{\"c\":3}"}, &end),
            (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(Is(*end, jsonrpc::ErrEOF));
  bytes out({});
  Framing f;
  ASSERT_TRUE(f.WriteMessage(out, "{}").has_value());
  EXPECT_EQ(out.written, "{}\n");
}

TEST(Framing, EndlessLineIsRefused) {
  // With its newline this line is exactly kMessageLimit bytes, so what is held never goes over.
  std::string just(kMessageLimit - 1, 'x');
  auto ok = frames({just + "\n"});
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].size(), kMessageLimit - 1);
  std::optional<Error> end;
  // The y's alone pass the limit, so reading fails before the newline in the second chunk counts,
  // and the "{}" after it is not given.
  auto got = frames({std::string(kMessageLimit + 70000, 'y'), "\n{}\n"}, &end);
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(Is(*end, ErrMessageTooLarge));
  EXPECT_EQ(end->Text(), "acp: message too large: over 67108864 bytes with no newline");
}

}  // namespace
}  // namespace velto::acp
