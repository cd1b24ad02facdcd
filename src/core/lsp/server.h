// Server is a running language server: its process, whose standard input
// and output carry the connection, the client over it, and the thread that
// reads the connection and collects the process when it ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/base/process.h"
#include "core/lsp/client.h"
#include "core/profile/profile.h"

namespace velto::lsp {

inline const Error ErrServerNotFound = NewError("lsp: language server not found");
// A server whose output is no message (a frame or a message that cannot be
// read) is stopped: Failure is this error, with the text of why.
inline const Error ErrUnreadableOutput = NewError("lsp: the server's output is unreadable");

// How long a server may take to end after "exit" before it is killed.
inline constexpr Duration StopGrace = std::chrono::seconds(2);

// FindServer answers the executable to start: the one installed in the
// project (node_modules/.bin in project or the nearest directory above it
// that has one), else the command on PATH, else the first of the server's
// directories that holds it.
Result<std::string> FindServer(const profile::Server& server, const std::string& project = {});
// ProjectServer is the executable installed for project (node_modules/.bin
// of project or of the nearest directory above it that has one), or "".
std::string ProjectServer(const profile::Server& server, const std::string& project);

class Server {
 public:
  ~Server();
  lsp::Client& Client() { return *client_; }
  pid_t Pid() const { return process_->Pid(); }

  // Stop shuts the server down, waits for its process (killing it if it is
  // still alive after StopGrace) and collects it. Answers the shutdown's error.
  Status Stop(const Context& ctx);

  // Failure answers why the connection was given up when the server broke
  // it (the server was then killed): ErrUnreadableOutput, or ErrNotReading
  // when it stopped reading; nothing otherwise.
  std::optional<Error> Failure() const;
  // Exited answers the exit status once the process has ended by itself.
  std::optional<ExitStatus> Exited() const;
  // OnExit is called, on the reading thread, when the process ends while
  // the server was not being stopped. Set it before anything can end.
  void SetOnExit(std::function<void(ExitStatus)> f);

 private:
  friend Result<std::unique_ptr<Server>> StartServerCommand(const Context&, const std::string&,
                                                           const std::vector<std::string>&, const std::string&,
                                                           const std::string&,
                                                           const std::function<void(lsp::Client&)>&);
  Server() = default;
  void readLoop();
  // killUnlessEnded kills the process if it has not been collected (under mu_).
  void killUnlessEnded();

  std::optional<Process> process_;
  std::unique_ptr<lsp::Client> client_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<ExitStatus> exit_;
  std::optional<Error> failure_;
  bool ended_ = false;  // the process was collected
  bool stopping_ = false;
  std::function<void(ExitStatus)> onExit_;
  std::jthread reader_;
};

// StartServerCommand starts command with args in root, connects a client
// named clientName and runs the handshake (bounded by ctx and 30 seconds).
// prepare, when given, sets the client's hooks before anything is read.
Result<std::unique_ptr<Server>> StartServerCommand(const Context& ctx, const std::string& command,
                                                   const std::vector<std::string>& args, const std::string& root,
                                                   const std::string& clientName,
                                                   const std::function<void(lsp::Client&)>& prepare = nullptr);

}  // namespace velto::lsp
