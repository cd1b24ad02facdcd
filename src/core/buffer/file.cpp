#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <cstring>
#include <climits>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "core/base/fd.h"
#include "core/base/path.h"
#include "core/base/utf8.h"
#include "core/buffer/buffer.h"

namespace velto::buffer {

namespace {

std::string tempPrefix(const std::string& base) { return "." + base + kTempMark; }

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

DiskStamp stampFrom(const struct stat& st) {
  return DiskStamp{true, static_cast<long long>(st.st_size),
                   static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                   static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_dev)};
}

// readable checks that fd, named p, is open on a regular file and makes its
// reads blocking. Devices, FIFOs and directories are refused: reading them
// could block or never end.
Result<struct stat> readable(int fd, const std::string& p, DiskStamp* stamp) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(SysError(errno, "stat " + p));
  if (stamp) *stamp = stampFrom(st);
  if (S_ISDIR(st.st_mode)) return Fail(SysError(EISDIR, "read " + p));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read {}: not a regular file", p));
  (void)SetNonBlocking(fd, false);
  return st;
}

// readAll reads the whole regular file open at fd, named p.
Result<std::string> readAll(int fd, const std::string& p, DiskStamp* stamp = nullptr) {
  auto checked = readable(fd, p, stamp);
  if (!checked) return Fail(checked.error());
  const struct stat& st = *checked;
  std::string data;
  // One byte to spare: the line store appends a final line feed in place.
  data.reserve(static_cast<std::size_t>(st.st_size) + 1);
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() + 65536);
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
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

// loader normalises file bytes that arrive in pieces as Normalize does
// with the whole, and packs them into a store as they come.
class loader {
 public:
  // With wholeLines, the store is given only lines ended by a line feed
  // until the last piece, so that TakeLines can hand them over.
  explicit loader(std::size_t limit, bool wholeLines = false) : limit_(limit), wholeLines_(wholeLines) {}

  // Feed takes the next piece; the last one says so. It answers how many
  // bytes at the piece's end it left for the next call (an unfinished
  // UTF-8 sequence, a CR that may begin CR LF, a LF that may end the file).
  std::size_t Feed(std::string_view piece, bool last) {
    if (first_) {
      // A piece shorter than a byte-order mark may be the start of one.
      if (!last && piece.size() < kBOM.size() && kBOM.starts_with(piece)) return piece.size();
      first_ = false;
      if (piece.starts_with(kBOM)) {
        form_.bom = true;
        piece.remove_prefix(kBOM.size());
      }
    }
    std::size_t keep = 0;
    if (!last) {
      keep = unfinishedTail(piece);
      std::string_view rest = piece.substr(0, piece.size() - keep);
      if (rest.ends_with('\n')) ++keep, rest.remove_suffix(1);
      if (rest.ends_with('\r')) ++keep;
    }
    std::string_view part = piece.substr(0, piece.size() - keep);
    if (!(IsASCII(part) || utf8::ValidString(part))) {
      work_.assign(part);
      MakeValidUTF8(work_);
      form_.hadInvalid = true;
    } else {
      work_.assign(part);
    }
    if (DropCRLF(work_)) form_.crlf = true;
    if (last && work_.ends_with('\n')) {
      form_.finalNewline = true;
      work_.pop_back();
    }
    measure(work_);
    if (tooLong_) return keep;
    std::string_view give = work_;
    if (wholeLines_ && !last) {
      std::size_t nl = work_.rfind('\n');
      if (nl == std::string::npos) {
        carry_ += work_;
        return keep;
      }
      give = give.substr(0, nl + 1);
    }
    builder_.Append(carry_);
    builder_.Append(give);
    ready_ += carry_.size() + give.size();
    carry_.assign(std::string_view(work_).substr(give.size()));
    return keep;
  }

  // Ready: the bytes of whole lines given to the store since TakeLines.
  std::size_t Ready() const { return ready_; }
  // TakeLines is a store of those lines, each ended by its line feed (so
  // the store's last line is empty), or after the last piece the rest.
  TextStore TakeLines() {
    ready_ = 0;
    return std::exchange(builder_, TextStore::Builder{}).Finish();
  }
  // Failed: a line too long was read to its end, so the message is final.
  bool Failed() const { return tooLong_ && line_ > tooLong_; }

