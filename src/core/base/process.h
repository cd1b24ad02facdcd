// Child processes: argument vector, environment, working directory, pipes or
// a terminal for the standard streams, sessions and process groups.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/fd.h"

namespace velto {

// How one standard stream of the child is connected.
struct Stdio {
  enum class Mode { Inherit, Null, Pipe, Fd };
  Mode mode = Mode::Inherit;
  int fd = -1;  // with Mode::Fd: the descriptor to give the child (not taken over)

  static Stdio Inherit() { return {}; }
  static Stdio Null() { return {Mode::Null, -1}; }
  static Stdio MakePipe() { return {Mode::Pipe, -1}; }
  static Stdio FromFd(int fd) { return {Mode::Fd, fd}; }
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is run as given: a path, or a name found with LookPath first
  std::optional<std::vector<std::string>> env;  // "KEY=value" entries; unset inherits ours
  std::string dir;                              // working directory; empty keeps ours
  Stdio in, out, err;
  bool newSession = false;           // setsid
  bool newProcessGroup = false;      // setpgid(0, 0); ignored with newSession
  bool controllingTerminal = false;  // with newSession: make the child's stdin its controlling terminal
};

struct ExitStatus {
  int code = -1;   // exit code when the child exited
  int signal = 0;  // the signal that ended it, else 0
  bool Success() const { return signal == 0 && code == 0; }
  // "exit status N" or "signal: NAME".
  std::string String() const;
};

class Process {
 public:
  // Start forks and execs cmd.argv[0]. An exec failure (no such program, not
  // executable) is reported here, not as an exit status.
  static Result<Process> Start(const ProcessSpec& cmd);

  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child that is still running when its Process is destroyed is killed
  // and reaped, so no zombie or orphan is left behind.
  ~Process();

  pid_t Pid() const { return pid_; }
  Fd& Stdin() { return in_; }
  Fd& Stdout() { return out_; }
  Fd& Stderr() { return err_; }

  Status Signal(int sig) const;
  // SignalGroup signals the child's process group (for children started in
  // their own session or group).
  Status SignalGroup(int sig) const;
  Status Kill() const;
  // Wait blocks until the child ends; later calls return the same status.
  Result<ExitStatus> Wait();
  // TryWait answers the status if the child has ended, without blocking.
  std::optional<ExitStatus> TryWait();
  bool Exited() const { return status_.has_value(); }

 private:
  Process() = default;
  pid_t pid_ = -1;
  Fd in_, out_, err_;
  std::optional<ExitStatus> status_;
};

// Merged is a child started with its standard output and error on one pipe,
// so that they arrive as one sequence of lines, and that pipe's reading end.
struct Merged {
  Process Proc;
  Fd Output;
};
// StartMerged starts cmd so (its out and err are set here).
Result<Merged> StartMerged(ProcessSpec cmd);

inline const Error ErrExecNotFound = NewError("executable file not found in $PATH");

// LookPath finds a program: a name with a slash is checked as a path;
// otherwise the first executable regular file of that name in PATH.
Result<std::string> LookPath(const std::string& name);
// LookPathIn is LookPath with an explicit search list (PATH syntax).
Result<std::string> LookPathIn(const std::string& name, const std::string& pathList);
// ExitedFd is a descriptor that turns readable once the child pid has
// exited (a pidfd); invalid where the kernel offers none.
Fd ExitedFd(pid_t pid);
// OpenPty opens a new pseudo-terminal pair (both ends close-on-exec).
Result<Pipe> OpenPty();  // read = master, write = slave

// IsExecutable: a regular file with an execute bit set.
bool IsExecutable(const std::string& p);

}  // namespace velto
