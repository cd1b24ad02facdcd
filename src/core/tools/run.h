// Run: one tool command, run by /bin/sh -c as the leader of its own process
// group, its standard output and error read by a pump into a list of lines
// bounded in number and in bytes.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/process.h"
#include "core/base/pump.h"

namespace velto::tools {

// How many output lines a run keeps, and the longest line kept whole.
inline constexpr std::size_t MaxLines = 10'000;
inline constexpr std::size_t MaxLineBytes = 1 << 20;
// The most bytes a run holds in all: the kept lines take at most about half
// of it (MaxKeptBytes), so that letting go of the dropped ones costs little
// per byte read.
inline constexpr std::size_t MaxBytes = 64 << 20;
inline constexpr std::size_t MaxKeptBytes = 30 << 20;
// The mark that ends a line cut at MaxLineBytes.
inline constexpr std::string_view CutMark = " \u2026 [line cut at 1 MiB]";

struct DoneState {
  bool Finished = false;
  int Exit = 0;
};

// Tally counts the lines ended so far (the dropped ones too) and, of them,
// the first ones no longer kept.
struct Tally {
  std::uint64_t Ended = 0;
  std::uint64_t Dropped = 0;
};

class Run {
 public:
  // Start runs command in dir. onLine is called from the reading thread when
  // lines have arrived (at most about sixty times a second, and always after
  // the last of them) and when the run has finished, but not again until the
  // owner has asked Done, Generation or Counts; it must only wake its owner.
  static Result<std::unique_ptr<Run>> Start(const std::string& command, const std::string& dir,
                                            std::function<void()> onLine);
  // Destroying a run stops it and joins its reading thread.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Lines gives the kept lines, ready to draw.
  std::vector<std::string> Lines() const;
  // Text gives the kept lines as the command printed them (a cut line ends
  // with CutMark), joined by line feeds.
  std::string Text() const;
  // Lines(first, count) gives the lines numbered [first, first + count) of
  // all the command has printed (its first line is 0), up to the last line
  // ended: one entry per line, empty for a line no longer kept.
  std::vector<std::string> Lines(std::uint64_t first, std::size_t count) const;
  // Ended counts the lines ended so far, the dropped ones too.
  std::uint64_t Ended() const;
  std::size_t Dropped() const;
  Tally Counts() const;
  DoneState Done() const;
  // PeakBytes is the most memory the run's output has taken at once (at
  // most MaxBytes, whatever the command prints).
  std::size_t PeakBytes() const;
  // Generation changes whenever the lines or the finished state change.
  std::uint64_t Generation() const;
  // Stop kills the whole process group (else the shell alone) of a run that
  // has not finished; the run then finishes with exit code -1.
  void Stop();
  const std::string& Command() const { return command_; }

 private:
  Run(std::string command, Process proc);
  // readInto reads the next piece of output from fd straight into the
  // text; ended finishes the output and waits for the shell (both on the
  // pump's reading thread).
  ssize_t readInto(int fd);
  void ended();
  // skip reads past the rest of an over-long line (under mu_).
  ssize_t skip(int fd);
  // took counts the lines that the bytes of the text from from on ended.
  void took(std::size_t from);
  // endLine ends the open line with a line feed of ours (a cut line, or the
  // last one when the output ends without one).
  void endLine();
  void compact();
  std::uint64_t kept() const { return std::min<std::uint64_t>(inWindow_, MaxLines); }
  // lineStart is where the line back lines before the open one starts in
  // the text; windowStart is where the kept lines start.
  std::size_t lineStart(std::uint64_t back) const;
  // each calls f(line, cut) for the n lines from pos on, as printed.
  template <typename F>
  void each(std::size_t pos, std::uint64_t n, F&& f) const;
  // split appends the n lines from pos on to out, ready to draw.
  void split(std::size_t pos, std::uint64_t n, std::vector<std::string>& out) const;

  std::string command_;

  mutable std::mutex mu_;
  Process process_;  // guarded by mu_: Stop signals it, the reading thread reaps it
  // The output is kept as raw bytes, whole lines each ended by a line feed
  // and then the open line, and split into lines only when they are asked
  // for: output that scrolls past unseen costs little more than reading it.
  std::string text_;  // bytes from absolute offset base_ on
  std::uint64_t base_ = 0;
  std::uint64_t open_ = 0;          // where the open line starts (absolute)
  std::uint64_t lines_ = 0;         // lines ended so far, the dropped ones too
  // The lines from the start of the text on that may be kept: all of them
  // until the bytes pass their bound, when compaction lets the first go.
  std::uint64_t inWindow_ = 0;
  std::deque<std::uint64_t> cuts_;  // where the lines cut at MaxLineBytes start
  std::size_t window_ = 0;          // the kept lines' bytes at the last compaction
  bool skipping_ = false;           // the rest of an over-long line is being skipped
  std::string skipped_;             // where the skipped bytes are read
  bool finished_ = false;
  int exit_ = 0;
  std::uint64_t generation_ = 0;
  std::size_t peak_ = 0;

  std::unique_ptr<Pump> pump_;  // stopped first: its thread calls into the rest
};

}  // namespace velto::tools
