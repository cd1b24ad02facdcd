/*
 * Reads a whole regular file into a string under a size limit, turning away directories, FIFOs and
 * devices. ReadRegularFile opens the path and closes it again; ReadOpenedFile does the checks and
 * the reading on a descriptor that stays the caller's.
 */
#include "core/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/fd.h"

namespace velto {

namespace {

// Uses the largest unit that divides n exactly, so nothing is rounded: 1,572,864 gives "1536 KiB",
// 1000 gives "1000 bytes".
std::string sizeText(std::size_t n) {
  if (n % (1 << 20) == 0) return fmt::format("{} MiB", n >> 20);
  if (n % (1 << 10) == 0) return fmt::format("{} KiB", n >> 10);
  return fmt::format("{} bytes", n);
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  // Non-blocking, so that opening a FIFO returns at once; no controlling
  // terminal from a device either.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(SysError(errno, "open " + path));
  Fd f(fd);
  return ReadOpenedFile(fd, path, limit);
}

// Reads from the descriptor's current position and leaves it in blocking mode.
Result<std::string> ReadOpenedFile(int fd, const std::string& path, std::size_t limit) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(SysError(errno, "stat " + path));
  if (S_ISDIR(st.st_mode)) return Fail(SysError(EISDIR, "read " + path));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("not a regular file"));
  if (static_cast<std::size_t>(st.st_size) > limit) return Fail(Errorf("larger than {}", sizeText(limit)));
  (void)SetNonBlocking(fd, false);
  // The size can change under us: read at most one byte past the bound.
  std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (got > limit) return Fail(Errorf("larger than {}", sizeText(limit)));
      // Growth stops at limit + 1, enough to tell a file at the limit from a larger one. With
      // limit 100, a 10-byte file that grows takes the buffer from 11 to 101.
      data.resize(std::min(data.size() * 2 + 4096, limit + 1));
    }
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError(errno, "read " + path));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return Fail(Errorf("larger than {}", sizeText(limit)));
  data.resize(got);
  return data;
}

}  // namespace velto
