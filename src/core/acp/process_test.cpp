#include "core/acp/process.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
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
std::string readAll(Stream& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = s.Read(buf, sizeof buf);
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
    EXPECT_EQ(readAll(*(*p)->stream()), std::filesystem::canonical(c.want).string() + "\n");
  }
  Agent a = sh("echo \"$PATH|$VELTO_X\"");
  EXPECT_FALSE(environment(a).has_value());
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
  a.Cwd = "missing";
  p = startProcess(tmp.Path(), nullptr, a);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().Text().starts_with("acp: starting sh -c true: ")) << p.error().Text();
}

TEST(AgentProcess, KeepsTheLastStandardErrorLines) {
  TempDir tmp;
  std::vector<std::string> seen;
  std::mutex mu;
  auto p = startProcess(tmp.Path(), [&](const std::string& l) { std::lock_guard g(mu); seen.push_back(l); },
                        sh("i=1; while [ $i -le 250 ]; do printf 'line %d\\r\\n' $i >&2; i=$((i+1)); done; "
                           "head -c 3000000 /dev/zero | tr '\\0' x >&2; echo >&2; echo after >&2"));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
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
  EXPECT_EQ(seen.size(), 252u);
}

TEST(AgentProcess, StopEndsTheProgramAndWakesAReader) {
  TempDir tmp;
  auto p = startProcess(tmp.Path(), nullptr, sh("echo $$; exec sleep 60"));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  auto stream = (*p)->stream();
  char buf[64];
  auto n = stream->Read(buf, sizeof buf);
  ASSERT_TRUE(n.has_value());
  pid_t pid = std::stoi(std::string(buf, *n));
  std::jthread reader([&] { (void)readAll(*stream); });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE((*p)->Stop().has_value());
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_NE(::kill(pid, 0), 0) << "the program is still there";
  EXPECT_FALSE(stream->Write("x\n").has_value());
}

TEST(AgentProcess, TraceFileHoldsEveryLineOnlyForTheUser) {
  TempDir tmp;
  std::string file = tmp.Join("trace.log");
  ::setenv("VELTO_ACP_TRACE", file.c_str(), 1);
  auto p = startProcess(tmp.Path(), nullptr, sh("read line; printf 'pa'; sleep 0.2; printf 'rt\\n{\"b\":2}\\n'; printf tail"));
  ::unsetenv("VELTO_ACP_TRACE");
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  auto s = (*p)->stream();
  ASSERT_TRUE(s->Write("{\"a\":1}\n").has_value());
  EXPECT_EQ(readAll(*s), "part\n{\"b\":2}\ntail");
  (*p)->Stop();
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string trace = tmp.Read("trace.log");
  std::vector<std::string> lines = Split(trace, '\n');
  ASSERT_EQ(lines.size(), 5u) << trace;
  EXPECT_TRUE(lines[0].ends_with(" -> {\"a\":1}")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" <- part")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" <- {\"b\":2}"));
  EXPECT_TRUE(lines[3].ends_with(" <- tail"));
  EXPECT_EQ(lines[4], "");
  // hh:mm:ss.mmm
  ASSERT_GE(lines[0].size(), 13u);
  EXPECT_EQ(lines[0][2], ':');
  EXPECT_EQ(lines[0][5], ':');
  EXPECT_EQ(lines[0][8], '.');
  EXPECT_EQ(lines[0][12], ' ');

  ::setenv("VELTO_ACP_TRACE", tmp.Join("no/such/dir/trace.log").c_str(), 1);
  auto q = startProcess(tmp.Path(), nullptr, sh("echo ok"));
  ::unsetenv("VELTO_ACP_TRACE");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(readAll(*(*q)->stream()), "ok\n");
}

}  // namespace
}  // namespace velto::acp
