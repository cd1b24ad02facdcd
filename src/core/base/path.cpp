#include "core/base/path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace velto::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view elem = p.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // ".." removes the element before it, so "a//b/./c/.." becomes "a/b". With nothing to remove
      // it is kept in a relative path, as in "../../a", and dropped at the root.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (any) joined += '/';
    joined += p;
    any = true;
  }
  // Only empty parts give an empty string, not the "." that Clean would return.
  if (!any) return "";
  return Clean(joined);
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 0 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

std::string Dir(std::string_view p) {
  auto slash = p.rfind('/');
  // The slash stays in the cut so that "/x" gives "/" and not ".". For "a/b/" the result is "a/b",
  // as the last element is empty.
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1);
  return Clean(dir);
}

std::string Ext(std::string_view p) {
  for (std::size_t i = p.size(); i > 0; --i) {
    // Stopping at a slash keeps "dir.d/file" from taking its extension from the directory.
    if (p[i - 1] == '/') break;
    if (p[i - 1] == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

Result<std::string> Getwd() {
  std::string buf(4096, '\0');
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Fail(SysError(errno, "getwd"));
    buf.resize(buf.size() * 2);
  }
  // The buffer is cut at the terminating NUL, since getcwd fills only part of it.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  auto wd = Getwd();
  if (!wd) return Fail(wd.error());
  return Join(*wd, p);
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  // This return also ensures that the loop below ends: two different paths must disagree at some
  // element.
  if (targ == base) return std::string(".");
  if (base == ".") base = "";
  if (IsAbs(base) != IsAbs(targ)) {
    return Fail(Errorf("Rel: can't make {} relative to {}", targpath, basepath));
  }
  std::size_t bl = base.size(), tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    // Compares one element at a time; b0 and t0 mark where the unmatched rest begins. "/a/b" and
    // "/a/x" agree on the empty root element and "a", then stop at "b" against "x".
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Going up out of a ".." would need the name of the directory it left, which the text does not
  // hold.
  if (std::string_view(base).substr(b0, bi - b0) == "..") {
    return Fail(Errorf("Rel: can't make {} relative to {}", targpath, basepath));
  }
  // One ".." is needed for each base element left over, which is one more than its separators: a
  // rest of "b/c" gives "../..".
  if (b0 != bl) {
    std::size_t seps = 0;
    for (std::size_t k = b0; k < bl; ++k) seps += base[k] == '/';
    std::string out = "..";
    for (std::size_t k = 0; k < seps; ++k) out += "/..";
    if (t0 != tl) out += "/" + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

std::string CanonicalPath(std::string_view p) {
  auto abs = Abs(p);
  std::string full = abs ? *abs : Clean(p);
  std::string head = full, tail;
  for (;;) {
    char buf[PATH_MAX];
    // Each failed realpath moves the last element of head to the front of tail, until some parent
    // resolves. Dir returns its own argument at the top, which ends the search.
    if (::realpath(head.c_str(), buf) != nullptr) return tail.empty() ? std::string(buf) : Join(buf, tail);
    std::string parent = Dir(head);
    if (parent == head) return full;
    tail = tail.empty() ? Base(head) : Join(Base(head), tail);
    head = parent;
  }
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeDir() { return Getenv("HOME"); }

bool Within(std::string_view p, std::string_view dir) {
  if (!p.starts_with(dir)) return false;
  return p.size() == dir.size() || dir.ends_with('/') || p[dir.size()] == '/';
}

}  // namespace velto::path
