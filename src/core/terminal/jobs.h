// What runs in a terminal's session, read from /proc: the processes whose
// session the child leads, so that closing the window can say which
// programs it would end, and end every one of them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velto::terminal {

struct SessionProcess {
  pid_t Pid = 0, Parent = 0, Group = 0;
};

// SessionProcesses lists the processes of the session sid, sid itself left
// out. A process that exits meanwhile may be missing.
std::vector<SessionProcess> SessionProcesses(pid_t sid);

// SessionPrograms names what runs in the session sid beyond its leader:
// each process whose parent is the leader or outside the session (a job of
// the shell, or what one left behind), by its command line ("vim x.txt"),
// control characters escaped and long lines cut, at most limit of them.
std::vector<std::string> SessionPrograms(pid_t sid, std::size_t limit = 8);

// ProgramName is a process's command line as SessionPrograms gives it, or
// its short name when the command line cannot be read; empty when the
// process is gone.
std::string ProgramName(pid_t pid);

}  // namespace velto::terminal
