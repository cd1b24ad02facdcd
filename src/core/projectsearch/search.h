// Search runs one search across the project with ripgrep ("rg --json") in
// the background, and Listing lists the project's files with it ("rg
// --files"): its output comes through a pump, is read as JSON messages
// (each parsed with a depth limit) on the pump's reading thread, and waits
// for the owner as results. Every match is counted; the results kept for the
// owner are bounded (MaxKept), as are the files remembered (MaxFiles) and
// the text kept of a line. Destroying a search stops ripgrep and joins. A
// listing is bounded the same way, by the names and the bytes of them kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/process.h"
#include "core/base/pump.h"
#include "core/base/regex.h"
#include "core/buffer/buffer.h"

namespace velto::projectsearch {

inline constexpr std::size_t MaxKept = 20'000;
inline constexpr std::size_t MaxFiles = 100'000;
inline constexpr std::size_t MaxLineText = 1024;
// A message longer than this (a match on a line of many megabytes) is
// counted from ripgrep's summary but not read.
inline constexpr std::size_t MaxMessage = 8 << 20;

inline constexpr std::string_view InstallRipgrep = "sudo apt-get install ripgrep";
inline const Error ErrNoRipgrep =
    NewError(std::string("Searching files needs ripgrep, which is not installed. To install it:\n") +
             std::string(InstallRipgrep));

struct Query {
  std::string Text = {};
  SearchOptions Options = {};
  // Filter: globs separated by commas or spaces ("*.ts", "src/**"); one
  // starting with "!" leaves files out. Empty: every file.
  std::string Filter = {};
  bool IncludeIgnored = false;  // also the files .gitignore and the like leave out
};

// Args is ripgrep's command line for q, without the program's name; it
// fails as Pattern::Compile does for a bad expression.
Result<std::vector<std::string>> Args(const Query& q);

struct Hit {
  std::string Path;          // relative to the project, the name's own bytes (not always UTF-8)
  std::int64_t Line = 0;     // from 1
  std::int64_t Column = 0;   // from 1, in characters
  std::string Text;          // the line without its line break, valid UTF-8, at most MaxLineText bytes
  std::size_t MatchStart = 0, MatchEnd = 0;  // the match, in bytes of Text (cut where Text is)
};

// File is a file with matches and what it looked like on disk when it was searched.
struct File {
  std::string Path;  // relative to the project
  buffer::DiskStamp Stamp;
  std::uint64_t Matches = 0;
};

struct Progress {
  std::uint64_t Matches = 0;  // every match so far, kept or not
  std::uint64_t Files = 0;    // files with a match so far
  std::uint64_t Kept = 0;     // results handed over so far
  bool Capped = false;        // some matches are counted but not kept
  bool Finished = false;      // ripgrep is done (or was stopped)
  bool Stopped = false;
  std::string Error;          // what ripgrep said went wrong, if it did
};

// Reader reads ripgrep's --json output as it comes, a piece at a time, into
// results: every match counted, the results kept under the bounds. Feed and
// End run on one thread (the pump's), the rest on any.
class Reader {
 public:
  using Clock = std::chrono::steady_clock;

  // dir is where ripgrep ran: a file's stamp is taken there when it begins.
  explicit Reader(std::string dir) : dir_(std::move(dir)) {}
  void Feed(std::string_view piece);
  // End reads what is left of the output; Finish marks the search done
  // (error: what went wrong, if ripgrep did not say it itself).
  void End();
  void Finish(std::string error);
  void MarkStopped();

  Progress Take(std::vector<Hit>& out);
  std::vector<File> Files() const;
  std::optional<Clock::time_point> FirstHit() const;

 private:
  void message(std::string_view line);
  // countOnly counts a match message without reading it once no more are
  // kept; false when it is not one or results are still kept.
  bool countOnly(std::string_view line);

  const std::string dir_;
  // Only the feeding thread touches these.
  std::string partial_;    // the unfinished last line
  bool skipping_ = false;  // inside a line longer than MaxMessage
  bool skipped_ = false;   // some message was not read: ripgrep's summary has the count

