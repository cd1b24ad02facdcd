#include <cctype>

#include "core/base/text.h"
#include "core/configrepo/configrepo.h"

namespace velto::configrepo {

namespace {

struct URL {
  std::string scheme, userinfo, host, path;
};

// parseURL splits an absolute or relative URL the way web addresses are
// read: scheme, "//" authority with optional user information, path; the
// query and fragment are dropped.
Result<URL> parseURL(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Fail(Errorf("invalid control character in URL"));
  }
  raw = raw.substr(0, raw.find('#'));
  URL u;
  std::size_t colon = raw.find(':');
  if (colon == 0) return Fail(Errorf("missing protocol scheme"));
  if (colon != std::string_view::npos) {
    bool ok = std::isalpha(static_cast<unsigned char>(raw[0]));
    for (std::size_t i = 1; i < colon && ok; ++i) {
      char c = raw[i];
      ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (ok) {
      u.scheme = LowerASCII(raw.substr(0, colon));
      raw.remove_prefix(colon + 1);
    }
  }
  raw = raw.substr(0, raw.find('?'));
  if (raw.starts_with("//")) {
    raw.remove_prefix(2);
    std::size_t end = raw.find('/');
    std::string_view authority = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::size_t portColon = authority.rfind(':');
    if (portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
      for (char c : authority.substr(portColon + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          return Fail(Errorf("invalid port {} after host", Quote(authority.substr(portColon))));
        }
      }
    }
    auto host = PercentDecode(authority);
    if (!host) return Fail(host.error());
    u.host = *host;
  }
  auto path = PercentDecode(raw);
  if (!path) return Fail(path.error());
  u.path = *path;
  return u;
}

}  // namespace

Result<Source> Parse(std::string_view address) {
  std::string_view a = address;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!a.empty() && blank(a.front())) a.remove_prefix(1);
  while (!a.empty() && blank(a.back())) a.remove_suffix(1);
  std::string addr(a);
  auto u = parseURL(addr);
  if (!u) return Fail(Wrap(u.error(), "configrepo: {} is not a URL", Quote(addr)));
  if ((u->scheme != "https" && u->scheme != "http") || u->host.empty()) {
    return Fail(Errorf("configrepo: {} is not an https URL of a repository", Quote(addr)));
  }
  if (!u->userinfo.empty()) {
    // A name or token in the address would reach git's command line, where
    // other users of the machine can read it; git's credential helpers are
    // the place for it.
    std::string shown = addr;
    // The scheme and host checks above guarantee a "//", and the user information starts right
    // behind the first one.
    std::size_t start = shown.find("//") + 2;
    shown.replace(start, u->userinfo.size(), "xxxxx");
    return Fail(Errorf("configrepo: {} holds credentials; give the address without them", Quote(shown)));
  }
  std::string_view p = u->path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::vector<std::string> seg = Split(p, '/');
  if (seg.size() < 2 || seg[0].empty() || seg[1].empty()) {
    return Fail(Errorf("configrepo: {} names no repository (want https://host/owner/repo/\u2026)", Quote(addr)));
  }
  std::size_t repo = seg.size() - 1;  // index of the repository segment
  std::size_t rest = seg.size();      // index of the first segment after the marker
  // Starts at 2 because an owner and a repository must come before any marker. For
  // group/sub/repo/-/tree/main/docs the dash is found at index 3, so repo = 2 and rest = 5: owner
  // group/sub, ref main, path docs. Without a marker the last segment is the repository, and ref
  // and path stay empty.
  for (std::size_t i = 2; i < seg.size(); ++i) {
    bool next = i + 1 < seg.size();
    if (seg[i] == "blob" || seg[i] == "tree") {
      repo = i - 1;
      rest = i + 1;
      break;
    }
    if (seg[i] == "src" && next && (seg[i + 1] == "branch" || seg[i + 1] == "tag" || seg[i + 1] == "commit")) {
      repo = i - 1;
      rest = i + 2;
      break;
    }
    if (seg[i] == "-" && next && (seg[i + 1] == "tree" || seg[i + 1] == "blob")) {
      repo = i - 1;
      rest = i + 2;
      break;
    }
  }
  Source s;
  s.Host = u->host;
  for (std::size_t i = 0; i < repo; ++i) s.Owner += (i ? "/" : "") + seg[i];
  s.Repo = seg[repo];
  if (s.Repo.ends_with(".git")) s.Repo.resize(s.Repo.size() - 4);
  if (rest < seg.size()) s.Ref = seg[rest];
  for (std::size_t i = rest + 1; i < seg.size(); ++i) s.Path += (s.Path.empty() ? "" : "/") + seg[i];
  return s;
}

// Gives two candidates, the host itself and its git. subdomain, both over https even for an http
// address, since Parse does not keep the scheme.
std::vector<std::string> Source::CloneURLs() const {
  std::string tail = "/" + Owner + "/" + Repo + ".git";
  return {"https://" + Host + tail, "https://git." + Host + tail};
}

}  // namespace velto::configrepo
