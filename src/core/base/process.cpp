#include "core/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/path.h"
#include "core/base/text.h"

extern char** environ;

namespace velto {

Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(SysError(errno, "pipe"));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<Merged> StartMerged(ProcessSpec cmd) {
  auto pp = MakePipe();
  if (!pp) return Fail(pp.error());
  cmd.out = Stdio::FromFd(pp->write.Get());
  cmd.err = Stdio::FromFd(pp->write.Get());
  auto proc = Process::Start(cmd);
  if (!proc) return Fail(proc.error());
  return Merged{std::move(*proc), std::move(pp->read)};  // our writing end closes here
}

Status SetNonBlocking(int fd, bool on) {
  // The current flags are read first because F_SETFL replaces the whole set.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(SysError(errno, "fcntl"));
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(fd, F_SETFL, flags) < 0) return Fail(SysError(errno, "fcntl"));
  return {};
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError(errno, "write"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string ExitStatus::String() const {
  // A signal number takes precedence over the code, so a child ended by SIGKILL reads "signal:
  // killed".
  if (signal != 0) {
    std::string name = strsignal(signal);
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return "signal: " + name;
  }
  return "exit status " + std::to_string(code);
}

namespace {

// childFail reports errno to the parent through the exec pipe and exits;
// only async-signal-safe calls are allowed here.
[[noreturn]] void childFail(int fd, int stage) {
  // The stage tells the parent which step failed, and errno is captured before write can change
  // it.
  int data[2] = {stage, errno};
  ssize_t r = ::write(fd, data, sizeof data);
  (void)r;
  _exit(127);
}

}  // namespace

Result<Process> Process::Start(const ProcessSpec& cmd) {
  if (cmd.argv.empty()) return Fail(Errorf("exec: no command"));
  const std::string& prog = cmd.argv[0];

  // Everything the child needs is built before fork.
  std::vector<char*> argv;
  // These pointers borrow the strings in cmd, which must stay unchanged until the fork has copied
  // them.
  for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** envArr = environ;
  if (cmd.env) {
    for (const auto& e : *cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    envArr = envp.data();
  }

  Process p;
  Fd childIn, childOut, childErr, nullFd;
  // Fills the two ends for one standard stream. With Inherit both stay empty, and a source of -1
  // later tells the child to leave that descriptor alone. On an early failure the Fd objects close
  // what was opened so far.
  auto setup = [&](const Stdio& s, bool parentWrites, Fd& parentEnd, Fd& childEnd) -> Status {
    switch (s.mode) {
      case Stdio::Mode::Inherit:
        return {};
      case Stdio::Mode::Null: {
        int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0) return Fail(SysError(errno, "open /dev/null"));
        childEnd = Fd(fd);
        return {};
      }
      case Stdio::Mode::Fd: {
        // The child gets a duplicate, so the caller keeps its own descriptor; the minimum of 3
        // keeps the copy clear of the standard ones.
        int fd = fcntl(s.fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return Fail(SysError(errno, "dup"));
        childEnd = Fd(fd);
        return {};
      }
      case Stdio::Mode::Pipe: {
        auto pp = MakePipe();
        if (!pp) return Fail(pp.error());
        if (parentWrites) {
          parentEnd = std::move(pp->write);
          childEnd = std::move(pp->read);
        } else {
          parentEnd = std::move(pp->read);
          childEnd = std::move(pp->write);
        }
        return {};
      }
    }
    return {};
  };
  if (auto s = setup(cmd.in, true, p.in_, childIn); !s) return Fail(s.error());
  if (auto s = setup(cmd.out, false, p.out_, childOut); !s) return Fail(s.error());
  if (auto s = setup(cmd.err, false, p.err_, childErr); !s) return Fail(s.error());

  auto execPipe = MakePipe();
  if (!execPipe) return Fail(execPipe.error());
  const char* dir = cmd.dir.empty() ? nullptr : cmd.dir.c_str();
  int srcs[3] = {childIn.Get(), childOut.Get(), childErr.Get()};
  int errFd = execPipe->write.Get();

  pid_t pid = fork();
  if (pid < 0) return Fail(SysError(errno, "fork"));
  if (pid == 0) {
    // Child: async-signal-safe calls only.
    sigset_t all;
    sigemptyset(&all);
    // The signal mask and ignored signals survive an exec, so both are reset or the new program
    // would inherit them.
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      signal(sig, SIG_DFL);
    }
    if (cmd.newSession) {
      if (setsid() < 0) childFail(errFd, 1);
    } else if (cmd.newProcessGroup) {
      if (setpgid(0, 0) < 0) childFail(errFd, 1);
    }
    // Move the sources out of the way of 0..2 first, so no dup2 clobbers another.
    for (int& s : srcs) {
      if (s >= 0 && s <= 2) {
        s = fcntl(s, F_DUPFD, 10);
        if (s < 0) childFail(errFd, 2);
      }
    }
    for (int i = 0; i < 3; ++i) {
      // dup2 clears close-on-exec on the new descriptor, so 0 to 2 stay open across the exec while
      // the sources marked for it close.
      if (srcs[i] >= 0 && dup2(srcs[i], i) < 0) childFail(errFd, 2);
    }
    if (cmd.newSession && cmd.controllingTerminal) {
      // Descriptor 0 must already be the terminal, and only a session leader may claim one, so
      // this follows both setsid and dup2.
      if (ioctl(0, TIOCSCTTY, 0) < 0) childFail(errFd, 3);
    }
    if (dir && chdir(dir) < 0) childFail(errFd, 4);
    // A relative program path is resolved after the chdir, hence against the new directory. There
    // is no search of PATH here.
    execve(prog.c_str(), argv.data(), envArr);
    childFail(errFd, 5);
  }

  p.pid_ = pid;
  // The parent's write end must close before the read below, or the read would never see end of
  // file after a successful exec.
  execPipe->write.Close();
  childIn.Close();
  childOut.Close();
  childErr.Close();
  int data[2];
  ssize_t n;
  do {
    n = ::read(execPipe->read.Get(), data, sizeof data);
  } while (n < 0 && errno == EINTR);
  // A full record means that a step in the child failed. A successful exec closes the pipe without
  // writing, so the read returns 0.
  if (n == static_cast<ssize_t>(sizeof data)) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // The child is already reaped, and the stored status keeps the destructor of p from signalling
    // or waiting for that pid again.
    p.status_ = ExitStatus{127, 0};
    int stage = data[0], e = data[1];
    switch (stage) {
      case 4:
        return Fail(Wrap(SysError(e, "chdir " + cmd.dir), "fork/exec {}", prog));
      case 5:
        return Fail(Wrap(SysError(e), "fork/exec {}", prog));
      default:
        return Fail(Wrap(SysError(e), "fork/exec {}: child setup", prog));
    }
  }
  return p;
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      status_(std::move(o.status_)) {}

// reap kills and reaps a child that is still running, so that none is left
// behind when its Process goes or takes another child.
static void reap(Process& p) noexcept {
  if (p.Pid() > 0 && !p.Exited()) {
    (void)p.Kill();
    (void)p.Wait();
  }
}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // The old child must be dealt with before pid_ is overwritten, as its pid would be lost.
    reap(*this);
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    status_ = std::exchange(o.status_, std::nullopt);
  }
  return *this;
}