  // Status: a line as long as the limit or longer makes the file unfit.
  Status Check() const {
    if (!tooLong_) return {};
    return Fail(Errorf("line {} is {} bytes long; lines of {} bytes or more are not supported", tooLong_, tooLongLen_,
                       limit_));
  }
  TextStore Store() { return builder_.Finish(); }
  const Normalized& Form() const { return form_; }

 private:
  // unfinishedTail: how many bytes at the end of s begin a UTF-8 sequence
  // that the next piece may complete.
  static std::size_t unfinishedTail(std::string_view s) {
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
      auto c = static_cast<unsigned char>(s[s.size() - k]);
      if (c < 0x80) return 0;
      if (c >= 0xC0) return utf8::FullRune(s.substr(s.size() - k)) ? 0 : k;
    }
    return 0;
  }
  // measure follows line lengths over the pieces; the first line too long
  // is measured to its end for the message.
  void measure(std::string_view t) {
    std::size_t pos = 0;
    while (pos <= t.size()) {
      const void* nl = std::memchr(t.data() + pos, '\n', t.size() - pos);
      std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - t.data()) : t.size();
      lineLen_ += end - pos;
      if (tooLong_ && line_ == tooLong_) tooLongLen_ = lineLen_;
      if (!tooLong_ && lineLen_ >= limit_) {
        tooLong_ = line_;
        tooLongLen_ = lineLen_;
      }
      if (!nl) return;
      ++line_;
      lineLen_ = 0;
      pos = end + 1;
    }
  }

  std::size_t limit_;
  bool wholeLines_;
  std::string carry_;  // the beginning of a line not yet ended
  std::size_t ready_ = 0;
  bool first_ = true;
  Normalized form_;
  std::string work_;
  TextStore::Builder builder_;
  std::size_t line_ = 1, lineLen_ = 0, tooLong_ = 0, tooLongLen_ = 0;
};

// fileReader reads the regular file p, open at fd, in pieces through a
// loader; the pieces overlap by what the loader leaves for the next.
class fileReader {
 public:
  fileReader(Fd fd, std::string p, std::size_t size, std::size_t limit, std::size_t piece, bool wholeLines)
      : fd_(std::move(fd)), p_(std::move(p)), size_(size), piece_(piece), buf_(piece + 8, '\0'), ld_(limit, wholeLines) {}

  // Step reads and feeds the next piece.
  Status Step() {
    ssize_t n;
    do n = ::pread(fd_.Get(), buf_.data() + held_, piece_, at_);
    while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(SysError(errno, "read " + p_));
    at_ += n;
    std::size_t have = held_ + static_cast<std::size_t>(n);
    std::size_t keep = ld_.Feed(std::string_view(buf_.data(), have), n == 0);
    done_ = n == 0;
    std::memmove(buf_.data(), buf_.data() + have - keep, keep);
    held_ = keep;
    return {};
  }
  bool Done() const { return done_; }
  std::uint64_t Read() const { return static_cast<std::uint64_t>(at_); }
  std::uint64_t Size() const { return size_; }
  loader& Loader() { return ld_; }
  const std::string& Path() const { return p_; }

 private:
  Fd fd_;
  std::string p_;
  std::uint64_t size_;
  std::size_t piece_;
  std::string buf_;
  loader ld_;
  std::size_t held_ = 0;
  off_t at_ = 0;
  bool done_ = false;
};

// openReader opens p for a fileReader, taking its stamp.
Result<fileReader> openReader(const std::string& p, std::size_t limit, DiskStamp* stamp, bool wholeLines,
                              std::size_t piece = std::size_t{1} << 20) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(SysError(errno, "open " + p));
  Fd f(fd);
  auto checked = readable(fd, p, stamp);
  if (!checked) return Fail(checked.error());
  return fileReader(std::move(f), p, static_cast<std::size_t>(checked->st_size), limit, piece, wholeLines);
}

