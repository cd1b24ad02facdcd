#include "core/lsp/server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/base/path.h"
#include "core/base/text.h"

namespace velto::lsp {

std::string ProjectServer(const profile::Server& server, const std::string& project) {
  // A project's own server ("npm i -D") is found as npm's scripts find it:
  // the nearest node_modules/.bin going up from the project.
  if (project.empty() || server.Command.find('/') != std::string::npos) return {};
  for (std::string dir = path::Clean(project);;) {
    std::string candidate = path::Join({dir, "node_modules", ".bin", server.Command});
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    std::string parent = path::Dir(dir);
    if (parent == dir) return {};
    dir = parent;
  }
}

Result<std::string> FindServer(const profile::Server& server, const std::string& project) {
  if (auto own = ProjectServer(server, project); !own.empty()) return own;
  if (auto p = LookPath(server.Command); p) return *p;
  std::string tried;
  for (const auto& d : server.Dirs) {
    if (d.empty()) continue;
    tried += " or " + d;
    std::string candidate = path::Join(d, server.Command);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
  }
  return Fail(Error(fmt::format("{}: {} is not in PATH{}", ErrServerNotFound.Text(), server.Command, tried),
                    ErrServerNotFound));
}

Server::~Server() {
  // A server that was never stopped is closed and collected here.
  if (client_) client_->Close();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (process_ && reader_.joinable()) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, StopGrace, [&] { return ended_; })) killUnlessEnded();
  }
  if (reader_.joinable()) reader_.join();
}

void Server::killUnlessEnded() {
  // The reading thread collects the process; until it says so the pid is ours.
  if (!ended_) ::kill(process_->Pid(), SIGKILL);
}

void Server::readLoop() {
  auto run = client_->Run();
  if (!run) {
    // The server broke the protocol (an endless header, a message that is
    // not JSON): nothing more can be read from it, so it is stopped.
    std::lock_guard lock(mu_);
    failure_ = Is(run.error(), jsonrpc::ErrNotReading) ? run.error() : Error(run.error().Text(), ErrUnreadableOutput);
    killUnlessEnded();
  }
  // The connection ended: the server exited or closed its output, or we
  // closed the stream. Collect the process.
  auto st = process_->Wait();
  std::function<void(ExitStatus)> notify;
  ExitStatus es = st ? *st : ExitStatus{};
  {
    std::lock_guard lock(mu_);
    exit_ = es;
    ended_ = true;
    if (!stopping_) notify = onExit_;
  }
  cv_.notify_all();
  if (notify) notify(es);
}

std::optional<Error> Server::Failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

std::optional<ExitStatus> Server::Exited() const {
  std::lock_guard lock(mu_);
  return exit_;
}

void Server::SetOnExit(std::function<void(ExitStatus)> f) {
  std::optional<ExitStatus> already;
  {
    std::lock_guard lock(mu_);
    onExit_ = f;
    if (ended_ && !stopping_) already = exit_;
  }
  if (already && f) f(*already);
}

Status Server::Stop(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  Status out = client_->Shutdown(ctx);
  client_->Close();
  // A server that ignores both "exit" and its closed input is killed after
  // a short grace period, so quitting never hangs on it.
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, StopGrace, [&] { return ended_; })) killUnlessEnded();
  }
  if (reader_.joinable()) reader_.join();
  return out;
}

Result<std::unique_ptr<Server>> StartServerCommand(const Context& ctx, const std::string& command,
                                                   const std::vector<std::string>& args, const std::string& root,
                                                   const std::string& clientName,
                                                   const std::function<void(lsp::Client&)>& prepare) {
  // A server that dies must make our writes fail, not end the editor.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  ProcessSpec cmd;
  cmd.argv.push_back(command);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.dir = root;
  cmd.in = Stdio::MakePipe();
  cmd.out = Stdio::MakePipe();
  cmd.err = Stdio::Null();
  auto proc = Process::Start(cmd);
  if (!proc) return Fail(Wrap(proc.error(), "lsp: starting {}", command));

  std::unique_ptr<Server> s(new Server());
  Fd toChild = std::move(proc->Stdin());
  Fd fromChild = std::move(proc->Stdout());
  s->process_.emplace(std::move(*proc));
  auto stream = jsonrpc::FdStream::Make(std::move(fromChild), std::move(toChild));
  if (!stream) {
    s->process_->Kill();
    s->process_->Wait();
    return Fail(Wrap(stream.error(), "lsp: connecting to the server's input"));
  }
  s->client_ = std::make_unique<lsp::Client>(std::move(*stream), root, clientName);
  if (prepare) prepare(*s->client_);
  s->reader_ = std::jthread([raw = s.get()] { raw->readLoop(); });
  if (auto st = s->client_->Initialize(ctx); !st) {
    (void)s->Stop(ctx);
    // Said as the reason the connection closed under the handshake.
    if (auto f = s->Failure(); f && Is(st.error(), jsonrpc::ErrClosed)) return Fail(Wrap(*f, "lsp: initialize"));
    return Fail(st.error());
  }
  return s;
}

}  // namespace velto::lsp
