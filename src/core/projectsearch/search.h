// Search runs one search across the project with ripgrep ("rg --json") in
// the background: its output comes through a pump, is read as JSON messages
// (each parsed with a depth limit) on the pump's reading thread, and waits
// for the owner as results. Every match is counted; the results kept for the
// owner are bounded (MaxKept), as are the files remembered (MaxFiles) and
// the text kept of a line. Destroying a search stops ripgrep and joins.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

inline const Error ErrNoRipgrep =
    NewError("Searching files needs ripgrep, which is not installed. To install it:\nsudo apt-get install ripgrep");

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
  Search(Query q, std::string dir, Process proc);
  // ended runs on the pump's reading thread once the output has ended.
  void ended();

  Query query_;
  std::string dir_;
  Reader reader_;
  std::mutex mu_;
  Process process_;       // guarded by mu_: Stop signals it, the reading thread reaps it
  bool finished_ = false;  // guarded by mu_
  std::unique_ptr<Pump> pump_;  // last: stopped first, before the rest goes
};

}  // namespace velto::projectsearch