// loadFile reads the file at p into a store in pieces: nothing the size of
// the file is ever held twice.
struct loadedFile {
  TextStore store;
  Normalized form;
};
Result<loadedFile> loadFile(const std::string& p, std::size_t limit, DiskStamp* stamp) {
  auto r = openReader(p, limit, stamp, false);
  if (!r) return Fail(r.error());
  while (!r->Done())
    if (auto s = r->Step(); !s) return Fail(s.error());
  if (auto s = r->Loader().Check(); !s) return Fail(s.error());
  return loadedFile{r->Loader().TakeLines(), r->Loader().Form()};
}

// loadSlot is where a reader hands whole lines over to its buffer; both
// hold it, so the reader never points into the buffer.
struct loadSlot {
  std::mutex mu;
  std::condition_variable_any taken;  // the reader waits here while the slot is full
  std::vector<TextStore> parts;
  std::size_t bytes = 0;  // in parts
  std::uint64_t read = 0, size = 0;
  Normalized form;  // what the file showed so far; all of it once done
  bool done = false;
  std::optional<Error> err;
  std::function<void()> wake;
};

// readRest reads the rest of the file on the reader's thread and hands
// its lines over part by part, until the end, an error or a stop.
void readRest(std::stop_token stop, const std::shared_ptr<loadSlot>& slot, fileReader& r, const BackgroundLoad& how) {
  for (;;) {
    Status s;
    while (s && !stop.stop_requested() && !r.Done() && !r.Loader().Failed() && r.Loader().Ready() < how.Part)
      s = r.Step();
    if (stop.stop_requested()) return;
    const bool end = !s || r.Done() || r.Loader().Failed();
    if (s && end) s = r.Loader().Check();
    const std::size_t n = r.Loader().Ready();
    TextStore part = r.Loader().TakeLines();
    std::unique_lock lock(slot->mu);
    slot->taken.wait(lock, stop, [&] { return slot->bytes < how.Bound; });
    if (stop.stop_requested()) return;
    if (s) {
      slot->parts.push_back(std::move(part));
      slot->bytes += n;
    } else {
      slot->err = Wrap(s.error(), "buffer: open {}", r.Path());
    }
    slot->read = r.Read();
    slot->form.crlf = r.Loader().Form().crlf;
    slot->form.hadInvalid = r.Loader().Form().hadInvalid;
    slot->form.finalNewline = r.Loader().Form().finalNewline;
    slot->done = end;
    if (slot->wake) slot->wake();
    if (end) return;
  }
}

}  // namespace

struct Buffer::loadState {
  std::shared_ptr<loadSlot> slot = std::make_shared<loadSlot>();
  std::jthread reader;
  ~loadState() {
    {
      // Nothing is woken once the buffer stops listening.
      std::lock_guard lock(slot->mu);
      slot->wake = nullptr;
    }
    reader.request_stop();
  }
};

namespace {

// resolveLinks follows symbolic links in the last element of p, so that a
// save writes the file a link points to now and the link stays a link. A
// link to nothing yet resolves to the path it names.
Result<std::string> resolveLinks(const std::string& p) {
  std::string cur = p;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::string to(PATH_MAX, '\0');
    ssize_t n = ::readlink(cur.c_str(), to.data(), to.size());
    if (n < 0) return Fail(SysError(errno, "readlink " + cur));
    to.resize(static_cast<std::size_t>(n));
    cur = path::IsAbs(to) ? to : path::Join(path::Dir(cur), to);
  }
  return Fail(SysError(ELOOP, "resolve " + p));
}

// createExclusive makes a new file named prefix followed by a random number,
// never reusing an existing name.
Result<std::pair<Fd, std::string>> createExclusive(const std::string& prefix) {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  std::string name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + std::to_string(rng() % 10000000000ull);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{Fd(fd), name};
    if (errno != EEXIST) break;
  }
  return Fail(SysError(errno, "open " + name));
}

