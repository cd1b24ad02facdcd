// StartOnPty starts a program on a new 200x60 pseudo-terminal of its own,
// as its controlling terminal: the harness holds the master side.
#pragma once

#include <sys/ioctl.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/process.h"

namespace velto::bench {

struct PtyProcess {
  Process proc;
  Fd master;
};

inline std::optional<PtyProcess> StartOnPty(const std::vector<std::string>& argv, std::vector<std::string> env,
                                            const std::string& dir = "") {
  auto pty = OpenPty();
  if (!pty) return std::nullopt;
  winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 60;
  ioctl(pty->write.Get(), TIOCSWINSZ, &ws);
  ProcessSpec cmd;
  cmd.argv = argv;
  cmd.env = std::move(env);
  cmd.dir = dir;
  cmd.in = cmd.out = cmd.err = Stdio::FromFd(pty->write.Get());
  cmd.newSession = true;
  cmd.controllingTerminal = true;
  auto p = Process::Start(cmd);
  if (!p) return std::nullopt;
  pty->write.Close();
  return PtyProcess{std::move(*p), std::move(pty->read)};
}

}  // namespace velto::bench