Process::~Process() { reap(*this); }

Status Process::Signal(int sig) const {
  // Once the child is reaped the system may give its pid to another process, so a stored status
  // blocks the call.
  if (pid_ <= 0 || status_) return Fail(Errorf("os: process already finished"));
  if (::kill(pid_, sig) < 0) return Fail(SysError(errno, "kill"));
  return {};
}

Status Process::SignalGroup(int sig) const {
  if (pid_ <= 0 || status_) return Fail(Errorf("os: process already finished"));
  // A negative pid addresses the process group with that id, which the child leads if it was
  // started with newProcessGroup or newSession.
  if (::kill(-pid_, sig) < 0) return Fail(SysError(errno, "kill"));
  return {};
}

Status Process::Kill() const { return Signal(SIGKILL); }

static ExitStatus decode(int st) {
  // A signalled child gets code -1, so it cannot be mistaken for one that exited with 0.
  if (WIFSIGNALED(st)) return ExitStatus{-1, WTERMSIG(st)};
  return ExitStatus{WEXITSTATUS(st), 0};
}

Result<ExitStatus> Process::Wait() {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return *status_;
  if (pid_ <= 0) return Fail(Errorf("os: no process"));
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) return Fail(SysError(errno, "wait"));
  }
  status_ = decode(st);
  return *status_;
}

std::optional<ExitStatus> Process::TryWait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  // waitpid returns 0 while the child still runs, which leaves status_ empty.
  if (r == pid_) status_ = decode(st);
  return status_;
}

Fd ExitedFd(pid_t pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

Result<Pipe> OpenPty() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return Fail(SysError(errno, "open /dev/ptmx"));
  // Ownership is taken at once so that the failure returns below close the master.
  Fd m(master);
  if (grantpt(master) != 0 || unlockpt(master) != 0) return Fail(SysError(errno, "unlockpt"));
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) return Fail(SysError(errno, "ptsname"));
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return Fail(SysError(errno, fmt::format("open {}", name)));
  // The master goes in the read field and the slave in the write field, though both are open for
  // reading and writing.
  return Pipe{std::move(m), Fd(slave)};
}

bool IsExecutable(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  // Any one of the three execute bits is enough; whether this user may run the file is not
  // checked.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

Result<std::string> LookPathIn(const std::string& name, const std::string& pathList) {
  if (name.find('/') != std::string::npos) {
    if (IsExecutable(name)) return name;
    struct stat st;
    // A file that exists but cannot be run reports EACCES; otherwise the errno from stat stands,
    // so Is can tell the two apart.
    int e = ::stat(name.c_str(), &st) != 0 ? errno : EACCES;
    return Fail(Wrap(SysError(e), "exec: {}", Quote(name)));
  }
  if (!name.empty()) {
    std::size_t start = 0;
    while (start <= pathList.size()) {
      std::size_t end = pathList.find(':', start);
      if (end == std::string::npos) end = pathList.size();
      std::string dir = pathList.substr(start, end - start);
      // An empty list element stands for the current directory, so "/bin::/usr/bin" looks there
      // second.
      if (dir.empty()) dir = ".";
      std::string candidate = path::Join(dir, name);
      // Join would clean "./name" down to "name"; the prefix keeps a slash in the result, marking
      // it as a path.
      if (dir == "." ) candidate = "./" + name;
      if (IsExecutable(candidate)) return candidate;
      start = end + 1;
    }
  }
  // ErrExecNotFound is kept as the cause, so callers can test for it with Is.
  return Fail(Error(fmt::format("exec: {}: {}", Quote(name), ErrExecNotFound.Text()), ErrExecNotFound));
}

Result<std::string> LookPath(const std::string& name) { return LookPathIn(name, path::Getenv("PATH")); }

}  // namespace velto
