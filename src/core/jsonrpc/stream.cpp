/*
 * Moves bytes over non-blocking descriptors and buffers what is read. FdStream tries the system
 * call first and polls only when it would block, watching its event descriptor as well so that
 * Close can end the wait. Each side counts the calls using its descriptor, and the last to leave
 * closes it if Close came meanwhile. Reader takes no lock and keeps its unread bytes between pos_
 * and end_.
 */
#include "core/jsonrpc/stream.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/base/process.h"

namespace velto::jsonrpc {

Result<std::unique_ptr<FdStream>> FdStream::Make(Fd readFd, Fd writeFd) {
  std::unique_ptr<FdStream> s(new FdStream());
  s->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake_ < 0) return Fail(SysError(errno, "eventfd"));
  // Non-blocking descriptors let Close wake a blocked read or write through
  // the event descriptor instead of closing a descriptor under its user.
  for (Fd* f : {&readFd, &writeFd}) {
    if (f->Valid()) {
      if (auto st = SetNonBlocking(f->Get(), true); !st) return Fail(st.error());
    }
  }
  // Released only after the last step that can fail, so on an early return the Fd arguments still
  // hold the descriptors.
  s->read_.fd = readFd.Release();
  s->write_.fd = writeFd.Release();
  return s;
}

FdStream::~FdStream() {
  Close();
  if (wake_ >= 0) ::close(wake_);
}

// The count, taken under mu_, keeps the descriptor open during the system call, so its number
// cannot be reused for another file meanwhile. Each success needs one release; after -1 there must
// be none.
int FdStream::acquire(Side& s) {
  std::lock_guard lock(mu_);
  if (s.closing || s.fd < 0) return -1;
  ++s.users;
  return s.fd;
}

void FdStream::release(Side& s) {
  std::lock_guard lock(mu_);
  if (--s.users == 0 && s.closing && s.fd >= 0) ::close(std::exchange(s.fd, -1));
}

Status FdStream::closeSide(Side& s) {
  s.closing = true;
  if (s.users > 0 || s.fd < 0) return {};  // the last user closes it
  // EINTR counts as closed: Linux has freed the descriptor by then, and a second close could hit
  // one just opened elsewhere.
  if (::close(std::exchange(s.fd, -1)) != 0 && errno != EINTR) return Fail(SysError(errno, "close"));
  return {};
}

Status FdStream::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  std::uint64_t one = 1;
  // Nothing reads the event descriptor back, so it stays readable and also wakes a call that
  // reaches poll after this.
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  auto a = closeSide(write_);
  auto b = closeSide(read_);
  if (!a) return a;
  return b;
}

Status FdStream::wait(int fd, short events) {
  pollfd p[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError(errno, "poll"));
    }
    // Tested before fd, so closing wins over a ready descriptor. An error or hang-up on fd counts
    // as ready, and the caller's next read or write reports it.
    if (p[1].revents != 0) return Fail(ErrStreamClosed);
    return {};
  }
}

Result<std::size_t> FdStream::Read(char* buf, std::size_t n) {
  int fd = acquire(read_);
  if (fd < 0) return Fail(ErrStreamClosed);
  Result<std::size_t> out = Fail(ErrStreamClosed);
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) {
      out = static_cast<std::size_t>(r);
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      out = Fail(SysError(errno, "read"));
      break;
    }
    if (auto st = wait(fd, POLLIN); !st) {
      out = Fail(st.error());
      break;
    }
  }
  release(read_);
  return out;
}

Status FdStream::Write(std::string_view data) {
  int fd = acquire(write_);
  if (fd < 0) return Fail(ErrStreamClosed);
  Status out;
  while (!data.empty()) {
    ssize_t r = ::write(fd, data.data(), data.size());
    if (r >= 0) {
      data.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      out = Fail(SysError(errno, "write"));
      break;
    }
    if (auto st = wait(fd, POLLOUT); !st) {
      out = st;
      break;
    }
  }
  release(write_);
  return out;
}

Status Reader::fill() {
  if (pos_ < end_) return {};
  pos_ = end_ = 0;
  auto n = s_.Read(buf_.data(), buf_.size());
  if (!n) return Fail(n.error());
  if (*n == 0) return Fail(ErrEOF);
  end_ = *n;
  return {};
}

Status Reader::ReadLine(std::string& out, std::size_t max) {
  std::size_t got = 0;
  for (;;) {
    if (auto st = fill(); !st) return st;
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    std::size_t len = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - start + 1) : end_ - pos_;
    // The limit includes the line feed. With max 4, "abc" and its line feed pass, while "abcd"
    // fails at once because the line feed could only be a fifth byte. The loop goes on only while
    // got is below max, so max - got cannot wrap.
    if (len > max - got || (nl == nullptr && len == max - got)) {
      return Fail(Error(fmt::format("{}: over {} bytes", ErrLineTooLong.Text(), max), ErrLineTooLong));
    }
    out.append(start, len);
    pos_ += len;
    got += len;
    if (nl != nullptr) return {};
  }
}

Status Reader::ReadFull(std::size_t n, std::string& out) {
  std::size_t got = 0;
  while (got < n) {
    if (pos_ == end_ && n - got >= buf_.size()) {
      // Large remainder: read straight into out, growing it no faster than
      // the bytes arrive (at most doubling what has been received).
      std::size_t chunk = std::min(n - got, std::max<std::size_t>(16384, got));
      std::size_t old = out.size();
      out.resize(old + chunk);
      auto r = s_.Read(out.data() + old, chunk);
      if (!r || *r == 0) {
        out.resize(old);
        if (!r) return Fail(r.error());
        return Fail(got == 0 ? ErrEOF : ErrUnexpectedEOF);
      }
      out.resize(old + *r);
      got += *r;
      continue;
    }
    if (auto st = fill(); !st) {
      // ErrEOF is passed on only when no byte was taken, which lets a caller tell a clean end from
      // a message cut short.
      if (Is(st.error(), ErrEOF) && got > 0) return Fail(ErrUnexpectedEOF);
      return st;
    }
    std::size_t take = std::min(n - got, end_ - pos_);
    out.append(buf_.data() + pos_, take);
    pos_ += take;
    got += take;
  }
  return {};
}

Result<std::size_t> Reader::Read(char* buf, std::size_t n) {
  if (pos_ == end_) {
    // A request at least as large as the buffer bypasses it and saves a copy. That is right only
    // while the buffer is empty, or later bytes would overtake the buffered ones.
    if (n >= buf_.size()) return s_.Read(buf, n);
    if (auto st = fill(); !st) {
      if (Is(st.error(), ErrEOF)) return 0;
      return Fail(st.error());
    }
  }
  std::size_t take = std::min(n, end_ - pos_);
  std::memcpy(buf, buf_.data() + pos_, take);
  pos_ += take;
  return take;
}

}  // namespace velto::jsonrpc
