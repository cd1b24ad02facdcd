#include "core/tools/run.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "core/base/utf8.h"

namespace velto::tools {

namespace {

using Clock = std::chrono::steady_clock;

// How long the output may stay open after the shell has exited: a process
// the command left behind may hold the pipe for good.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kReadSize = 64 * 1024;

// cutToRune drops a partial UTF-8 sequence from the end of s.
void cutToRune(std::string& s) {
  std::size_t i = s.size();
  for (int back = 0; back < 4 && i > 0; ++back) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (!utf8::FullRune(std::string_view(s).substr(i))) s.resize(i);
      return;
    }
  }
}

}  // namespace

std::string Visible(std::string_view s) {
  bool clean = true;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // 0xC2 leads the two-byte forms of the C1 controls.
    if (c < 0x20 || c == 0x7F || c == 0xC2) {
      clean = false;
      break;
    }
  }
  if (clean) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t col = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\t') {
        std::size_t n = 8 - col % 8;
        out.append(n, ' ');
        col += n;
      } else if (c < 0x20) {
        utf8::AppendRune(out, 0x2400 + c);
        ++col;
      } else if (c == 0x7F) {
        utf8::AppendRune(out, 0x2421);
        ++col;
      } else {
        out += static_cast<char>(c);
        ++col;
      }
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (d.rune >= 0x80 && d.rune <= 0x9F) {
      utf8::AppendRune(out, utf8::Replacement);
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(d.size)));
    }
    i += static_cast<std::size_t>(d.size);
    ++col;
  }
  return out;
}

Result<std::unique_ptr<Run>> Run::Start(const std::string& command, const std::string& dir,
                                        std::function<void()> onLine) {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "running {}", command)); };
  auto pp = MakePipe();
  if (!pp) return fail(pp.error());
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", command};
  spec.dir = dir;
  spec.in = Stdio::Null();
  // One pipe for both streams, so they arrive as one sequence of lines.
  spec.out = Stdio::FromFd(pp->write.Get());
  spec.err = Stdio::FromFd(pp->write.Get());
  spec.newProcessGroup = true;
  auto proc = Process::Start(spec);
  if (!proc) return fail(proc.error());
  pp->write.Close();
  int q = ::eventfd(0, EFD_CLOEXEC);
  if (q < 0) {
    (void)proc->SignalGroup(SIGKILL);
    return fail(SysError(errno, "eventfd"));
  }
  std::unique_ptr<Run> run(new Run(command, std::move(*proc), std::move(pp->read), std::move(onLine)));
  run->quit_ = Fd(q);
  run->reader_ = std::jthread([r = run.get()] { r->read(); });
  return run;
}

Run::Run(std::string command, Process proc, Fd out, std::function<void()> onLine)
    : command_(std::move(command)), onLine_(std::move(onLine)), out_(std::move(out)), process_(std::move(proc)) {}

Run::~Run() {
  Stop();
  if (quit_.Valid()) {
    std::uint64_t one = 1;
    ssize_t w = ::write(quit_.Get(), &one, sizeof one);
    (void)w;
  }
  if (reader_.joinable()) reader_.join();
}

std::vector<std::string> Run::Lines() const {
  std::lock_guard lock(mu_);
  return {lines_.begin(), lines_.end()};
}

std::size_t Run::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

DoneState Run::Done() const {
  std::lock_guard lock(mu_);
  return {finished_, exit_};
}

std::uint64_t Run::Generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

void Run::Stop() {
  std::lock_guard lock(mu_);
  if (finished_) return;
  if (!process_.SignalGroup(SIGKILL)) (void)process_.Kill();
}

void Run::append(std::vector<std::string>& batch) {
  {
    std::lock_guard lock(mu_);
    for (auto& l : batch) {
      if (lines_.size() >= MaxLines) {
        lines_.pop_front();
        ++dropped_;
      }
      lines_.push_back(std::move(l));
    }
    ++generation_;
  }
  batch.clear();
}

void Run::read() {
  pid_t pid;
  {
    std::lock_guard lock(mu_);
    pid = process_.Pid();
  }
  // A pidfd turns readable when the shell exits (it stays a zombie until
  // reaped below, so its group id cannot be reused under Stop).
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  auto shellExited = [&] {
    siginfo_t si{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
  };

  std::string buf(kReadSize, '\0');
  std::string pending;
  bool cutting = false;
  std::vector<std::string> batch;
  std::optional<Clock::time_point> exitedAt;
  bool abandoned = false;

  auto endLine = [&] {
    std::string line = std::move(pending);
    pending.clear();
    if (cutting) {
      cutToRune(line);
      line += CutMark;
      cutting = false;
    } else if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    batch.push_back(Visible(line));
  };

  while (true) {
    int timeout = -1;
    if (exitedAt) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*exitedAt + kLinger - Clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count()) + 1;
    } else if (!pidfd.Valid()) {
      timeout = 50;
    }
    pollfd fds[3] = {{out_.Get(), POLLIN, 0},
                     {quit_.Get(), POLLIN, 0},
                     {exitedAt ? -1 : pidfd.Get(), POLLIN, 0}};
    int r = ::poll(fds, 3, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      abandoned = true;
      break;
    }
    if (!exitedAt && (fds[2].revents || (!pidfd.Valid() && shellExited()))) exitedAt = Clock::now();
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(out_.Get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (!cutting) {
        if (pending.size() + piece.size() > MaxLineBytes) {
          pending.append(piece.substr(0, MaxLineBytes - pending.size()));
          cutting = true;
        } else {
          pending.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      endLine();
      chunk.remove_prefix(nl + 1);
    }
    if (!batch.empty()) {
      append(batch);
      if (onLine_) onLine_();
    }
  }
  if (!pending.empty() || cutting) endLine();
  if (!batch.empty()) append(batch);
  out_.Close();

  // The shell has exited, or it closed its output and will exit, or Stop
  // or the destructor killed its group: waiting here does not hang.
  siginfo_t si{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mu_);
    auto st = process_.Wait();
    exit_ = st && st->signal == 0 ? st->code : -1;
    finished_ = true;
    ++generation_;
  }
  if (!abandoned && onLine_) onLine_();
}

}  // namespace velto::tools
