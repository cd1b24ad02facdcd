#include "core/acp/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "core/base/regular_file.h"
#include "core/base/fd.h"
#include "core/base/path.h"
#include "core/base/text.h"

namespace velto::acp {

namespace {

// Ends link loops: the 41st link met in one path fails with ELOOP.
constexpr int kMaxLinks = 40;

// pushPath puts p's components on todo so that the first comes off first.
void pushPath(std::vector<std::string>& todo, std::string_view p) {
  auto parts = Split(p, '/');
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!it->empty() && *it != ".") todo.push_back(std::move(*it));
  }
}

// resolve follows p as the system would, component by component, links
// included (a link's ".." applies to where the link leads). Only the last
// component may be missing: it is a file still to be made.
Result<std::string> resolve(const std::string& p) {
  std::vector<std::string> todo, done;
  pushPath(todo, p);
  auto joined = [&] {
    std::string s;
    for (const auto& c : done) s += "/" + c;
    return s.empty() ? std::string("/") : s;
  };
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.back());
    todo.pop_back();
    if (c == "..") {
      // ".." at the root stays at the root.
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(std::move(c));
    std::string cur = joined();
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT && todo.empty()) break;
      return Fail(SysError(errno, "lstat " + cur));
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > kMaxLinks) return Fail(SysError(ELOOP, "resolve " + p));
    std::string to(PATH_MAX, '\0');
    ssize_t n = ::readlink(cur.c_str(), to.data(), to.size());
    if (n < 0) return Fail(SysError(errno, "readlink " + cur));
    // readlink adds no terminating NUL; its return value is the only length.
    to.resize(static_cast<std::size_t>(n));
    // The link's own name goes, so a relative target continues from the directory holding the
    // link, while an absolute one starts again from the root.
    done.pop_back();
    if (path::IsAbs(to)) done.clear();
    pushPath(todo, to);
  }
  return joined();
}

Error swapped(const std::string& p) {
  return Errorf("{} became a symbolic link after it was checked; nothing was done", p);
}

// openDir opens rel (a directory below root, no links on the way) one
// component at a time, never following a link.
Result<Fd> openDir(const std::string& root, std::string_view rel) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError(errno, "open " + root));
  Fd dir(fd);
  std::string at = root;
  for (const auto& c : Split(rel, '/')) {
    if (c.empty() || c == ".") continue;
    at = path::Join(at, c);
    int next = ::openat(dir.Get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // errno is saved because fstatat may overwrite it. The entry is looked at again because the
      // failed open alone does not tell a link from a plain file.
      int e = errno;
      struct stat st;
      if (::fstatat(dir.Get(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return Fail(swapped(at));
      }
      return Fail(SysError(e, "open " + at));
    }
    dir = Fd(next);
  }
  return dir;
}

// protectionOf tells why changing file (at rel inside the project) needs
// the user's word.
Protection protectionOf(const std::string& file, const std::string& rel, const std::string& configDir) {
  auto parts = Split(rel, '/');
  for (const auto& c : parts) {
    if (c == ".git") return Protection::Git;
  }
  if (!parts.empty() && parts.front() == configDir) return Protection::Settings;
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
    return Protection::Executable;
  }
  return Protection::None;
}

std::string why(Protection p, const std::string& configDir) {
  switch (p) {
    case Protection::None: return "";
    case Protection::Git: return "It is inside .git: git runs the commands that its settings and hooks name.";
    case Protection::Settings:
      return "It is one of the project's " + configDir + " files: they name the commands the editor runs.";
    case Protection::Executable: return "It is an executable file.";
  }
  return "";
}

constexpr int kMaxDepth = 256;

// clearDir empties the directory open as dir (at is its path, for errors),
// never following a link and never leaving the file system dev.
Status clearDir(int dir, const std::string& at, dev_t dev, int depth) {
  if (depth > kMaxDepth) return Fail(Errorf("remove {}: directories nested too deep", at));
  // The names are read first: removing entries while reading may skip some.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError(errno, "open " + at));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return Fail(SysError(e, "open " + at));
  }
  std::vector<std::string> names;
  errno = 0;
  while (auto* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return Fail(SysError(readErr, "read " + at));
  for (const auto& n : names) {
    std::string here = at + "/" + n;
    struct stat st;
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return Fail(SysError(errno, "stat " + here));
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) return Fail(SysError(errno, "remove " + here));
      continue;
    }
    int sub = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      // Replaced by a link or a file since: that name goes, as itself.
      if (errno != ELOOP && errno != ENOTDIR) return Fail(SysError(errno, "open " + here));
      if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) return Fail(SysError(errno, "remove " + here));
      continue;
    }
    Fd held(sub);
    if (::fstat(sub, &st) != 0) return Fail(SysError(errno, "stat " + here));
    if (st.st_dev != dev) return Fail(Errorf("remove {}: another file system is mounted there; it is left", here));
    if (auto s = clearDir(sub, here, dev, depth + 1); !s) return s;
    if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return Fail(SysError(errno, "remove " + here));
  }
  return {};
}

