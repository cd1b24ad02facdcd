#include "core/base/pump.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace velto {

namespace {

int msUntil(Pump::Clock::time_point t, Pump::Clock::time_point now) {
  return static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(t - now).count()));
}

void raise(int eventFd) {
  std::uint64_t one = 1;
  ssize_t r = ::write(eventFd, &one, sizeof one);
  (void)r;
}

void lower(int eventFd) {
  std::uint64_t v;
  ssize_t r = ::read(eventFd, &v, sizeof v);
  (void)r;
}

Result<Fd> newEventFd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return Fail(SysError(errno, "pump: eventfd"));
  return Fd(fd);
}

}  // namespace

Result<std::unique_ptr<Pump>> Pump::Start(PumpOptions opts) {
  auto kick = newEventFd();
  if (!kick) return Fail(kick.error());
  auto stop = newEventFd();
  if (!stop) return Fail(stop.error());
  for (const Fd* fd : {&opts.Output, &opts.Input}) {
    if (!fd->Valid()) continue;
    if (auto st = SetNonBlocking(fd->Get(), true); !st) return Fail(Wrap(st.error(), "pump"));
  }
  // A child that dies makes a write fail, instead of killing the editor.
  static std::once_flag ignorePipe;
  if (opts.Input.Valid()) std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  std::unique_ptr<Pump> p(new Pump(std::move(opts)));
  p->kick_ = std::move(*kick);
  p->stop_ = std::move(*stop);
  // The threads are joined in Stop, which the destructor calls.
  p->reader_ = std::jthread([raw = p.get()] { raw->readLoop(); });
  if (p->o_.Input.Valid()) p->writer_ = std::jthread([raw = p.get()] { raw->writeLoop(); });
  return p;
}

Pump::Pump(PumpOptions opts) : o_(std::move(opts)), inputClosed_(!o_.Input.Valid()) {}

Pump::~Pump() { Stop(); }

void Pump::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
    input_.clear();
    queued_ = 0;
  }
  inputCv_.notify_all();
  raise(stop_.Get());
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  o_.Output.Close();
  o_.Input.Close();
  o_.Exited.Close();
}

void Pump::kick() { raise(kick_.Get()); }

void Pump::looked() {
  // Woken and busy with it: the next wake leaves the owner a moment of its
  // own (to draw, to read a key) before it comes.
  if (woken_) holdUntil_ = Clock::now() + o_.Every;
  woken_ = false;
  unseen_ = buffer_.size() > head_;
}

Pump::Taken Pump::Take(std::string& out, std::size_t max) {
  bool wake;
  Taken t;
  {
    std::lock_guard lk(mu_);
    const bool wasWoken = woken_;
    t.Bytes = std::min(max, buffer_.size() - head_);
    out.append(buffer_, head_, t.Bytes);
    head_ += t.Bytes;
    if (head_ == buffer_.size()) {
      buffer_.clear();
      head_ = 0;
    }
    t.Ended = ended_ && buffer_.empty();
    looked();
    // The reader waits for room for a whole read, or for this look before
    // it wakes again.
    const bool room = waitsForRoom_ && o_.BufferLimit - (buffer_.size() - head_) >= std::min(o_.ReadSize, o_.BufferLimit);
    if (room) waitsForRoom_ = false;
    wake = room || (wasWoken && unseen_);
  }
  if (wake) kick();
  return t;
}

void Pump::Look() {
  std::lock_guard lk(mu_);
  looked();
}

Sent Pump::Write(std::string_view bytes) {
  {
    std::lock_guard lk(mu_);
    if (inputClosed_ || stopping_) return Sent::Closed;
    if (bytes.empty()) return Sent::Queued;
    if (bytes.size() > o_.InputLimit - queued_) return Sent::Full;
    input_.emplace_back(bytes);
    queued_ += bytes.size();
  }
  inputCv_.notify_one();
  return Sent::Queued;
}

std::size_t Pump::Queued() const {
  std::lock_guard lk(mu_);
  return queued_;
}

void Pump::wakeNow(std::unique_lock<std::mutex>& lk) {
  if (stopping_) return;
  woken_ = true;
  sinceWake_ = false;
  lastWake_ = Clock::now();
  lk.unlock();
  if (o_.Wake) o_.Wake();
  lk.lock();
}

