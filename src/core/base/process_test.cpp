/*
 * Runs real shell scripts through Process::Start, and small files through LookPathIn, to check
 * what the parent sees: output, errors, signals, sessions and reaping. A test usually builds its
 * spec with shell(), starts it, drains the output with readAll and then asks Wait for the status.
 * Where a script prints, the draining comes before Wait, because a child stuck on a full pipe
 * would never exit. The tests need a POSIX shell, /tmp and /proc.
 */
#include "core/base/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace velto {
namespace {

// Reads until end of file, which a pipe reports only once every copy of its write end is closed,
// so a surviving grandchild keeps this blocked. An error other than EINTR also ends the loop and
// keeps what was read; the terminal test relies on that for EIO.
std::string readAll(Fd& fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

ProcessSpec shell(const std::string& script) {
  ProcessSpec cmd;
  cmd.argv = {"/bin/sh", "-c", script};
  return cmd;
}

TEST(Process, PipesEnvironmentAndDirectory) {
  ProcessSpec cmd = shell("read x; echo \"in=$x env=$VELTO_T dir=$(pwd)\"; echo oops >&2; exit 3");
  cmd.env = std::vector<std::string>{"VELTO_T=42", "PATH=/usr/bin:/bin"};
  cmd.dir = "/tmp";
  cmd.in = Stdio::MakePipe();
  cmd.out = Stdio::MakePipe();
  cmd.err = Stdio::MakePipe();
  auto p = Process::Start(cmd);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_TRUE(WriteAll(p->Stdin().Get(), "hello\n").has_value());
  p->Stdin().Close();
  EXPECT_EQ(readAll(p->Stdout()), "in=hello env=42 dir=/tmp\n");
  EXPECT_EQ(readAll(p->Stderr()), "oops\n");
  auto st = p->Wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 3);
  EXPECT_EQ(st->String(), "exit status 3");
}

TEST(Process, ExecFailureIsAnError) {
  ProcessSpec cmd;
  cmd.argv = {"/nonexistent/prog"};
  auto p = Process::Start(cmd);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Text(), "fork/exec /nonexistent/prog: no such file or directory");
  EXPECT_TRUE(Is(p.error(), ErrNotExist));

  cmd = shell("true");
  // /bin/sh itself can be run, so this failure comes from the directory; Start reports it too as
  // an error, not as an exit status.
  cmd.dir = "/nonexistent-dir";
  p = Process::Start(cmd);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(Is(p.error(), ErrNotExist));
}

TEST(Process, KillGroupAndSignalStatus) {
  // The shell stays in wait while sleep runs in the background, and both hold the output pipe. A
  // signal to the shell alone would leave the last read blocked until sleep ends.
  ProcessSpec cmd = shell("sleep 30 & wait");
  cmd.newProcessGroup = true;
  cmd.out = Stdio::MakePipe();
  auto p = Process::Start(cmd);
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->TryWait().has_value());
  EXPECT_EQ(getpgid(p->Pid()), p->Pid());
  ASSERT_TRUE(p->SignalGroup(SIGTERM).has_value());
  auto st = p->Wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->signal, SIGTERM);
  EXPECT_EQ(st->String(), "signal: terminated");
  // The grandchild got the signal too, so the pipe reaches end of file.
  EXPECT_EQ(readAll(p->Stdout()), "");
}

TEST(Process, TerminalAsStdioInNewSession) {
  auto pty = OpenPty();
  ASSERT_TRUE(pty.has_value()) << pty.error().Text();
  ProcessSpec cmd = shell("test -t 0 && echo tty; ps -o sid= -p $$ | tr -d ' '; echo $$");
  cmd.in = cmd.out = cmd.err = Stdio::FromFd(pty->write.Get());
  cmd.newSession = true;
  cmd.controllingTerminal = true;
  auto p = Process::Start(cmd);
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  // Our own copy of the slave must go before the read: while it is open the master never reports
  // EIO, and readAll would block even after the child has exited.
  pty->write.Close();
  std::string out = readAll(pty->read);  // ends with EIO once the child closes the slave
  ASSERT_TRUE(p->Wait().has_value());
  EXPECT_NE(out.find("tty"), std::string::npos) << out;
  std::string pid = std::to_string(p->Pid());
  // The script prints its session id and then its pid, and the terminal turns each newline into
  // "\r\n": pid 1234 must show as "1234\r\n1234".
  EXPECT_NE(out.find(pid + "\r\n" + pid), std::string::npos) << out;  // session id == pid
}

TEST(Process, DescriptorsAreNotInherited) {
  auto extra = MakePipe();
  ASSERT_TRUE(extra.has_value());
  int n = extra->read.Get();
  ProcessSpec cmd = shell("test -e /proc/self/fd/" + std::to_string(n) + " && echo leaked || echo closed");
  cmd.out = Stdio::MakePipe();
  auto p = Process::Start(cmd);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(readAll(p->Stdout()), "closed\n");
  (void)p->Wait();
}

TEST(Process, DestroyingARunningChildReapsIt) {
  pid_t pid;
  {
    auto p = Process::Start(shell("sleep 30"));
    ASSERT_TRUE(p.has_value());
    pid = p->Pid();
  }
  // Signal 0 delivers nothing and only checks that the pid exists. A zombie still exists, so ESRCH
  // shows that the child was reaped, not just killed.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// A Process that takes another child by move reaps the one it held; the
// one moved from holds none.
TEST(Process, MoveAssignmentReapsTheChildItHeld) {
  auto a = Process::Start(shell("sleep 30"));
  auto b = Process::Start(shell("exit 3"));
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Both pids are saved before the move, since afterwards neither object answers for the old child
  // and b answers -1.
  pid_t old = a->Pid(), taken = b->Pid();
  *a = std::move(*b);
  EXPECT_EQ(::kill(old, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(a->Pid(), taken);
  EXPECT_EQ(b->Pid(), -1);
  EXPECT_FALSE(b->Exited());
  auto st = a->Wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 3);
}

TEST(LookPath, SearchesPathAndChecksSlashNames) {
  char tmpl[] = "/tmp/velto-lp-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string exe = dir + "/tool", plain = dir + "/data";
  std::ofstream(exe) << "#!/bin/sh\n";
  std::ofstream(plain) << "x";
  chmod(exe.c_str(), 0755);
  EXPECT_EQ(*LookPathIn("tool", "/nonexistent:" + dir), exe);
  // The file exists but has no execute bit, so the search passes over it and gives the same error
  // as for a missing name.
  auto missing = LookPathIn("data", dir);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(Is(missing.error(), ErrExecNotFound));
  EXPECT_EQ(missing.error().Text(), "exec: \"data\": executable file not found in $PATH");
  // A name with a slash is checked as a path, so the empty search list does not matter.
  EXPECT_EQ(*LookPathIn(exe, ""), exe);
  EXPECT_FALSE(LookPathIn(plain, "").has_value());
  std::string cmd = "rm -rf " + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace velto