// parentOf opens the directory holding f's name, below root.
Result<Fd> parentOf(const std::string& root, const ProjectFile& f, const char* what) {
  if (f.Rel.empty()) return Fail(Errorf("{} {}: it is the project directory itself", what, f.Path));
  auto top = resolve(root);
  if (!top) return Fail(top.error());
  return openDir(*top, path::Dir(f.Rel));
}

}  // namespace

Result<ProjectFile> Locate(const std::string& root, const std::string& p, const std::string& configDir, Leaf leaf) {
  if (p.find('\0') != std::string::npos) {
    return Fail(Errorf("{} holds a NUL character; this editor refuses such a path", Quote(p)));
  }
  if (!path::IsAbs(p)) return Fail(Errorf("this editor reads and writes only absolute paths, not {}", Quote(p)));
  auto top = resolve(root);
  if (!top) return Fail(top.error());
  auto outside = [&] {
    return Fail(Errorf("{} is outside the project {}; this editor reads and writes only inside it", Quote(p),
                       Quote(*top)));
  };
  std::string where;
  if (leaf == Leaf::Followed) {
    auto r = resolve(p);
    if (!r) return Fail(r.error());
    where = std::move(*r);
  } else {
    std::string_view trimmed = p;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string name = path::Base(trimmed);
    if (name == "/" || name == "." || name == "..") {
      return Fail(Errorf("{} ends in no name of a file", Quote(p)));
    }
    auto dir = resolve(path::Dir(trimmed));
    if (!dir) return Fail(dir.error());
    where = path::Join(*dir, name);
    if (!path::Within(where, *top)) return outside();
    if (where == *top) return Fail(Errorf("{} is the project directory itself", Quote(p)));
    // Its directories must be there, and a link in its place lead inside too.
    auto leads = resolve(where);
    if (!leads) return Fail(leads.error());
    if (!path::Within(*leads, *top)) return outside();
  }
  if (!path::Within(where, *top)) return outside();
  ProjectFile f;
  f.Path = where;
  f.Rel = where == *top ? "" : where.substr(*top == "/" ? 1 : top->size() + 1);
  f.Protected = protectionOf(f.Path, f.Rel, configDir);
  f.Sensitive = why(f.Protected, configDir);
  return f;
}

Result<std::string> ReadInside(const std::string& root, const ProjectFile& f, std::size_t limit) {
  auto top = resolve(root);
  if (!top) return Fail(top.error());
  auto dir = openDir(*top, path::Dir(f.Rel));
  if (!dir) return Fail(dir.error());
  std::string name = path::Base(f.Rel);
  // Non-blocking, so that a FIFO does not hold the open; no link followed.
  int fd = ::openat(dir->Get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    // With O_NOFOLLOW, ELOOP means the last component is itself a link.
    if (errno == ELOOP) return Fail(swapped(f.Path));
    return Fail(SysError(errno, "open " + f.Path));
  }
  Fd file(fd);
  auto r = ReadOpenedFile(fd, f.Path, limit);
  if (!r && r.error().Errno() == 0) return Fail(Wrap(r.error(), "read {}", f.Path));
  return r;
}

