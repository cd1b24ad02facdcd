#include "core/terminal/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/base/path.h"
#include "core/terminal/jobs.h"

extern char** environ;

namespace velto::terminal {

namespace {

struct PTY {
  Fd master, slave;
};

Result<PTY> openPTY() {
  int m = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return Fail(Wrap(SysError(errno), "terminal: opening /dev/ptmx"));
  Fd master(m);
  int unlock = 0;
  if (ioctl(m, TIOCSPTLCK, &unlock) < 0) return Fail(Wrap(SysError(errno), "terminal: unlocking the pseudo-terminal"));
  unsigned int number = 0;
  if (ioctl(m, TIOCGPTN, &number) < 0) return Fail(Wrap(SysError(errno), "terminal: naming the pseudo-terminal"));
  std::string name = "/dev/pts/" + std::to_string(number);
  int s = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) return Fail(Wrap(SysError(errno), "terminal: opening the slave side"));
  return PTY{std::move(master), Fd(s)};
}

Status setWinsize(int master, int width, int height) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(std::clamp(height, 1, 0xFFFF));
  ws.ws_col = static_cast<unsigned short>(std::clamp(width, 1, 0xFFFF));
  if (ioctl(master, TIOCSWINSZ, &ws) < 0) return Fail(Wrap(SysError(errno), "terminal: setting the window size"));
  return {};
}

}  // namespace

std::vector<std::string> ChildEnv(const std::vector<std::string>& base) {
  std::vector<std::string> env;
  env.reserve(base.size() + 1);
  for (const auto& e : base) {
    if (e.starts_with("TERM=")) continue;
    env.push_back(e);
  }
  env.emplace_back("TERM=xterm-256color");
  return env;
}

Result<std::unique_ptr<Session>> Session::Start(const Options& opts) {
  auto pty = openPTY();
  if (!pty) return Fail(pty.error());

  std::string program = opts.Shell;
  if (program.empty()) program = path::Getenv("SHELL");
  if (program.empty()) program = "/bin/sh";
  auto found = LookPath(program);
  if (!found) return Fail(found.error());

  std::vector<std::string> base;
  if (opts.Env) {
    base = *opts.Env;
  } else {
    for (char** e = environ; e && *e; ++e) base.emplace_back(*e);
  }

  ProcessSpec cmd;
  cmd.argv.push_back(*found);
  cmd.argv.insert(cmd.argv.end(), opts.Args.begin(), opts.Args.end());
  cmd.env = ChildEnv(base);
  cmd.dir = opts.Dir;
  cmd.in = cmd.out = cmd.err = Stdio::FromFd(pty->slave.Get());
  cmd.newSession = true;
  cmd.controllingTerminal = true;

  auto wake = MakePipe();
  if (!wake) return Fail(wake.error());

  std::unique_ptr<Session> s(new Session());
  s->command_ = path::Base(program);
  s->wakeRead_ = std::move(wake->read);
  s->wakeWrite_ = std::move(wake->write);
  // The size goes on the terminal before the child exists, so that its first
  // look at the window (stty size, a prompt's layout) sees the real one.
  if (auto st = setWinsize(pty->master.Get(), std::max(opts.Width, 1), std::max(opts.Height, 1)); !st) {
    return Fail(st.error());
  }
  auto proc = Process::Start(cmd);
  if (!proc) return Fail(proc.error());
  s->proc_.emplace(std::move(*proc));
  s->master_ = std::move(pty->master);
  // pty->slave closes here: only the child holds the slave side now, so the
  // master sees the end when the child's side closes.
  return s;
}

Session::~Session() {
  if (master_.Valid() || (proc_ && !proc_->Exited())) (void)Close();
}

Result<std::size_t> Session::Read(std::span<char> buf) {
  for (;;) {
    pollfd fds[2] = {{master_.Get(), POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(Wrap(SysError(errno), "terminal: read"));
    }
    if (fds[1].revents) return Fail(ErrSessionClosed);
    if (fds[0].revents & POLLNVAL) return Fail(ErrSessionClosed);
    ssize_t n = ::read(master_.Get(), buf.data(), buf.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0) return Fail(Errorf("terminal: read: end of output"));
    return Fail(Wrap(SysError(errno), "terminal: read"));
  }
}

Status Session::Write(std::string_view bytes) {
  if (!master_.Valid()) return Fail(ErrSessionClosed);
  return WriteAll(master_.Get(), bytes);
}

Result<Fd> Session::Dup() const {
  if (!master_.Valid()) return Fail(ErrSessionClosed);
  int fd = ::fcntl(master_.Get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Fail(Wrap(SysError(errno), "terminal: dup"));
  return Fd(fd);
}

Status Session::Resize(int width, int height) {
  if (!master_.Valid()) return Fail(ErrSessionClosed);
  return setWinsize(master_.Get(), std::max(width, 1), std::max(height, 1));
}

void Session::Interrupt() {
  if (wakeWrite_.Valid()) {
    char b = 1;
    ssize_t r = ::write(wakeWrite_.Get(), &b, 1);
    (void)r;
  }
}

Status Session::Close() {
  Interrupt();
  Status result;
  pid_t fg = master_.Valid() ? tcgetpgrp(master_.Get()) : -1;
  if (master_.Valid()) {
    master_.Close();
  } else {
    result = Fail(SysError(EINVAL, "terminal: close"));
  }
  if (proc_ && !proc_->Exited()) {
    pid_t sid = proc_->Pid();
    // The whole session goes: its foreground job, the shell's own group, and
    // any process still in the session (a background job, a program that
    // ignores the hang-up signal).
    if (fg > 0) ::kill(-fg, SIGKILL);
    ::kill(-sid, SIGKILL);
    for (const auto& p : SessionProcesses(sid)) ::kill(p.Pid, SIGKILL);
    (void)proc_->Kill();
    (void)proc_->Wait();
  }
  return result;
}

}  // namespace velto::terminal
