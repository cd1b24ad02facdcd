/*
 * Works out the version the program reports and turns it into text. Current collects what the
 * build left behind and hands it to Resolve, which depends on its arguments alone: a stamped
 * version wins, then the recorded source state, then "unknown". The resulting Info is formatted by
 * String, or by BuiltAt, which shows the build time in UTC and falls back to the raw text when it
 * cannot be parsed.
 */
#include "core/version/version.h"

#include <ctime>

#include <fmt/format.h>

#include "core/version/vcs_stamp.h"

namespace velto::version {

namespace {

// Drops the v only before a digit: "v1.0.3" becomes "1.0.3", while "vx" and a lone "v" stay whole.
std::string stripV(const std::string& s) {
  if (s.size() > 1 && s[0] == 'v' && s[1] >= '0' && s[1] <= '9') return s.substr(1);
  return s;
}

std::string short7(const std::string& s) { return s.substr(0, 7); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// parseRFC3339 reads "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)" into UTC seconds.
std::optional<std::time_t> parseRFC3339(const std::string& s) {
  auto num = [&](std::size_t pos, std::size_t len, int& out) {
    if (pos + len > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (!isDigit(s[i])) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  // The shortest valid form has 20 characters, 19 up to the seconds plus a Z, so the size test
  // must come before the direct indexing that follows it.
  if (!num(0, 4, Y) || s.size() < 20 || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
      !num(17, 2, sec))
    return std::nullopt;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return std::nullopt;
    // "+02:00" gives 7200, which is subtracted at the end, so 09:25:57+02:00 becomes 07:25:57 UTC.
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  return timegm(&tm) - offset;
}

}  // namespace

bool IsPseudoVersion(std::string v) {
  if (auto plus = v.find('+'); plus != std::string::npos) v.resize(plus);
  // The tail matched below is 28 characters: a separator, 14 digits, a hyphen and 12 lower-case
  // hex digits. Something must stand before it, so exactly 28 is too short.
  if (v.size() <= 28) return false;
  std::string t = v.substr(v.size() - 28);
  if (t[0] != '-' && t[0] != '.') return false;
  for (int i = 1; i <= 14; ++i)
    if (!isDigit(t[i])) return false;
  if (t[15] != '-') return false;
  for (int i = 16; i < 28; ++i)
    if (!isDigit(t[i]) && !(t[i] >= 'a' && t[i] <= 'f')) return false;
  return true;
}

Info Resolve(const Stamps& st, const std::optional<BuildInfo>& build) {
  if (!st.version.empty()) return Info{stripV(st.version), short7(st.commit), st.built};
  if (build) {
    Info info{stripV(build->mainVersion), short7(build->revision), ""};
    if (info.Number.empty() || info.Number == "(devel)" || IsPseudoVersion(info.Number)) {
      // Only the number is replaced; the shortened revision stays in Commit. The modified flag is
      // tested first, so it decides even when the revision is empty.
      if (build->modified == "true") info.Number = "devel-dirty";
      else if (!build->revision.empty()) info.Number = "devel";
      else info.Number = "unknown";
    }
    return info;
  }
  return Info{"unknown", "", ""};
}

Info Current() {
  Stamps st{VELTO_STAMP_VERSION, VELTO_STAMP_COMMIT, VELTO_STAMP_BUILT};
  std::optional<BuildInfo> build;
  if (VELTO_VCS_KNOWN) build = BuildInfo{"", VELTO_VCS_REVISION, VELTO_VCS_MODIFIED};
  return Resolve(st, build);
}

std::string Info::String() const {
  if (!Commit.empty() && !Built.empty()) return fmt::format("{} ({}, built {})", Number, Commit, Built);
  if (!Commit.empty()) return fmt::format("{} ({})", Number, Commit);
  if (!Built.empty()) return fmt::format("{} (built {})", Number, Built);
  return Number;
}

std::string Info::BuiltAt() const {
  if (Built.empty()) return "";
  auto t = parseRFC3339(Built);
  if (!t) return Built;
  std::tm tm{};
  gmtime_r(&*t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

}  // namespace velto::version
