// The files an agent reads and writes: confined to the project directory.
// A path is resolved link by link before it is checked, and the file is
// then opened relative to directories held open, never by its name again,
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

// ProjectFile is a path an agent named, found inside the project.
struct ProjectFile {
  std::string Path;       // absolute, every link resolved
  std::string Rel;        // the same, relative to the project directory
  std::string Sensitive;  // why writing it needs the user's word; empty when it does not
};

// Locate resolves path (absolute, as the agent sent it) and checks that it
// leads inside root. configDir is the name of the project's own settings
// directory (".velto-js"): writing there, under any ".git", or to an
// executable file makes the file Sensitive.
Result<ProjectFile> Locate(const std::string& root, const std::string& path, const std::string& configDir);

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
