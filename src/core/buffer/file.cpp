#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/base/fd.h"
#include "core/base/path.h"
#include "core/buffer/buffer.h"

namespace velto::buffer {

namespace {

// readFile reads a whole regular file. Devices, FIFOs and directories are
// refused: reading them could block or never end.
Result<std::string> readFile(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(SysError(errno, "open " + p));
  Fd f(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(SysError(errno, "stat " + p));
  if (S_ISDIR(st.st_mode)) return Fail(SysError(EISDIR, "read " + p));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read {}: not a regular file", p));
  (void)SetNonBlocking(fd, false);
  std::string data;
  // One byte to spare: the line store appends a final line feed in place.
  data.reserve(static_cast<std::size_t>(st.st_size) + 1);
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() + 65536);
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError(errno, "read " + p));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

}  // namespace

Result<Buffer> Buffer::Open(const std::string& p) {
  Buffer b;
  b.path_ = p;
  auto data = readFile(p);
  if (!data) {
    if (Is(data.error(), ErrNotExist)) return b;  // a new file
    return Fail(Wrap(data.error(), "buffer: open {}", p));
  }
  b.setTextLoaded(std::move(*data));
  b.modified_ = false;
  b.clearHistory();
  return b;
}

Result<bool> Buffer::Reload() {
  if (path_.empty()) return Fail(ErrNoPath);
  if (modified_) return Fail(ErrModified);
  auto data = readFile(path_);
  if (!data) return Fail(Wrap(data.error(), "buffer: reload {}", path_));
  if (*data == Text()) return false;
  Position keep = cursor_;
  setTextLoaded(std::move(*data));
  modified_ = false;
  clearHistory();
  cursor_ = Clamp(keep);
  return true;
}

Status Buffer::SaveAs(const std::string& p) {
  if (auto s = writeFileAtomically(p, Text()); !s) return s;
  path_ = p;
  modified_ = false;
  return {};
}

Status writeFileAtomically(const std::string& target, std::string_view data) {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "buffer: save {}", target)); };
  std::string dir = path::Dir(target);
  std::string base = path::Base(target);
  static thread_local std::mt19937_64 rng(std::random_device{}());
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = path::Join(dir, "." + base + "." + std::to_string(rng() % 10000000000ull));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return fail(SysError(errno, "open " + tmp));
  Fd f(fd);
  auto cleanup = [&](const Error& e) {
    f.Close();
    ::unlink(tmp.c_str());
    return fail(e);
  };
  mode_t mode = 0644;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
  if (fchmod(fd, mode) != 0) return cleanup(SysError(errno, "chmod " + tmp));
  if (auto s = WriteAll(fd, data); !s) return cleanup(SysError(s.error().Errno(), "write " + tmp));
  // Flush before the rename: otherwise a crash right after it can leave an
  // empty file where the old one was.
  if (fsync(fd) != 0) return cleanup(SysError(errno, "sync " + tmp));
  if (::close(f.Release()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(SysError(e, "close " + tmp));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(SysError(e, "rename " + tmp + " " + target));
  }
  // Make the rename itself durable; failing here loses nothing already written.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace velto::buffer
