/*
 * Saves a file by writing a temporary one in the target's directory, syncing it, and renaming it
 * over the target. A failure on the way returns an error that names the target, and the old file
 * stays as it was.
 */
#include "core/projectfile/projectfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "core/base/fd.h"
#include "core/base/path.h"

namespace velto::projectfile {

namespace {

Status mkdirAll(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(SysError(ec.value(), "mkdir " + dir));
  return {};
}

}  // namespace

Status Write(const std::string& target, std::string_view data) {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "writing {}", target)); };
  std::string dir = path::Dir(target);
  if (auto s = mkdirAll(dir); !s) return fail(s.error());
  // One generator per thread, so concurrent writers need no lock.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = path::Join(dir, ".projectfile-" + std::to_string(rng() % 10000000000ull) + ".toml");
    // O_EXCL refuses a name already taken; that case alone is retried with a new number, up to 100
    // times.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return fail(SysError(errno, "open " + tmp));
  Fd f(fd);
  // Whatever happens, the temporary name does not outlive this call.
  struct Remove {
    const std::string& name;
    ~Remove() { ::unlink(name.c_str()); }
  } remove{tmp};
  if (auto s = WriteAll(fd, data); !s) return fail(SysError(s.error().Errno(), "write " + tmp));
  // Synced before the rename, so that after a crash the target does not name data that never
  // reached the disk.
  if (fsync(fd) != 0) return fail(SysError(errno, "sync " + tmp));
  // Release gives up ownership first, so f does not close the descriptor again.
  if (::close(f.Release()) != 0) return fail(SysError(errno, "close " + tmp));
  // Unlike the mode given to open, chmod is not reduced by the umask.
  if (::chmod(tmp.c_str(), 0644) != 0) return fail(SysError(errno, "chmod " + tmp));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(SysError(errno, "rename " + tmp + " " + target));
  return {};
}

}  // namespace velto::projectfile
