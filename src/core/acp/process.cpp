#include "core/acp/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/path.h"

extern char** environ;

namespace velto::acp {

tracer::tracer(std::unique_ptr<jsonrpc::Stream> s, Fd file, std::function<std::chrono::system_clock::time_point()> now)
    : stream_(std::move(s)), file_(std::move(file)), now_(std::move(now)) {}

Result<std::size_t> tracer::Read(char* buf, std::size_t n) {
  auto got = stream_->Read(buf, n);
  // An error or a count of 0, the end of the stream, leaves nothing to trace.
  if (got && *got > 0) trace(0, std::string_view(buf, *got));
  return got;
}

Status tracer::Write(std::string_view data) {
  auto st = stream_->Write(data);
  // A failed write may have sent part of it; that part is not known here, so
  // only a whole write is traced.
  if (st) trace(1, data);
  return st;
}

void tracer::line(int dir, std::string_view text) {
  auto t = now_();
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // The remainder is the part within the second: 1700000000123 ms gives 123.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // localtime_r fills the caller's tm, where localtime would share one static buffer between
  // threads.
  localtime_r(&secs, &tm);
  std::string out = fmt::format("{:02}:{:02}:{:02}.{:03} {}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
                                dir == 0 ? "<- " : "-> ");
  out.append(text);
  out += '\n';
  (void)WriteAll(file_.Get(), out);
}

// Text is kept per direction until its newline comes, since a read may end in mid-line: "pa" and
// then "rt\n" give the one line "part". The lock is needed because reads and writes may run on
// different threads; line relies on it being held.
void tracer::trace(int dir, std::string_view bytes) {
  std::lock_guard lock(mu_);
  std::string& p = partial_[dir];
  p.append(bytes);
  std::size_t from = 0;
  for (;;) {
    std::size_t nl = p.find('\n', from);
    if (nl == std::string::npos) break;
    line(dir, std::string_view(p).substr(from, nl - from));
    from = nl + 1;
  }
  // Drops all finished lines in one move; with no newline found, from is still 0 and nothing goes.
  p.erase(0, from);
}

Status tracer::Close() {
  auto st = stream_->Close();
  std::lock_guard lock(mu_);
  // A second Close finds the file gone, so an unfinished line is written out only once.
  if (!file_.Valid()) return st;
  for (int dir = 0; dir < 2; ++dir) {
    if (!partial_[dir].empty()) line(dir, partial_[dir]);
    partial_[dir].clear();
  }
  file_.Close();
  return st;
}

std::unique_ptr<jsonrpc::Stream> traceStream(std::unique_ptr<jsonrpc::Stream> s) {
  std::string file = path::Getenv("VELTO_ACP_TRACE");
  if (file.empty()) return s;
  // The trace holds whole files the agent reads and writes: only the user may read it.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // A trace that cannot be opened does not keep the agent from starting.
  if (fd < 0) return s;
  return std::make_unique<tracer>(std::move(s), Fd(fd), [] { return std::chrono::system_clock::now(); });
}

std::string workingDirectory(const std::string& projectDir, const Agent& agent) {
  if (agent.Cwd.empty()) return projectDir;
  if (path::IsAbs(agent.Cwd)) return agent.Cwd;
  return path::Join(projectDir, agent.Cwd);
}

std::optional<std::vector<std::string>> environment(const Agent& agent) {
  if (agent.Env.empty()) return std::nullopt;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [k, v] : agent.Env) {
    // The "=" belongs to the prefix, so that setting PATH does not also remove PATHEXT.
    std::string prefix = k + "=";
    // The inherited entry has to go: with two entries of one name, getenv would commonly answer
    // the first, which is the old one.
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + v);
  }
  return env;
}

Result<std::unique_ptr<process>> startProcess(const std::string& projectDir,
                                              std::function<void(const std::string&)> onLog, const Agent& agent) {
  ProcessSpec cmd;
  auto prog = LookPath(agent.Command);
  if (!prog) return Fail(Wrap(prog.error(), "acp: starting {}", agent.CommandLine()));
  cmd.argv.push_back(*prog);
  for (const auto& a : agent.Args) cmd.argv.push_back(a);
  cmd.dir = workingDirectory(projectDir, agent);
  cmd.env = environment(agent);
  cmd.in = cmd.out = cmd.err = Stdio::MakePipe();
  auto child = Process::Start(cmd);
  if (!child) return Fail(Wrap(child.error(), "acp: starting {}", agent.CommandLine()));
  std::unique_ptr<process> p(new process());
  PumpOptions o;
  o.Output = std::move(child->Stderr());
  // The pump is stopped (in Stop, at the latest in the destructor) before
  // the process it writes into goes.
  o.Sink = [raw = p.get()](std::string_view got) { raw->logBytes(got); };
  o.Ended = [raw = p.get()] { raw->logEnded(); };
  // A program that leaves a child of its own holding standard error open
  // has its log read for a moment after it exits, not for good.
  const pid_t pid = child->Pid();
  o.Exited = ExitedFd(pid);
  auto stream = jsonrpc::FdStream::Make(std::move(child->Stdout()), std::move(child->Stdin()));
  p->command_.emplace(std::move(*child));
  if (!stream) return Fail(Wrap(stream.error(), "acp: connecting to {}", agent.Command));  // ~process kills it
  p->stream_ = traceStream(std::move(*stream));
  p->onLog_ = std::move(onLog);
  auto pump = Pump::Start(std::move(o));
  if (!pump) return Fail(Wrap(pump.error(), "acp: connecting to {}", agent.Command));
  p->err_ = std::move(*pump);
  return p;
}

