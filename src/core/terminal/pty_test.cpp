#include "core/terminal/pty.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/regular_file.h"
#include "core/terminal/jobs.h"

namespace velto::terminal {
namespace {

using namespace std::chrono_literals;

// Collector reads a session's output on a thread of its own until the child
// side ends.
class Collector {
 public:
  explicit Collector(Session& s) : s_(s), t_([this] { run(); }) {}
  ~Collector() {
    s_.Interrupt();
  }
  // waitFor waits until the output contains text; false after the timeout.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return out_.find(text, from_) != std::string::npos; });
  }
  bool waitEnd(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return ended_; });
  }
  std::string text() {
    std::lock_guard lk(mu_);
    return out_;
  }
  // mark makes later waits look only at output from here on.
  void mark() {
    std::lock_guard lk(mu_);
    from_ = out_.size();
  }

 private:
  void run() {
    char buf[4096];
    for (;;) {
      auto n = s_.Read(buf);
      std::lock_guard lk(mu_);
      if (!n) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      out_.append(buf, *n);
      cv_.notify_all();
    }
  }
  Session& s_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::size_t from_ = 0;
  bool ended_ = false;
  std::jthread t_;
};

std::unique_ptr<Session> start(Options o) {
  auto s = Session::Start(o);
  if (!s) throw std::runtime_error(s.error().Text());
  return std::move(*s);
}

Options bash(std::vector<std::string> extra = {}) {
  Options o;
  o.Shell = "bash";
  o.Args = {"--norc", "--noprofile"};
  o.Args.insert(o.Args.end(), extra.begin(), extra.end());
  o.Width = 80;
  o.Height = 24;
  o.Env = std::vector<std::string>{"PATH=" + std::string(getenv("PATH")), "PS1=$ ", "HOME=/tmp"};
  return o;
}

// processesWith lists the processes whose command line contains marker.
std::vector<pid_t> processesWith(const std::string& marker) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmd = ReadRegularFile(e.path() / "cmdline", 1 << 16);  // fails once the process has gone
    if (cmd && cmd->find(marker) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

TEST(Session, ShellDefaultsToBinShWithoutSHELL) {
  std::string saved = getenv("SHELL") ? getenv("SHELL") : "";
  unsetenv("SHELL");
  Options o;
  o.Args = {"-c", "echo \"zero=$0\""};
  auto s = Session::Start(o);
  if (!saved.empty()) setenv("SHELL", saved.c_str(), 1);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ((*s)->Command(), "sh");
  Collector c(**s);
  EXPECT_TRUE(c.waitFor("zero=/bin/sh")) << c.text();
  EXPECT_TRUE(c.waitEnd());
}

TEST(Session, ChildSeesTermExactlyOnce) {
  Options o;
  o.Shell = "/usr/bin/env";
  o.Env = std::vector<std::string>{"TERM=vt100", "TERMINAL_X=keep", "A=b", "TERM=dumb"};
  auto s = start(o);
  EXPECT_EQ(s->Command(), "env");
  Collector c(*s);
  ASSERT_TRUE(c.waitEnd());
  std::string out = c.text();
  std::size_t terms = 0;
  for (std::size_t at = 0; (at = out.find("TERM=", at)) != std::string::npos; ++at) {
    if (at == 0 || out[at - 1] == '\n') ++terms;
  }
  EXPECT_EQ(terms, 1u) << out;
  EXPECT_NE(out.find("TERM=xterm-256color"), std::string::npos) << out;
  EXPECT_NE(out.find("TERMINAL_X=keep"), std::string::npos) << out;
}

TEST(Session, ChildEnvironment) {
  EXPECT_EQ(ChildEnv({"TERM=x", "TERMX=1", "B=2"}),
            (std::vector<std::string>{"TERMX=1", "B=2", "TERM=xterm-256color"}));
  EXPECT_EQ(ChildEnv({}), (std::vector<std::string>{"TERM=xterm-256color"}));
}

TEST(Session, WindowSizeAtStartAndAfterResize) {
  Options o;
  o.Shell = "/bin/sh";
  o.Args = {"-c", "stty size; read x; stty size"};
  o.Width = 30;
  o.Height = 7;
  auto s = start(o);
  Collector c(*s);
  EXPECT_TRUE(c.waitFor("7 30")) << c.text();
  ASSERT_TRUE(s->Resize(50, 0).has_value());  // a height below 1 becomes 1
  ASSERT_TRUE(s->Resize(50, 9).has_value());
  ASSERT_TRUE(s->Write("\r").has_value());
  EXPECT_TRUE(c.waitFor("9 50")) << c.text();
  EXPECT_TRUE(c.waitEnd());
}

TEST(Session, StartFailureIsReported) {
  Options o;
  o.Shell = "/no/such/shell";
  auto s = Session::Start(o);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().Text().find("/no/such/shell"), std::string::npos) << s.error().Text();
  o.Shell = "/bin/sh";
  o.Dir = "/no/such/dir";
  s = Session::Start(o);
  ASSERT_FALSE(s.has_value());
}

