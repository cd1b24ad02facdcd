#include "core/tools/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::tools {

namespace {

// How long the output may stay open after the shell has exited: a process
// the command left behind may hold the pipe for good.
constexpr auto kLinger = std::chrono::milliseconds(2000);
constexpr std::size_t kReadSize = 256 * 1024;
constexpr std::size_t kSkipSize = 64 * 1024;
constexpr auto kBatch = std::chrono::milliseconds(2);
static_assert(2 * (MaxKeptBytes + MaxLineBytes) + kReadSize <= MaxBytes);
constexpr std::size_t kTextRoom = 1u << 20;
// A larger pipe lets a fast command run ahead of the reader instead of
// waiting for it every 64 KiB.
constexpr int kPipeSize = 1 << 20;

// trailingPartialRune is the length of an incomplete UTF-8 sequence at the
// end of s (a cut may fall inside a character).
std::size_t trailingPartialRune(std::string_view s) {
  std::size_t i = s.size();
  for (int back = 0; back < 4 && i > 0; ++back) {
    --i;
    if (!utf8::IsContinuation(s[i])) {
      return utf8::FullRune(s.substr(i)) ? 0 : s.size() - i;
    }
  }
  return 0;
}

// lastLineFeed finds the last line feed in [d, d + n), a block at a time
// from the end: most searches end in the first block, and a checker that
// looks at the whole range it is given then looks at little more.
const char* lastLineFeed(const char* d, std::size_t n) {
  while (n > 0) {
    std::size_t k = std::min<std::size_t>(n, 4096);
    if (const void* q = ::memrchr(d + n - k, '\n', k)) return static_cast<const char*>(q);
    n -= k;
  }
  return nullptr;
}

}  // namespace

Result<std::unique_ptr<Run>> Run::Start(const std::string& command, const std::string& dir,
                                        std::function<void()> onLine) {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "running {}", command)); };
  ProcessSpec cmd;
  cmd.argv = {"/bin/sh", "-c", command};
  cmd.dir = dir;
  cmd.in = Stdio::Null();
  cmd.newProcessGroup = true;
  auto proc = StartMerged(cmd);
  if (!proc) return fail(proc.error());
  (void)::fcntl(proc->Output.Get(), F_SETPIPE_SZ, kPipeSize);
  const pid_t pid = proc->Proc.Pid();
  std::unique_ptr<Run> run(new Run(command, std::move(proc->Proc)));
  PumpOptions o;
  o.Output = std::move(proc->Output);
  // The pump is stopped in the destructor, before the rest of the run goes.
  o.ReadInto = [r = run.get()](int fd) { return r->readInto(fd); };
  o.Ended = [r = run.get()] { r->ended(); };
  o.Wake = std::move(onLine);
  // A pidfd turns readable when the shell exits (it stays a zombie until
  // reaped, so its group id cannot be reused under Stop).
  o.Exited = ExitedFd(pid);
  o.Linger = kLinger;
  o.Gather = kBatch;
  o.ReadSize = kReadSize;
  auto pump = Pump::Start(std::move(o));
  if (!pump) return fail(pump.error());  // the run's destructor kills the group
  run->pump_ = std::move(*pump);
  return run;
}

Run::Run(std::string command, Process proc) : command_(std::move(command)), process_(std::move(proc)) {}

Run::~Run() {
  Stop();
  if (pump_) pump_->Stop();
}

std::size_t Run::lineStart(std::uint64_t back) const {
  const char* d = text_.data();
  auto p = static_cast<std::size_t>(open_ - base_);  // just past the last line's line feed
  for (std::uint64_t k = 0; k < back && p > 0; ++k) {
    const char* nl = lastLineFeed(d, p - 1);
    if (!nl) return 0;
    p = static_cast<std::size_t>(nl - d) + 1;
  }
  return p;
}

template <typename F>
void Run::each(std::size_t pos, std::uint64_t n, F&& f) const {
  std::string_view text = text_;
  auto cut = std::lower_bound(cuts_.begin(), cuts_.end(), base_ + pos);
  for (; n > 0; --n) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    bool isCut = cut != cuts_.end() && *cut == base_ + pos;
    if (isCut) ++cut;
    f(text.substr(pos, nl - pos), isCut);
    pos = nl + 1;
  }
}

void Run::split(std::size_t pos, std::uint64_t n, std::vector<std::string>& out) const {
  each(pos, n, [&](std::string_view l, bool isCut) {
    if (isCut) {
      l.remove_suffix(trailingPartialRune(l));
    } else if (!l.empty() && l.back() == '\r') {
      l.remove_suffix(1);
    }
    std::string line = unicode::Sanitize(l, unicode::Policy::Kept);
    if (isCut) line += CutMark;
    out.push_back(std::move(line));
  });
}

std::vector<std::string> Run::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(kept()));
  split(lineStart(kept()), kept(), out);
  return out;
}

std::string Run::Text() const {
  std::lock_guard lock(mu_);
  std::string out;
  bool first = true;
  each(lineStart(kept()), kept(), [&](std::string_view l, bool isCut) {
    if (!first) out += '\n';
    first = false;
    if (isCut) {
      out.append(l.substr(0, l.size() - trailingPartialRune(l)));
      out += CutMark;
    } else {
      out.append(l);
    }
  });
  return out;
}