void process::emit(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  {
    std::lock_guard lock(mu_);
    log_.push_back(line);
    if (log_.size() > kLogLines) log_.erase(log_.begin());
  }
  // Called with mu_ released, so that the callback may itself call Log.
  if (onLog_) onLog_(line);
}

void process::logBytes(std::string_view got) {
  while (!got.empty()) {
    std::size_t nl = got.find('\n');
    std::string_view piece = got.substr(0, nl);
    if (!skipping_) {
      pending_.append(piece);
      if (pending_.size() > kLogLineLimit) {
        // An endless line is cut at the limit and the rest of it dropped,
        // so the pipe keeps draining.
        pending_.resize(kLogLineLimit);
        emit(std::exchange(pending_, {}));
        skipping_ = true;
      }
    }
    if (nl == std::string_view::npos) break;
    // A line cut at the limit was emitted then; its newline only ends the skipping.
    if (!skipping_) emit(std::exchange(pending_, {}));
    pending_.clear();
    skipping_ = false;
    got.remove_prefix(nl + 1);
  }
}

void process::logEnded() {
  // A last line without a newline is logged before errEnded_ is set, so Exit cannot answer without
  // it.
  if (!pending_.empty() && !skipping_) emit(std::exchange(pending_, {}));
  {
    std::lock_guard lock(mu_);
    errEnded_ = true;
  }
  errCv_.notify_all();
}

std::vector<std::string> process::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

Result<std::string> Framing::ReadMessage(jsonrpc::Reader& r) {
  for (;;) {
    std::size_t nl = pending_.find('\n', scanned_);
    if (nl == std::string::npos && ended_) {
      // The end is reported only once nothing is left; text after the last newline is given as a
      // message first.
      if (pending_.empty()) return Fail(jsonrpc::ErrEOF);
      std::string last = std::move(pending_);
      pending_.clear();
      scanned_ = 0;
      if (last.back() == '\r') last.pop_back();
      if (last.empty()) continue;
      return last;
    }
    if (nl == std::string::npos) {
      // The next search starts where this one ended, so a long message arriving in pieces is not
      // scanned from its start after each read.
      scanned_ = pending_.size();
      // Tested only while no newline is held, so pending_ passes the limit by at most one read,
      // 65536 bytes.
      if (pending_.size() > kMessageLimit) {
        return Fail(Error(fmt::format("{}: over {} bytes with no newline", ErrMessageTooLarge.Text(), kMessageLimit),
                          ErrMessageTooLarge));
      }
      char buf[65536];
      auto n = r.Read(buf, sizeof buf);
      if (!n) return Fail(n.error());
      if (*n == 0) {
        ended_ = true;
      } else {
        pending_.append(buf, *n);
      }
      continue;
    }
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    // What remains after the cut has not been searched yet.
    scanned_ = 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;  // blank lines between messages
    return line;
  }
}

// The newline goes out in the same Write as the body. body must hold no raw newline, or the other
// end would take it for two messages.
Status Framing::WriteMessage(jsonrpc::Stream& w, std::string_view body) {
  std::string b;
  b.reserve(body.size() + 1);
  b.append(body);
  b += '\n';
  if (auto st = w.Write(b); !st) return Fail(Wrap(st.error(), "acp: writing a message"));
  return {};
}

Status process::Stop() {
  Status st = stream_ ? stream_->Close() : Status{};
  std::lock_guard lock(waitMu_);
  // A later call closes the stream again but leaves the child, already reaped, alone.
  if (stopped_) return st;
  stopped_ = true;
  if (command_) {
    (void)command_->Kill();
    (void)command_->Wait();
  }
  if (err_) err_->Stop();
  {
    // No more of its standard error will be read.
    std::lock_guard l(mu_);
    // Set here too, so that an Exit waiting for the end of the log wakes up rather than sitting
    // out its time.
    errEnded_ = true;
  }
  errCv_.notify_all();
  return st;
}

std::optional<ExitStatus> process::Exit(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  std::optional<ExitStatus> status;
  for (;;) {
    {
      // Held for one look and not through the sleep, so that Stop can get in between.
      std::lock_guard lock(waitMu_);
      if (!command_) return std::nullopt;
      status = command_->TryWait();
      if (status) break;
      if (stopped_) return std::nullopt;
    }
    // Comes after the look, so a d of 0 still learns of a program that has already ended.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Its last words on standard error may still be in the pipe.
  std::unique_lock lock(mu_);
  // Shares the one deadline with the loop above; if it passes, the status is answered all the
  // same.
  errCv_.wait_until(lock, until, [&] { return errEnded_; });
  return status;
}

process::~process() { (void)Stop(); }

}  // namespace velto::acp
