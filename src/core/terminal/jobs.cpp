#include "core/terminal/jobs.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "core/base/regular_file.h"
#include "core/base/text.h"
#include "core/base/unicode.h"

namespace velto::terminal {

namespace {

// A command line is shown in a dialog: this many columns at most.
constexpr int kNameWidth = 60;

std::string procFile(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// statFields reads the fields after the command name of /proc/PID/stat, and
// that name.
bool readStat(pid_t pid, std::string& comm, long& ppid, long& pgrp, long& session) {
  auto stat = ReadRegularFile(procFile(pid, "stat"), 4096);
  if (!stat) return false;
  auto open = stat->find('('), close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  comm = stat->substr(open + 1, close - open - 1);
  std::istringstream rest(stat->substr(close + 1));
  std::string state;
  return static_cast<bool>(rest >> state >> ppid >> pgrp >> session);
}

std::string shown(const std::string& text) { return unicode::Fit(EscapeControls(text), kNameWidth); }

}  // namespace

std::vector<SessionProcess> SessionProcesses(pid_t sid) {
  std::vector<SessionProcess> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == sid) continue;
    // A process can exit between the listing and the read: its stat file
    // then fails to read, and it is no longer a member anyway.
    std::string comm;
    long ppid = 0, pgrp = 0, session = 0;
    if (!readStat(static_cast<pid_t>(pid), comm, ppid, pgrp, session) || session != sid) continue;
    out.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(ppid), static_cast<pid_t>(pgrp)});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const SessionProcess& a, const SessionProcess& b) { return a.Pid < b.Pid; });
  return out;
}

std::string ProgramName(pid_t pid) {
  if (auto cmdline = ReadRegularFile(procFile(pid, "cmdline"), 64 << 10); cmdline && !cmdline->empty()) {
    std::string s = *cmdline;
    while (!s.empty() && s.back() == '\0') s.pop_back();
    std::replace(s.begin(), s.end(), '\0', ' ');
    if (!s.empty()) return shown(s);
  }
  std::string comm;
  long ppid = 0, pgrp = 0, session = 0;
  if (!readStat(pid, comm, ppid, pgrp, session)) return "";
  return shown(comm);
}

std::vector<std::string> SessionPrograms(pid_t sid, std::size_t limit) {
  auto members = SessionProcesses(sid);
  std::set<pid_t> inSession;
  for (const auto& m : members) inSession.insert(m.Pid);
  std::vector<std::string> out;
  for (const auto& m : members) {
    if (out.size() >= limit) break;
    if (m.Parent != sid && inSession.contains(m.Parent)) continue;  // a child of a job: the job names it
    std::string name = ProgramName(m.Pid);
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace velto::terminal