  mutable std::mutex mu_;
  std::vector<Hit> waiting_;
  std::vector<File> files_;
  Progress progress_;
  std::optional<Clock::time_point> firstHit_;
};

// Ripgrep is one run of ripgrep, its output read by a pump on a thread of
// its own. Destroying it stops the pump (no hook is called after), then
// kills and reaps ripgrep.
class Ripgrep {
 public:
  struct Hooks {
    std::function<void(std::string_view)> Sink;  // each piece of output, on the reading thread
    // Ended is called on the reading thread once ripgrep is done; failed:
    // it exited with its error status.
    std::function<void(bool failed)> Ended;
    std::function<void()> Wake;  // as for a pump
  };
  // Start runs rg (looked up on PATH) with args in dir. Merged: its error
  // stream comes with its output; else the error stream is dropped.
  static Result<std::unique_ptr<Ripgrep>> Start(const std::string& rg, const std::vector<std::string>& args,
                                                const std::string& dir, bool merged, Hooks hooks,
                                                std::size_t readSize);
  ~Ripgrep();
  Ripgrep(const Ripgrep&) = delete;
  Ripgrep& operator=(const Ripgrep&) = delete;

  // Stop kills ripgrep if it still runs, calling first before (on this thread).
  void Stop(const std::function<void()>& first = {});
  // Look tells the pump that the owner has looked.
  void Look();

 private:
  explicit Ripgrep(Process proc, Hooks hooks) : process_(std::move(proc)), hooks_(std::move(hooks)) {}
  void ended();

  std::mutex mu_;
  Process process_;        // guarded by mu_: Stop signals it, the reading thread reaps it
  bool finished_ = false;  // guarded by mu_
  Hooks hooks_;
  std::unique_ptr<Pump> pump_;  // last: stopped first, before the rest goes
};

class Search {
 public:
  using Clock = Reader::Clock;

  // Start runs ripgrep in dir. wake is called on the reading thread when
  // results or the end have come (at most about sixty times a second, not
  // again until the owner has called Take); it must only wake the owner.
  // rg is the program to run (a test gives another).
  static Result<std::unique_ptr<Search>> Start(const Query& q, const std::string& dir, std::function<void()> wake,
                                               const std::string& rg = "rg");
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Take moves the results that came since the last Take to the end of out.
  Progress Take(std::vector<Hit>& out);
  // Files lists the files with matches, in the order they came.
  std::vector<File> Files() const { return reader_.Files(); }
  // Stop ends ripgrep; the search then finishes as stopped.
  void Stop();
  const Query& GetQuery() const { return query_; }
  const std::string& Dir() const { return dir_; }
  // FirstHit is when the first result was read, if one was.
  std::optional<Clock::time_point> FirstHit() const { return reader_.FirstHit(); }

 private:
  Search(Query q, std::string dir) : query_(std::move(q)), dir_(std::move(dir)), reader_(dir_) {}

  Query query_;
  std::string dir_;
  Reader reader_;
  std::unique_ptr<Ripgrep> rg_;  // last: stopped first, before the rest goes
};

// Listed is how far a listing has come.
struct Listed {
  std::size_t Names = 0;  // names handed over so far
  bool Capped = false;    // a bound was reached: the rest are left out (until the listing goes)
  bool Finished = false;  // ripgrep is done (or was stopped)
};

// Listing lists the project's files by ripgrep's rules (.gitignore, .ignore
// and the like; hidden files in, .git out), one name a line, in the
// background. At most MaxNames names and MaxNameBytes bytes of them are kept.
class Listing {
 public:
  static constexpr std::size_t MaxNames = 1'000'000;
  static constexpr std::size_t MaxNameBytes = 64u << 20;

  // Args is ripgrep's command line, without the program's name.
  static std::vector<std::string> Args();
  // Start lists dir; wake and rg are as for Search::Start.
  static Result<std::unique_ptr<Listing>> Start(const std::string& dir, std::function<void()> wake,
                                                const std::string& rg = "rg");
  ~Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // Take moves the names that came since the last Take to the end of out:
  // relative to dir, each the name's own bytes.
  Listed Take(std::vector<std::string>& out);

 private:
  Listing() = default;
  // feed and end run on the reading thread.
  void feed(std::string_view piece);
  void end();

  // The reading thread's: a name whose line feed has not come yet, and the bytes of those kept.
  std::string partial_;
  std::size_t bytes_ = 0;
  std::mutex mu_;
  std::vector<std::string> waiting_;
  Listed listed_;
  std::unique_ptr<Ripgrep> rg_;  // last: stopped first, before the rest goes
};

}  // namespace velto::projectsearch