std::vector<std::string> Run::Lines(std::uint64_t first, std::size_t count) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  if (first >= lines_) return out;
  std::uint64_t end = first + std::min<std::uint64_t>(count, lines_ - first);
  // The kept lines are the last ones; the ones before them are gone.
  std::uint64_t from = std::clamp(lines_ - kept(), first, end);
  out.reserve(static_cast<std::size_t>(end - first));
  out.resize(static_cast<std::size_t>(from - first));
  // Found from the end: the lines drawn are mostly the last ones.
  split(lineStart(lines_ - from), end - from, out);
  return out;
}

std::uint64_t Run::Ended() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::size_t Run::Dropped() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(lines_ - kept());
}

Tally Run::Counts() const {
  if (pump_) pump_->Look();
  std::lock_guard lock(mu_);
  return {lines_, lines_ - kept()};
}

DoneState Run::Done() const {
  if (pump_) pump_->Look();
  std::lock_guard lock(mu_);
  return {finished_, exit_};
}

std::uint64_t Run::Generation() const {
  if (pump_) pump_->Look();
  std::lock_guard lock(mu_);
  return generation_;
}

std::size_t Run::PeakBytes() const {
  std::lock_guard lock(mu_);
  return peak_;
}

void Run::Stop() {
  std::lock_guard lock(mu_);
  if (finished_) return;
  if (!process_.SignalGroup(SIGKILL)) (void)process_.Kill();
}

ssize_t Run::readInto(int fd) {
  std::lock_guard lock(mu_);
  if (skipping_) return skip(fd);
  // The bytes go straight into the text; lines are only counted here.
  std::size_t from = text_.size();
  // Room for the short lines that make up most output, given once: growing
  // a few times over costs fresh pages every time.
  if (text_.capacity() < kTextRoom) text_.reserve(kTextRoom);
  ssize_t n = 0;
  text_.resize_and_overwrite(from + kReadSize, [&](char* p, std::size_t) {
    n = ::read(fd, p + from, kReadSize);
    return from + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
  });
  peak_ = std::max(peak_, text_.capacity());
  if (n > 0) took(from);
  return n;
}

ssize_t Run::skip(int fd) {
  skipped_.resize(kSkipSize);
  ssize_t n = ::read(fd, skipped_.data(), skipped_.size());
  if (n <= 0) return n;
  ++generation_;
  std::string_view chunk(skipped_.data(), static_cast<std::size_t>(n));
  std::size_t nl = chunk.find('\n');
  if (nl == std::string_view::npos) return n;
  endLine();
  skipping_ = false;
  std::size_t from = text_.size();
  text_.append(chunk.substr(nl + 1));
  peak_ = std::max(peak_, text_.capacity());
  took(from);
  return n;
}

void Run::took(std::size_t from) {
  ++generation_;
  const char* d = text_.data();
  std::size_t end = text_.size();
  auto openAt = static_cast<std::size_t>(open_ - base_);
  const void* first = std::memchr(d + from, '\n', end - from);
  std::size_t f = first ? static_cast<std::size_t>(static_cast<const char*>(first) - d) : end;
  if (f - openAt > MaxLineBytes) {
    // The open line is longer than a line is kept: its first MiB stays, the
    // rest goes, here and as it comes.
    std::size_t keep = openAt + MaxLineBytes;
    cuts_.push_back(open_);
    if (!first) {
      text_.resize(keep);
      skipping_ = true;
      return;
    }
    text_.erase(keep, f - keep);
    d = text_.data();
    end = text_.size();
    f = keep;
  }
  if (!first) return;
  // Every line that ends in this chunk after the first is shorter than the
  // chunk: only the line feeds are counted.
  auto last = static_cast<std::size_t>(lastLineFeed(d + f, end - f) - d);
  std::uint64_t n = CountLineFeeds(std::string_view(d + f, last + 1 - f));
  lines_ += n;
  inWindow_ += n;
  open_ = base_ + last + 1;
  compact();
}

void Run::endLine() {
  text_.push_back('\n');
  ++lines_;
  ++inWindow_;
  open_ = base_ + text_.size();
}

void Run::compact() {
  // Let go of the bytes of lines no longer kept once the text outgrows its
  // room, or twice the kept lines: each byte kept is moved at most about
  // once per byte let go, and the text never holds much more than twice
  // MaxKeptBytes.
  if (text_.size() < std::max(kTextRoom - kReadSize, 2 * window_)) return;
  std::uint64_t keep = kept();
  std::size_t start = lineStart(keep);
  // Past the byte bound, the first of those lines go too.
  const auto openAt = static_cast<std::size_t>(open_ - base_);
  while (openAt - start > MaxKeptBytes && keep > 0) {
    start = static_cast<std::size_t>(static_cast<const char*>(std::memchr(text_.data() + start, '\n', openAt - start)) -
                                     text_.data()) + 1;
    --keep;
  }
  inWindow_ = keep;
  window_ = text_.size() - start;
  if (start == 0) return;
  text_.erase(0, start);
  base_ += start;
  while (!cuts_.empty() && cuts_.front() < base_) cuts_.pop_front();
}

void Run::ended() {
  pid_t pid;
  {
    std::lock_guard lock(mu_);
    if (skipping_ || open_ - base_ < text_.size()) endLine();
    skipping_ = false;
    ++generation_;
    pid = process_.Pid();
  }
  // The shell has exited, or it closed its output and will exit, or Stop
  // or the destructor killed its group: waiting here does not hang.
  siginfo_t si{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  auto st = process_.Wait();
  exit_ = st && st->signal == 0 ? st->code : -1;
  finished_ = true;
  ++generation_;
}

}  // namespace velto::tools
