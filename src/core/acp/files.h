// The files an agent reads and writes, and those a language server's edit
// creates, renames and removes: confined to the project directory. A path
// is resolved link by link before it is checked, and the file is then
// reached through directories held open, never by its name again,
// so that a link swapped in after the check cannot lead elsewhere.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/error.h"

namespace velto::acp {

// Protection is why changing a file needs the user's word: it makes
// something run.
enum class Protection {
  None,
  Git,         // inside a .git directory (or one itself): its settings and hooks name commands
  Settings,    // the project's own settings directory (or it itself)
  Executable,  // a regular file with an execute bit
};

// ProjectFile is a path an agent or a server named, found inside the project.
struct ProjectFile {
  std::string Path;       // absolute, every link resolved (the last one kept with Leaf::Itself)
  std::string Rel;        // the same, relative to the project directory
  Protection Protected = Protection::None;
  std::string Sensitive;  // Protected in words, for the user; empty for None
};

// Leaf says what a path's last component stands for: the file a link
// there leads to, or the name itself (a link is then renamed, removed or
// replaced, never followed).
enum class Leaf { Followed, Itself };

// Locate resolves path (absolute, as the agent sent it) and checks that it
// leads inside root. configDir is the name of the project's own settings
// directory (".velto-js"): a file there, under any ".git", or an
// executable file is Protected. With Leaf::Itself the directories are
// resolved and the name kept: a link there must still lead inside root, and
// the project directory itself is refused.
Result<ProjectFile> Locate(const std::string& root, const std::string& path, const std::string& configDir,
                           Leaf leaf = Leaf::Followed);

// ReadInside reads a located file: only a regular file, at most limit bytes.
Result<std::string> ReadInside(const std::string& root, const ProjectFile& f, std::size_t limit);

// WriteInside replaces a located file by a new one with data (keeping its
// mode bits, set-id aside; a new file gets 0644), through a temporary file
// renamed over it: a link put in its place is replaced, not followed, and
// a hard link to a file elsewhere is not written through. between, when
// set, runs after the check and before anything is opened (tests swap links
// there).
Status WriteInside(const std::string& root, const ProjectFile& f, std::string_view data,
                   const std::function<void()>& between = {});

// CreateInside makes f an empty file (0644); anything already there, a
// link included, is an error (ErrExist), never followed or replaced.
Status CreateInside(const std::string& root, const ProjectFile& f);

// RenameInside gives from's name (itself: a link is moved, not what it
// leads to) the name to, both reached through directories held open. With
// overwrite a file at to is replaced; without, anything there is an error
// (ErrExist), also one that appeared after the check.
Status RenameInside(const std::string& root, const ProjectFile& from, const ProjectFile& to, bool overwrite);

// RemoveInside removes f's name. A directory is removed only when empty,
// or with recursive with all it holds: every entry is reached through its
// directory held open and no link is followed (a link is removed as
// itself), so nothing outside the directory is touched; the removal stops,
// saying so, at another file system mounted below it.
Status RemoveInside(const std::string& root, const ProjectFile& f, bool recursive);

// FileReader reads files for agents on a thread of its own, so that a slow
// disk or a large file never holds up the user-interface thread. Jobs wait
// in a bounded queue; each job's done is called on the reader's thread.
class FileReader {
 public:
  using Done = std::function<void(Result<std::string>)>;
  static constexpr std::size_t MaxWaiting = 64;

  FileReader();
  // The destructor answers what still waits with an error, then joins.
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Read queues a read; with MaxWaiting jobs waiting, done is answered at
  // once with an error.
  void Read(std::string root, ProjectFile f, std::size_t limit, Done done);

 private:
  struct job {
    std::string root;
    ProjectFile file;
    std::size_t limit = 0;
    Done done;
  };
  void run(std::stop_token stop);

  std::mutex mu_;  // guards jobs_
  std::condition_variable_any wake_;
  std::deque<job> jobs_;
  std::jthread thread_;  // last: joined before the queue goes
};

}  // namespace velto::acp