Status WriteInside(const std::string& root, const ProjectFile& f, std::string_view data,
                   const std::function<void()>& between) {
  // Runs before anything is resolved, so whatever it changes in the tree is met by the checks
  // below.
  if (between) between();
  auto top = resolve(root);
  if (!top) return Fail(top.error());
  auto dir = openDir(*top, path::Dir(f.Rel));
  if (!dir) return Fail(dir.error());
  int d = dir->Get();
  std::string name = path::Base(f.Rel);
  // A new file ends up with exactly 0644, since fchmod ignores the umask; an existing one keeps
  // its permission bits, but not setuid, setgid or sticky.
  mode_t mode = 0644;
  struct stat st;
  if (::fstatat(d, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return Fail(swapped(f.Path));
    if (S_ISDIR(st.st_mode)) return Fail(SysError(EISDIR, "write " + f.Path));
    if (!S_ISREG(st.st_mode)) return Fail(Errorf("write {}: not a regular file", f.Path));
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    return Fail(SysError(errno, "stat " + f.Path));
  }
  static thread_local std::mt19937_64 rng(std::random_device{}());
  std::string tmp;
  int fd = -1;
  // Only a name already taken is worth another try. The temporary file lies in the target's own
  // directory, so the rename stays on one file system and replaces the target in one step.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = ".velto-agent." + std::to_string(rng() % 10000000000ull);
    fd = ::openat(d, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return Fail(SysError(errno, "write " + f.Path));
  Fd out(fd);
  // Whatever happens, the temporary name does not outlive this call.
  struct Remove {
    // Both members are borrowed. This object is declared after dir and tmp, so it is destroyed
    // first and still has an open descriptor and the name.
    int dir;
    const std::string& name;
    bool keep = false;
    ~Remove() {
      if (!keep) ::unlinkat(dir, name.c_str(), 0);
    }
  } remove{d, tmp};
  if (auto s = WriteAll(fd, data); !s) return Fail(SysError(s.error().Errno(), "write " + f.Path));
  if (::fchmod(fd, mode) != 0) return Fail(SysError(errno, "chmod " + f.Path));
  // The data reaches the disk before the rename, so a crash cannot leave the target's name on
  // unwritten content.
  if (::fsync(fd) != 0) return Fail(SysError(errno, "sync " + f.Path));
  // Release gives up ownership so that out does not close the descriptor again, and closing by
  // hand lets a late write error stop the rename.
  if (::close(out.Release()) != 0) return Fail(SysError(errno, "close " + f.Path));
  if (::renameat(d, tmp.c_str(), d, name.c_str()) != 0) return Fail(SysError(errno, "write " + f.Path));
  remove.keep = true;
  (void)::fsync(d);
  return {};
}

Status CreateInside(const std::string& root, const ProjectFile& f) {
  auto dir = parentOf(root, f, "create");
  if (!dir) return Fail(dir.error());
  std::string name = path::Base(f.Rel);
  int fd = ::openat(dir->Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SysError(errno, "create " + f.Path));
  ::close(fd);
  return {};
}

Status RenameInside(const std::string& root, const ProjectFile& from, const ProjectFile& to, bool overwrite) {
  auto a = parentOf(root, from, "rename");
  if (!a) return Fail(a.error());
  auto b = parentOf(root, to, "rename");
  if (!b) return Fail(b.error());
  if (::renameat2(a->Get(), path::Base(from.Rel).c_str(), b->Get(), path::Base(to.Rel).c_str(),
                  overwrite ? 0 : RENAME_NOREPLACE) != 0) {
    return Fail(SysError(errno, "rename " + from.Path + " to " + to.Path));
  }
  return {};
}

Status RemoveInside(const std::string& root, const ProjectFile& f, bool recursive) {
  auto dir = parentOf(root, f, "remove");
  if (!dir) return Fail(dir.error());
  int d = dir->Get();
  std::string name = path::Base(f.Rel);
  struct stat st;
  if (::fstatat(d, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(SysError(errno, "remove " + f.Path));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(d, name.c_str(), 0) != 0) return Fail(SysError(errno, "remove " + f.Path));
    return {};
  }
  if (recursive) {
    int fd = ::openat(d, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return Fail(swapped(f.Path));
      return Fail(SysError(errno, "open " + f.Path));
    }
    Fd held(fd);
    struct stat top, here;
    if (::fstat(d, &top) != 0 || ::fstat(fd, &here) != 0) return Fail(SysError(errno, "stat " + f.Path));
    if (top.st_dev != here.st_dev) return Fail(Errorf("remove {}: another file system is mounted there; it is left", f.Path));
    if (auto s = clearDir(fd, f.Path, here.st_dev, 0); !s) return s;
  }
  if (::unlinkat(d, name.c_str(), AT_REMOVEDIR) != 0) return Fail(SysError(errno, "remove " + f.Path));
  return {};
}

FileReader::FileReader() : thread_([this](std::stop_token stop) { run(stop); }) {}

// The thread is joined before jobs_ is emptied, so no job can be taken twice. The leftover
// callbacks run on the destroying thread with the lock released.
FileReader::~FileReader() {
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
  std::deque<job> left;
  {
    std::lock_guard lock(mu_);
    left.swap(jobs_);
  }
  for (auto& j : left) j.done(Fail(Error("the editor stopped reading files")));
}

void FileReader::Read(std::string root, ProjectFile f, std::size_t limit, Done done) {
  {
    std::lock_guard lock(mu_);
    if (jobs_.size() < MaxWaiting) {
      jobs_.push_back({std::move(root), std::move(f), limit, std::move(done)});
      wake_.notify_one();
      return;
    }
  }
  // A refused read is answered on the caller's own thread before Read returns; accepted ones are
  // answered later on the reader thread.
  done(Fail(Errorf("{} file reads wait already; ask again when they are answered", MaxWaiting)));
}

void FileReader::run(std::stop_token stop) {
  for (;;) {
    job j;
    {
      std::unique_lock lock(mu_);
      // After a stop request wait still returns true while jobs are queued, so the thread finishes
      // them and leaves only when the queue is empty.
      if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
      j = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The lock is free here, so slow reading does not block callers, and done may call Read again
    // without deadlock.
    j.done(ReadInside(j.root, j.file, j.limit));
  }
}

}  // namespace velto::acp
