#include "core/configrepo/configrepo.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/base/path.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/projectfile/projectfile.h"
#include "core/projectfile/read.h"

extern char** environ;

namespace velto::configrepo {

namespace {

namespace fs = std::filesystem;

// RemoveAll removes a directory with everything in it when it goes out of scope.
struct RemoveAll {
  std::string dir;
  ~RemoveAll() {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Result<std::string> makeTempDir(const std::string& pattern) {
  std::string tmpl = pattern + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return Fail(SysError(errno, "mkdtemp " + pattern));
  return tmpl;
}

// gitEnv is ours with every way of asking for a password or a host key
// turned off: git runs with no terminal and no standard input, so a
// question would only ever fail.
std::vector<std::string> gitEnv() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("GIT_TERMINAL_PROMPT=") || v.starts_with("GIT_ASKPASS=") || v.starts_with("SSH_ASKPASS=") ||
        v.starts_with("SSH_ASKPASS_REQUIRE=")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.emplace_back("GIT_ASKPASS=");
  env.emplace_back("SSH_ASKPASS_REQUIRE=never");
  return env;
}

// run runs git with args; it answers git's standard output. git gets a
// session of its own (so no terminal to prompt on) and is killed with
// everything it started when ctx ends.
Result<std::string> run(const Context& ctx, const std::string& git, const std::vector<std::string>& args) {
  const std::string& sub = args.front();
  ProcessSpec cmd;
  cmd.argv = {git, "-c", "core.askPass="};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = gitEnv();
  cmd.in = Stdio::Null();
  cmd.out = Stdio::MakePipe();
  cmd.err = Stdio::MakePipe();
  cmd.newSession = true;
  if (ctx.Done()) return Fail(Wrap(*ctx.Err(), "configrepo: git {}", sub));
  auto proc = Process::Start(cmd);
  if (!proc) return Fail(Wrap(proc.error(), "configrepo: git {}", sub));

  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  int wakeFd = wake.Get();
  auto id = ctx.OnCancel([wakeFd] {
    std::uint64_t one = 1;
    ssize_t w = ::write(wakeFd, &one, sizeof one);
    (void)w;
  });
  std::string out, err;
  bool canceled = false;
  Fd& o = proc->Stdout();
  Fd& e = proc->Stderr();
  char buf[16384];
  while (o.Valid() || e.Valid()) {
    int timeout = -1;
    if (auto d = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Context::Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
    }
    pollfd fds[3] = {{o.Get(), POLLIN, 0}, {e.Get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(fds, 3, timeout);
    if (r < 0 && errno != EINTR) break;
    if (ctx.Done()) {
      canceled = true;
      (void)proc->SignalGroup(SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (r <= 0 || fds[i].revents == 0) continue;
      Fd& f = i == 0 ? o : e;
      ssize_t n = ::read(f.Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        f.Close();
        continue;
      }
      (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
    }
  }
  ctx.Unregister(id);
  auto st = proc->Wait();
  if (canceled) return Fail(Wrap(*ctx.Err(), "configrepo: git {}", sub));
  if (!st) return Fail(Wrap(st.error(), "configrepo: git {}", sub));
  if (!st->Success()) {
    std::string_view msg = TrimSpace(err);
    if (!msg.empty()) return Fail(Errorf("configrepo: git {}: {}", sub, msg));
    return Fail(Errorf("configrepo: git {}: {}", sub, st->String()));
  }
  return out;
}

bool isDotDot(std::string_view p) {
  for (const auto& s : Split(p, '/')) {
    if (s == "..") return true;
  }
  return false;
}

// copyTree copies the regular files under from (in name order, directories
// depth first) to the same relative paths under to.
Status copyTree(const std::string& from, const std::string& to, const std::string& rel,
                std::vector<std::string>& files) {
  std::string dir = rel.empty() ? from : path::Join(from, rel);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(SysError(errno, "open " + dir));
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string r = rel.empty() ? n : rel + "/" + n;
    std::string src = path::Join(from, r);
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) return Fail(SysError(errno, "lstat " + src));
    if (S_ISDIR(st.st_mode)) {
      if (auto s = copyTree(from, to, r, files); !s) return s;
    } else if (S_ISREG(st.st_mode)) {
      auto data = projectfile::ReadFile(src);
      if (!data) return Fail(data.error());
      if (auto s = projectfile::Write(path::Join(to, r), *data); !s) return s;
      files.push_back(r);
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> refNames(std::string_view lsRemote) {
  std::vector<std::string> names;
  for (const auto& raw : Split(lsRemote, '\n')) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view ref = line.substr(tab + 1);
    if (ref.ends_with("^{}")) continue;
    for (std::string_view prefix : {"refs/heads/", "refs/tags/"}) {
      if (ref.starts_with(prefix)) {
        names.emplace_back(ref.substr(prefix.size()));
        break;
      }
    }
  }
  return names;
}

Resolved resolveRef(const Source& s, const std::vector<std::string>& names) {
  if (s.Ref.empty()) return {"", s.Path};
  std::string full = s.Path.empty() ? s.Ref : s.Ref + "/" + s.Path;
  const std::string* best = nullptr;
  for (const auto& n : names) {
    bool fits = path::Within(full, n);
    if (fits && (!best || n.size() > best->size())) best = &n;
  }
  if (!best) return {s.Ref, s.Path};
  std::string rest = full.size() > best->size() ? full.substr(best->size() + 1) : std::string();
  return {*best, rest};
}

Result<Copied> Load(const Context& ctx, std::string_view address, const std::string& dest,
                    const profile::Profile& p) {
  auto src = Parse(address);
  if (!src) return Fail(src.error());
  std::string name = p.ProjectDir();
  if (isDotDot(src->Ref) || isDotDot(src->Path)) {
    return Fail(Errorf("configrepo: {} leads out of the repository with \"..\"", Quote(std::string(address))));
  }
  std::string target = path::Join(dest, name);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) return Fail(Error(ErrExists.Text() + ": " + target, ErrExists));
  auto git = LookPath("git");
  if (!git) return Fail(ErrNoGit);

  std::error_code ec;
  fs::path tmpRoot = fs::temp_directory_path(ec);
  if (ec) tmpRoot = "/tmp";
  auto clone = makeTempDir((tmpRoot / "configrepo-").string());
  if (!clone) return Fail(Wrap(clone.error(), "configrepo"));
  RemoveAll cloneGuard{*clone};

  std::string remote, listing;
  std::vector<std::string> failures;
  for (const auto& url : src->CloneURLs()) {
    auto out = run(ctx, *git, {"ls-remote", "--heads", "--tags", "--", url});
    if (out) {
      remote = url;
      listing = std::move(*out);
      break;
    }
    if (ctx.Done()) return Fail(out.error());
    failures.push_back(out.error().Text());
  }
  if (remote.empty()) {
    std::string all;
    for (const auto& f : failures) all += (all.empty() ? "" : "\n") + f;
    return Fail(Errorf("configrepo: no repository answered: {}", all));
  }

  Resolved ref = resolveRef(*src, refNames(listing));
  if (isDotDot(ref.Path)) {
    return Fail(Errorf("configrepo: {} leads out of the repository with \"..\"", Quote(std::string(address))));
  }
  std::vector<std::string> args = {"clone", "--quiet", "--depth", "1"};
  if (!ref.Ref.empty()) args.insert(args.end(), {"--branch", ref.Ref});
  args.insert(args.end(), {"--", remote, *clone});
  if (auto out = run(ctx, *git, args); !out) return Fail(out.error());

  std::string candidate = path::Join(*clone, ref.Path);
  if (path::Base(candidate) != name) candidate = path::Join(candidate, name);
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(Error(fmt::format("{}: {} at {} of {}", ErrNotFound.Text(), name,
                                  ref.Path.empty() ? "the root" : ref.Path, remote),
                      ErrNotFound));
  }
  // A symbolic link on the way may point anywhere on this machine; copy
  // only what lies inside the clone.
  std::string real = path::CanonicalPath(candidate);
  std::string realClone = path::CanonicalPath(*clone);
  if (real == realClone || !path::Within(real, realClone)) {
    auto shown = path::Rel(*clone, candidate);
    return Fail(Errorf("configrepo: {} in {} is a symbolic link that leads out of the repository",
                       shown ? *shown : candidate, remote));
  }

  // Copy into a directory beside the target and rename it into place only
  // when every file is there, so a failure leaves no half configuration.
  auto staging = makeTempDir(path::Join(dest, name + "-loading-"));
  if (!staging) return Fail(Wrap(staging.error(), "configrepo: copying into {}", target));
  RemoveAll stagingGuard{*staging};
  Copied result{remote, ref.Ref, target, {}};
  if (auto s = copyTree(real, *staging, "", result.Files); !s) {
    return Fail(Wrap(s.error(), "configrepo: copying into {}", target));
  }
  ::chmod(staging->c_str(), 0755);
  if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e == EEXIST || e == ENOTEMPTY) return Fail(Error(ErrExists.Text() + ": " + target, ErrExists));
    return Fail(Wrap(SysError(e, "rename " + *staging + " " + target), "configrepo: copying into {}", target));
  }
  stagingGuard.dir.clear();
  return result;
}

}  // namespace velto::configrepo
