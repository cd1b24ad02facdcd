// Run: one tool command, run by /bin/sh -c as the leader of its own process
// group, its standard output and error read into a bounded list of lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/base/fd.h"
#include "core/base/process.h"

namespace velto::tools {

// How many output lines a run keeps, and the longest line kept whole.
inline constexpr std::size_t MaxLines = 10'000;
inline constexpr std::size_t MaxLineBytes = 1 << 20;
// The mark that ends a line cut at MaxLineBytes.
inline constexpr std::string_view CutMark = " \u2026 [line cut at 1 MiB]";

// Visible turns a line of output into one that is safe to draw: tabs become
// spaces to the next multiple of 8, other control characters (escape
// sequences included) become their visible control pictures.
std::string Visible(std::string_view line);

struct DoneState {
  bool Finished = false;
  int Exit = 0;
};

class Run {
 public:
  // Start runs command in dir. onLine is called from the reading thread when
  // lines have arrived (at most about sixty times a second, and always after
  // the last of them) and once when the run has finished; it must only wake
  // its owner.
  static Result<std::unique_ptr<Run>> Start(const std::string& command, const std::string& dir,
                                            std::function<void()> onLine);
  // Destroying a run stops it and joins its reading thread.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Lines gives the kept lines, ready to draw.
  std::vector<std::string> Lines() const;
  // Lines(first, count) gives the lines numbered [first, first + count) of
  // all the command has printed (its first line is 0), up to the last line
  // ended: one entry per line, empty for a line no longer kept.
  std::vector<std::string> Lines(std::uint64_t first, std::size_t count) const;
  // Ended counts the lines ended so far, the dropped ones too.
  std::uint64_t Ended() const;
  std::size_t Dropped() const;
  DoneState Done() const;
  // Generation changes whenever the lines or the finished state change.
  std::uint64_t Generation() const;
  // Stop kills the whole process group (else the shell alone) of a run that
  // has not finished; the run then finishes with exit code -1.
  void Stop();
  const std::string& Command() const { return command_; }

 private:
  Run(std::string command, Process proc, Fd out, std::function<void()> onLine);
  void read();
  // readDirect reads the next chunk from fd straight into the text; skip
  // reads past the rest of an over-long line (both under mu_).
  ssize_t readDirect(int fd);
  ssize_t skip(int fd, std::string& buf);
  // took counts the lines that the bytes of the text from from on ended.
  void took(std::size_t from);
  // endLine ends the open line with a line feed of ours (a cut line, or the
  // last one when the output ends without one).
  void endLine();
  void finish();
  void compact();
  // lineStart is where the line back lines before the open one starts in
  // the text; windowStart is where the kept lines start.
  std::size_t lineStart(std::uint64_t back) const;
  std::size_t windowStart() const;
  // split appends the n lines from pos on to out, ready to draw.
  void split(std::size_t pos, std::uint64_t n, std::vector<std::string>& out) const;

  std::string command_;
  std::function<void()> onLine_;
  Fd out_;
  Fd quit_;  // an eventfd that tells the reading thread to give up

  mutable std::mutex mu_;
  Process process_;  // guarded by mu_: Stop signals it, the reading thread reaps it
  // The output is kept as raw bytes, whole lines each ended by a line feed
  // and then the open line, and split into lines only when they are asked
  // for: output that scrolls past unseen costs little more than reading it.
  std::string text_;  // bytes from absolute offset base_ on
  std::uint64_t base_ = 0;
  std::uint64_t open_ = 0;          // where the open line starts (absolute)
  std::uint64_t lines_ = 0;         // lines ended so far, the dropped ones too
  std::deque<std::uint64_t> cuts_;  // where the lines cut at MaxLineBytes start
  std::size_t window_ = 0;          // the kept lines' bytes at the last compaction
  bool skipping_ = false;           // the rest of an over-long line is being skipped
  bool finished_ = false;
  int exit_ = 0;
  std::uint64_t generation_ = 0;

  std::jthread reader_;
};

}  // namespace velto::tools
