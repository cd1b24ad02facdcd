// A program (normally the user's shell) on the slave side of a Linux
// pseudo-terminal, as the leader of a new session with that terminal as its
// controlling terminal; the Session reads its output and writes its input
// through the master side.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/fd.h"
#include "core/base/process.h"

namespace velto::terminal {

struct Options {
  std::string Shell;              // program to run; empty: $SHELL, else /bin/sh
  std::vector<std::string> Args;  // its arguments, without the program name
  std::string Dir;                // working directory; empty: the editor's own
  int Width = 0, Height = 0;      // initial window size in cells (at least 1 each)
  std::optional<std::vector<std::string>> Env;  // "NAME=value" entries; none: the editor's own
};

// Read fails with ErrSessionClosed once Interrupt or Close has been called.
inline const Error ErrSessionClosed = NewError("terminal: session closed");

class Session {
 public:
  // Start opens the pseudo-terminal and starts the child on it.
  static Result<std::unique_ptr<Session>> Start(const Options& opts);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Read blocks until output is there; it fails once the child side is gone
  // (the last process holding the slave side has exited) or after Interrupt.
  Result<std::size_t> Read(std::span<char> buf);
  Status Write(std::string_view bytes);
  // Resize sets the window size (each side at least 1); the kernel tells the
  // child's foreground process group.
  Status Resize(int width, int height);
  // Interrupt makes a Read that blocks, and every later one, fail.
  void Interrupt();
  // Close ends the child: every process of its session is killed (a program
  // that ignores the hang-up signal included) and the child is collected.
  // It returns the result of closing the master side. No Read may be
  // running, so call Interrupt and wait for the reader first.
  Status Close();
  // Dup gives another descriptor for the master side, for a reader or a
  // writer of its own (it shares the file status flags).
  Result<Fd> Dup() const;
  // Command is the base name of the started program, e.g. "bash".
  const std::string& Command() const { return command_; }
  pid_t Pid() const { return proc_ ? proc_->Pid() : -1; }
  // TryWait answers how the child ended, once it has, without waiting.
  std::optional<ExitStatus> TryWait() { return proc_ ? proc_->TryWait() : std::nullopt; }
  // ExitedFd turns readable once the child has exited (a pidfd; invalid
  // without one).
  Fd ExitedFd() const { return proc_ ? velto::ExitedFd(proc_->Pid()) : Fd(); }

 private:
  Session() = default;
  Fd master_;
  std::optional<Process> proc_;
  Fd wakeRead_, wakeWrite_;
  std::string command_;
};

// ChildEnv is the child's environment: every entry of base except those that
// begin with "TERM=", then "TERM=xterm-256color" last.
std::vector<std::string> ChildEnv(const std::vector<std::string>& base);

}  // namespace velto::terminal