TEST(Session, CtrlCInterruptsAForegroundProgram) {
  auto s = start(bash({"-i"}));
  Collector c(*s);
  ASSERT_TRUE(c.waitFor("$ ")) << c.text();
  c.mark();
  ASSERT_TRUE(s->Write("sleep 30; echo not-$((6*7))\r").has_value());
  ASSERT_TRUE(c.waitFor("sleep 30"));
  std::this_thread::sleep_for(200ms);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(s->Write("\x03").has_value());
  ASSERT_TRUE(s->Write("echo back-$((40+2))\r").has_value());
  EXPECT_TRUE(c.waitFor("back-42")) << c.text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(c.text().find("not-42"), std::string::npos);
}

TEST(Session, ExitOfTheShellEndsTheOutput) {
  auto s = start(bash({"-i"}));
  Collector c(*s);
  ASSERT_TRUE(c.waitFor("$ "));
  ASSERT_TRUE(s->Write("exit 3\r").has_value());
  EXPECT_TRUE(c.waitEnd()) << c.text();
  pid_t pid = s->Pid();
  EXPECT_TRUE(s->Close().has_value());
  EXPECT_FALSE(s->Close().has_value());  // no master any more
  EXPECT_EQ(::kill(pid, 0), -1);         // collected: no zombie
}

TEST(Session, CloseLeavesNoProcessBehind) {
  // A foreground program, and a background job in its own process group that
  // ignores the hang-up signal.
  auto s = start(bash({"-i"}));
  Collector c(*s);
  ASSERT_TRUE(c.waitFor("$ "));
  // Markers of this run only, so that no other test's processes count.
  const std::string bg = std::to_string(1000000 + getpid()), fg = std::to_string(2000000 + getpid());
  ASSERT_TRUE(s->Write("trap '' HUP; sleep " + bg + " & sleep " + fg + "\r").has_value());
  for (int i = 0; i < 500 && (processesWith(bg).empty() || processesWith(fg).empty()); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(processesWith(bg).empty());
  ASSERT_FALSE(processesWith(fg).empty());
  pid_t pid = s->Pid();
  s->Interrupt();
  ASSERT_TRUE(c.waitEnd());  // no Read may run while the session closes
  EXPECT_TRUE(s->Close().has_value());
  EXPECT_EQ(::kill(pid, 0), -1);
  // Killed processes vanish once their parent (init) collects them.
  for (int i = 0; i < 500 && !(processesWith(bg).empty() && processesWith(fg).empty()); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  auto left = processesWith(bg), left2 = processesWith(fg);
  left.insert(left.end(), left2.begin(), left2.end());
  for (pid_t p : left) {
    std::ifstream st("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    std::getline(st, line);
    ADD_FAILURE() << "left behind: " << line << " (session leader was " << pid << ")";
  }
}

// What runs in a shell's session: nothing while it waits at its prompt; its
// jobs by their command lines, control characters escaped, and a child of a
// job under the job's name only.
TEST(Session, ProgramsInTheSessionAreNamed) {
  auto s = start(bash({"-i"}));
  Collector c(*s);
  ASSERT_TRUE(c.waitFor("$ "));
  auto programs = [&] { return SessionPrograms(s->Pid()); };
  EXPECT_EQ(programs(), std::vector<std::string>{});
  ASSERT_TRUE(s->Write("sleep 301 &\n").has_value());
  ASSERT_TRUE(s->Write("sh -c 'sleep 302; :' x$'\\t'y\n").has_value());
  std::vector<std::string> want = {"sleep 301", "sh -c sleep 302; : x\\ty"};
  auto until = std::chrono::steady_clock::now() + 10s;
  while (programs() != want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(programs(), want);
  EXPECT_TRUE(ProgramName(s->Pid()).ends_with("bash --norc --noprofile -i")) << ProgramName(s->Pid());
  EXPECT_EQ(ProgramName(999999999), "");
  // At most as many as asked for.
  EXPECT_EQ(SessionPrograms(s->Pid(), 1), std::vector<std::string>{"sleep 301"});
}

}  // namespace
}  // namespace velto::terminal