Status pwriteAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) return Fail(Error::FromErrno(errno));
  if (::fsync(fd) != 0) return Fail(Error::FromErrno(errno));
  return {};
}

void syncDir(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    ::close(dfd);
  }
}

// The atomic write could not keep what the file must keep (its other hard
// links, its owner, a directory that takes no new file): nothing was changed.
struct cannotKeep {};

// writeAtomically replaces target by a flushed temporary file. With old
// (the target's status) the copy gets its owner, group and mode bits first.
std::expected<void, std::variant<Error, cannotKeep>> writeAtomically(const std::string& target, std::string_view data,
                                                                     const struct stat* old) {
  std::string dir = path::Dir(target);
  removeStaleTemporaries(dir, path::Base(target));
  auto made = createExclusive(path::Join(dir, tempPrefix(path::Base(target)) + std::to_string(::getpid()) + "."));
  if (!made) {
    int e = made.error().Errno();
    if (old && (e == EACCES || e == EPERM || e == EROFS)) return std::unexpected(cannotKeep{});
    return std::unexpected(made.error());
  }
  auto& [f, tmp] = *made;
  auto cleanup = [&](std::variant<Error, cannotKeep> why) {
    f.Close();
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(why));
  };
  mode_t mode = 0644;
  if (old) {
    // The owner first: changing it clears the set-id bits set below.
    struct stat mine;
    if (fstat(f.Get(), &mine) != 0) return cleanup(SysError(errno, "stat " + tmp));
    if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) && fchown(f.Get(), old->st_uid, old->st_gid) != 0)
      return cleanup(cannotKeep{});
    mode = old->st_mode & 07777;
  }
  if (fchmod(f.Get(), mode) != 0) return cleanup(SysError(errno, "chmod " + tmp));
  if (auto s = WriteAll(f.Get(), data); !s) return cleanup(SysError(s.error().Errno(), "write " + tmp));
  // Flush before the rename: otherwise a crash right after it can leave an
  // empty file where the old one was.
  if (fsync(f.Get()) != 0) return cleanup(SysError(errno, "sync " + tmp));
  if (::close(f.Release()) != 0) return cleanup(SysError(errno, "close " + tmp));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return cleanup(SysError(errno, "rename " + tmp + " " + target));
  // Make the rename itself durable; failing here loses nothing already written.
  syncDir(dir);
  return {};
}

// makeBackup copies old into a new file beside target, else in backupDir.
Result<std::string> makeBackup(const std::string& target, std::string_view old, const std::string& backupDir) {
  std::vector<std::string> prefixes{path::Join(path::Dir(target), "." + path::Base(target) + ".backup.")};
  if (!backupDir.empty()) prefixes.push_back(path::Join(backupDir, path::Base(target) + ".backup."));
  std::optional<Error> last;
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    if (i == 1) {
      std::error_code ec;
      std::filesystem::create_directories(backupDir, ec);
    }
    auto made = createExclusive(prefixes[i]);
    if (!made) {
      last = made.error();
      continue;
    }
    auto& [f, name] = *made;
    if (auto s = pwriteAll(f.Get(), old); !s) {
      last = SysError(s.error().Errno(), "write " + name);
      f.Close();
      ::unlink(name.c_str());
      continue;
    }
    syncDir(path::Dir(name));
    return name;
  }
  return Fail(Wrap(*last, "no backup of {} could be made", target));
}