void Pump::end(std::unique_lock<std::mutex>& lk) {
  if (ended_) return;
  o_.Output.Close();  // a process left behind that still writes is told so
  // The last output and the end are always told at once, merged or not:
  // an owner waiting for the end may not be looking any more.
  if (sinceWake_) wakeNow(lk);
  if (o_.Ended) {
    lk.unlock();
    o_.Ended();
    lk.lock();
  }
  ended_ = true;
  unseen_ = true;
  wakeNow(lk);
}

void Pump::readLoop() {
  const bool push = o_.Sink || o_.ReadInto;
  std::string chunk(o_.ReadInto ? 0 : o_.ReadSize, '\0');
  std::optional<Clock::time_point> exitedAt;
  std::unique_lock lk(mu_);
  if (!o_.Output.Valid()) end(lk);
  while (!stopping_) {
    const auto now = Clock::now();
    int timeout = -1;
    auto within = [&](Clock::time_point t) {
      int ms = msUntil(t, now);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    if (unseen_ && !woken_) {
      // The first output after a quiet spell wakes the owner at once (a
      // typed key's echo shows without delay); a stream of it at most once
      // per Every.
      const auto due = std::max(lastWake_ + o_.Every, holdUntil_);
      if (now >= due) {
        wakeNow(lk);
        continue;
      }
      within(due);
    }
    if (!ended_ && exitedAt) {
      if (now >= *exitedAt + o_.Linger) {
        end(lk);
        continue;
      }
      within(*exitedAt + o_.Linger);
    }
    std::size_t want = 0;
    if (!ended_) {
      const std::size_t held = buffer_.size() - head_;
      want = push ? o_.ReadSize : std::min(chunk.size(), o_.BufferLimit - std::min(o_.BufferLimit, held));
      waitsForRoom_ = want == 0;
    }
    lk.unlock();

    pollfd fds[4] = {{want > 0 ? o_.Output.Get() : -1, POLLIN, 0},
                     {kick_.Get(), POLLIN, 0},
                     {stop_.Get(), POLLIN, 0},
                     {ended_ || exitedAt ? -1 : o_.Exited.Get(), POLLIN, 0}};
    int r = ::poll(fds, 4, timeout);
    if (r > 0 && fds[1].revents) lower(kick_.Get());
    if (r > 0 && fds[3].revents) exitedAt = Clock::now();
    ssize_t n = 0;
    int err = 0;
    const bool readable = r > 0 && fds[0].revents != 0;
    if (readable) {
      if (o_.ReadInto) {
        n = o_.ReadInto(o_.Output.Get());
        err = errno;
      } else {
        n = ::read(o_.Output.Get(), chunk.data(), want);
        err = errno;
        if (n > 0 && o_.Sink) o_.Sink(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
      }
    }
    lk.lock();
    if (!readable) continue;
    if (n <= 0) {
      if (n < 0 && (err == EINTR || err == EAGAIN)) continue;
      end(lk);
      continue;
    }
    if (!push) {
      // What was taken goes once it is the larger part: each byte moves at most once.
      if (head_ > 0 && head_ >= buffer_.size() / 2) {
        buffer_.erase(0, head_);
        head_ = 0;
      }
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
    unseen_ = true;
    sinceWake_ = true;
    if (o_.Gather.count() > 0 && static_cast<std::size_t>(n) < want / 2 && !exitedAt) {
      // A read that emptied the pipe: the child's exit, or Stop, ends the
      // pause at once.
      lk.unlock();
      pollfd pause[2] = {{stop_.Get(), POLLIN, 0}, {o_.Exited.Get(), POLLIN, 0}};
      (void)::poll(pause, 2, static_cast<int>(o_.Gather.count()));
      lk.lock();
    }
  }
}

void Pump::writeLoop() {
  const int in = o_.Input.Get();
  std::unique_lock lk(mu_);
  for (;;) {
    inputCv_.wait(lk, [&] { return stopping_ || !input_.empty(); });
    if (stopping_) return;
    std::string piece = std::move(input_.front());
    input_.pop_front();
    lk.unlock();
    std::size_t at = 0;
    bool failed = false;
    while (at < piece.size()) {
      pollfd fds[2] = {{in, POLLOUT, 0}, {stop_.Get(), POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      if (fds[1].revents) return;
      ssize_t n = ::write(in, piece.data() + at, piece.size() - at);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        std::lock_guard g(mu_);
        queued_ -= std::min(queued_, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      failed = true;
      break;
    }
    lk.lock();
    if (failed) {
      // The child's input is gone: what was queued can never be written.
      inputClosed_ = true;
      input_.clear();
      queued_ = 0;
      return;
    }
  }
}

}  // namespace velto
