#include "core/recovery/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "core/base/regular_file.h"
#include "core/base/fd.h"
#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace velto::recovery {

namespace {

// Base names are cut to this many bytes, leaving room for the hash within
// the file system's limit of 255.
constexpr std::size_t kMaxBase = 100;

// header is the first line of a recovery file: it names the file whose text
// follows, quoted, so that any path fits on one line.
std::string header(const std::string& path) { return "recovery of " + Quote(path) + "\n"; }

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

Error sysErr(int err, std::string_view what, const std::string& p) {
  return Wrap(SysError(err, fmt::format("{} {}", what, p)), "recovery");
}

// makeDirs creates dir and its missing parents, each private to the user.
Status makeDirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (errno != ENOENT && errno != ENOTDIR) return Fail(sysErr(errno, "stat", dir));
  std::string parent = path::Dir(dir);
  if (parent != dir)
    if (auto s = makeDirs(parent); !s) return s;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(sysErr(errno, "mkdir", dir));
  return {};
}

// privateDir makes sure dir exists, is the user's own and only theirs.
Status privateDir(const std::string& dir) {
  if (dir.empty()) return Fail(Errorf("recovery: no state directory (neither XDG_STATE_HOME nor HOME is set)"));
  if (auto s = makeDirs(dir); !s) return s;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Fail(sysErr(errno, "stat", dir));
  if (!S_ISDIR(st.st_mode)) return Fail(sysErr(ENOTDIR, "open", dir));
  if (st.st_uid != ::geteuid()) return Fail(Errorf("recovery: {} belongs to another user", dir));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return Fail(sysErr(errno, "chmod", dir));
  return {};
}

void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

// writeTemp writes the bytes to a new private file beside the recovery
// files and answers its name.
Result<std::string> writeTemp(const std::string& dir, const std::string& name, std::string_view head,
                              std::string_view text) {
  std::string tmp = path::Join(dir, fmt::format(".{}.{}.tmp", name, ::getpid()));
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(tmp.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a process that had our pid before and was killed mid-write.
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), flags, 0600);
  }
  if (fd < 0) return Fail(sysErr(errno, "create", tmp));
  Fd f(fd);
  auto undo = [&](int err, std::string_view what) {
    f.Close();
    ::unlink(tmp.c_str());
    return Fail(sysErr(err, what, tmp));
  };
  // The umask may not take bits away from 0600 in every direction we want.
  if (::fchmod(fd, 0600) != 0) return undo(errno, "chmod");
  for (std::string_view part : {head, text})
    if (auto s = WriteAll(fd, part); !s) return undo(s.error().Errno() ? s.error().Errno() : EIO, "write");
  if (::fsync(fd) != 0) return undo(errno, "sync");
  if (::close(f.Release()) != 0) return undo(errno, "close");
  return tmp;
}

std::string untitledName(std::time_t now, int n) {
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return fmt::format("Untitled-{}-{}.txt", stamp, n);
}

// keepUntitled gives the text a new name of its own: never replacing an
// older file, which may hold another buffer's text.
Result<std::string> keepUntitled(const std::string& dir, std::string_view text) {
  std::time_t now = std::time(nullptr);
  auto tmp = writeTemp(dir, "Untitled", "", text);
  if (!tmp) return tmp;
  for (int n = 1; n < 10000; ++n) {
    std::string target = path::Join(dir, untitledName(now, n));
    if (::link(tmp->c_str(), target.c_str()) == 0) {
      ::unlink(tmp->c_str());
      syncDir(dir);
      return target;
    }
    if (errno != EEXIST) {
      int err = errno;
      ::unlink(tmp->c_str());
      return Fail(sysErr(err, "link", target));
    }
  }
  ::unlink(tmp->c_str());
  return Fail(sysErr(EEXIST, "name", path::Join(dir, untitledName(now, 0))));
}

}  // namespace

std::string FileName(const std::string& path) {
  std::string base = path::Base(path);
  if (base.size() > kMaxBase) {
    std::size_t cut = kMaxBase;
    while (cut > 0 && utf8::IsContinuation(base[cut])) --cut;  // a whole character
    base.resize(cut);
  }
  // Names a terminal or a shell would act on are shown plainly.
  for (char& c : base)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  return fmt::format("{}.{:016x}.recover", base, fnv1a(path));
}

Result<std::string> Write(const std::string& dir, const std::string& path, std::string_view text) {
  if (auto s = privateDir(dir); !s) return Fail(s.error());
  if (path.empty()) return keepUntitled(dir, text);
  std::string name = FileName(path);
  auto tmp = writeTemp(dir, name, header(path), text);
  if (!tmp) return tmp;
  std::string target = path::Join(dir, name);
  if (::rename(tmp->c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->c_str());
    return Fail(sysErr(err, "rename", target));
  }
  syncDir(dir);
  return target;
}

Result<std::optional<Entry>> Find(const std::string& dir, const std::string& path) {
  if (dir.empty() || path.empty()) return std::nullopt;
  Entry e;
  e.File = path::Join(dir, FileName(path));
  struct stat st;
  if (::lstat(e.File.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return Fail(sysErr(errno, "stat", e.File));
  }
  // Only a file of ours that nobody else could have written.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return std::nullopt;
  auto data = ReadRegularFile(e.File, MaxBytes);
  if (!data) {
    if (Is(data.error(), ErrNotExist)) return std::nullopt;  // taken by another editor meanwhile
    return Fail(Wrap(data.error(), "recovery: read {}", e.File));
  }
  std::string head = header(path);
  if (!data->starts_with(head)) return std::nullopt;  // another path of the same hash
  data->erase(0, head.size());
  e.Text = std::move(*data);
  e.Written = st.st_mtime;
  return e;
}

Status Remove(const Entry& e) {
  if (::unlink(e.File.c_str()) != 0 && errno != ENOENT) return Fail(sysErr(errno, "remove", e.File));
  return {};
}

}  // namespace velto::recovery