// writeInPlace rewrites the file itself, so that hard links, owner and
// group stay: the old bytes go to a backup first, and any failure puts them
// back, or else names the backup that holds them.
Status writeInPlace(const std::string& target, std::string_view data, const struct stat& was,
                    const std::string& backupDir) {
  int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return Fail(SysError(errno, "open " + target));
  Fd f(fd);
  auto old = readAll(fd, target);
  if (!old) return Fail(old.error());
  auto backup = makeBackup(target, *old, backupDir);
  if (!backup) return Fail(backup.error());
  // Room for the longer text first, where the file system can promise it:
  // running out of space then changes nothing.
  if (data.size() > old->size() &&
      fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    int e = errno;
    ::unlink(backup->c_str());
    return Fail(SysError(e, "write " + target));
  }
  if (auto s = pwriteAll(fd, data); !s) {
    Error why = SysError(s.error().Errno(), "write " + target);
    if (pwriteAll(fd, *old)) {
      ::unlink(backup->c_str());
      return Fail(why);
    }
    return Fail(Error(fmt::format("{}; the old contents are in {}", why.Text(), *backup), why));
  }
  // A write by anyone but root clears the set-id bits: put them back.
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & 07777) != (was.st_mode & 07777)) (void)fchmod(fd, was.st_mode & 07777);
  if (::close(f.Release()) != 0) {
    Error why = SysError(errno, "close " + target);
    return Fail(Error(fmt::format("{}; the old contents are in {}", why.Text(), *backup), why));
  }
  ::unlink(backup->c_str());
  return {};
}

}  // namespace

DiskStamp StampOf(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return {};
  return stampFrom(st);
}

bool Buffer::ChangedOnDisk() const { return !path_.empty() && StampOf(path_) != diskStamp_; }

void removeStaleTemporaries(const std::string& dir, const std::string& base) {
  std::string prefix = tempPrefix(base);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    // NAME is PID.RANDOM: the save of a process that is gone left it behind.
    std::string_view rest = name.substr(prefix.size());
    long long pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '.' || pid <= 0 ||
        pid > INT_MAX)
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

Result<Buffer> Buffer::Open(const std::string& p, std::size_t lineLimit) {
  Buffer b;
  b.path_ = p;
  b.lineLimit_ = lineLimit;
  auto loaded = loadFile(p, b.lineLimit_, &b.diskStamp_);
  if (!loaded) {
    if (Is(loaded.error(), ErrNotExist)) return b;  // a new file
    return Fail(Wrap(loaded.error(), "buffer: open {}", p));
  }
  b.adoptLoaded(std::move(loaded->store), loaded->form);
  b.clearHistory();
  b.markSaved();
  return b;
}

Result<Buffer> Buffer::OpenInBackground(const std::string& p, BackgroundLoad how) {
  DiskStamp stamp;
  auto r = openReader(p, how.LineLimit, &stamp, true, how.Piece);
  if (!r) {
    if (Is(r.error(), ErrNotExist)) return Open(p, how.LineLimit);
    return Fail(Wrap(r.error(), "buffer: open {}", p));
  }
  if (r->Size() <= how.Above) return Open(p, how.LineLimit);
  Buffer b;
  b.path_ = p;
  b.lineLimit_ = how.LineLimit;
  b.diskStamp_ = stamp;
  // The first screens at once; a first line longer than all of that is
  // left to the reader too.
  loader& ld = r->Loader();
  while (!r->Done() && !ld.Failed() && ld.Ready() < how.First && r->Read() < 4 * std::max(how.First, how.Piece))
    if (auto s = r->Step(); !s) return Fail(Wrap(s.error(), "buffer: open {}", p));
  if (r->Done() || ld.Failed()) {
    if (auto s = ld.Check(); !s) return Fail(Wrap(s.error(), "buffer: open {}", p));
    b.adoptLoaded(ld.TakeLines(), ld.Form());
  } else {
    b.adoptLoaded(ld.TakeLines(), ld.Form());
    b.load_ = std::make_shared<loadState>();
    loadSlot& slot = *b.load_->slot;
    slot.read = r->Read();
    slot.size = r->Size();
    slot.form = ld.Form();
    slot.wake = std::move(how.Wake);
    b.load_->reader = std::jthread([slot = b.load_->slot, reader = std::move(*r), how = std::move(how)](
                                       std::stop_token stop) mutable { readRest(stop, slot, reader, how); });
  }
  b.clearHistory();
  b.markSaved();
  return b;
}

LoadProgress Buffer::Progress() const {
  if (!load_) return {};
  std::lock_guard lock(load_->slot->mu);
  return {load_->slot->read, load_->slot->size};
}

Result<bool> Buffer::TakeLoaded() {
  if (!load_) return false;
  std::vector<TextStore> parts;
  Normalized form;
  bool done;
  std::optional<Error> err;
  {
    loadSlot& slot = *load_->slot;
    std::lock_guard lock(slot.mu);
    parts.swap(slot.parts);
    slot.bytes = 0;
    form = slot.form;
    done = slot.done;
    err = slot.err;
  }
  load_->slot->taken.notify_all();
  const int before = LineCount();
  for (auto& part : parts)
    if (part.LineCount() > 1 || !part.Line(0).empty()) store_.Append(std::move(part));
  const bool grew = LineCount() != before || !parts.empty();
  if (grew) {
    columns_.erase(before - 1);
    ++revision_;
    touched(before - 1, 1, LineCount() - before + 1);
  }
  crlf_ = form.crlf;
  if (!done) return grew;
  load_.reset();
  if (err) {
    partial_ = true;
    return Fail(*err);
  }
  finalNewline_ = form.finalNewline;
  hadInvalidUTF8_ = form.hadInvalid;
  return true;
}

void Buffer::CancelLoad() {
  if (!load_) return;
  load_.reset();
  partial_ = true;
}

std::string Buffer::fileBytes() const {
  if (!bom_) return Text();
  std::string out(kBOM);
  out += Text();
  return out;
}

Result<bool> Buffer::Reload() {
  if (path_.empty()) return Fail(ErrNoPath);
  if (load_ || partial_) return Fail(ErrNotLoaded);
  if (modified_) return Fail(ErrModified);
  // The file goes into a store of its own in pieces and is compared with
  // the text held block by block: at most the old and the new text exist
  // at once, never a third copy as one string. The stamp is taken only
  // from a file read whole, so one that could not be read stays changed on
  // disk and a save asks before writing over it.
  DiskStamp stamp;
  auto loaded = loadFile(path_, lineLimit_, &stamp);
  if (!loaded) return Fail(Wrap(loaded.error(), "buffer: reload {}", path_));
  diskStamp_ = stamp;
  const Normalized& form = loaded->form;
  // Text with invalid bytes held replaced is never the same as the file.
  if (form.crlf == crlf_ && form.finalNewline == finalNewline_ && form.bom == bom_ && !form.hadInvalid &&
      !hadInvalidUTF8_ && loaded->store.SameText(store_))
    return false;
  Position keep = cursor_;
  adoptLoaded(std::move(loaded->store), form);
  clearHistory();
  markSaved();
  cursor_ = Clamp(keep);
  return true;
}

Status Buffer::SaveAs(const std::string& p, const SaveOptions& opts) {
  if (load_ || partial_) return Fail(Wrap(ErrNotLoaded, "buffer: save {}", p));
  if (auto s = writeFile(p, fileBytes(), opts); !s) return s;
  path_ = p;
  markSaved();
  // What is on disk now is this text in UTF-8.
  hadInvalidUTF8_ = false;
  diskStamp_ = StampOf(p);
  return {};
}

Status writeFile(const std::string& p, std::string_view data, const SaveOptions& opts) {
  auto fail = [&](const Error& e) { return Fail(Wrap(e, "buffer: save {}", p)); };
  auto target = resolveLinks(p);
  if (!target) return fail(target.error());
  struct stat st;
  if (::stat(target->c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(SysError(errno, "stat " + *target));
    auto s = writeAtomically(*target, data, nullptr);
    if (!s) return fail(std::get<Error>(s.error()));
    return {};
  }
  if (S_ISDIR(st.st_mode)) return fail(SysError(EISDIR, "write " + *target));
  if (!S_ISREG(st.st_mode)) return fail(Errorf("write {}: not a regular file", *target));
  if (st.st_nlink == 1) {
    auto s = writeAtomically(*target, data, &st);
    if (s) return {};
    if (auto* e = std::get_if<Error>(&s.error())) return fail(*e);
  }
  if (auto s = writeInPlace(*target, data, st, opts.BackupDir); !s) return fail(s.error());
  return {};
}

}  // namespace velto::buffer
