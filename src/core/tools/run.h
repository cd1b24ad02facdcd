// Run: one tool command, run by /bin/sh -c as the leader of its own process
// group, its standard output and error read line by line into a bounded list.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

  std::vector<std::string> Lines() const;
  std::size_t Dropped() const;
  DoneState Done() const;
  // Generation changes whenever the lines or the finished state change.
  std::uint64_t Generation() const;
  // Stop kills the whole process group (else the shell alone) of a run that
  // has not finished; the run then finishes with exit code -1.
  void Stop();
  const std::string& Command() const { return command_; }

 private:
  // A kept line: its bytes in text_, from the absolute offset off.
  struct Line {
    std::uint64_t off = 0;
    std::size_t len = 0;
    bool cut = false;
  };

  Run(std::string command, Process proc, Fd out, std::function<void()> onLine);
  void read();
  // take adds a chunk of output to the kept lines; readDirect reads the
  // next chunk from fd straight into them (both under mu_).
  void take(std::string_view chunk);
  ssize_t readDirect(int fd);
  void scan(std::size_t from);
  // endLine keeps the open line and drops the oldest beyond MaxLines.
  void endLine();
  // finish ends the output: the open line is kept if it holds anything.
  void finish();
  void compact();

  std::string command_;
  std::function<void()> onLine_;
  Fd out_;
  Fd quit_;  // an eventfd that tells the reading thread to give up

  mutable std::mutex mu_;
  Process process_;  // guarded by mu_: Stop signals it, the reading thread reaps it
  // The kept lines are stored as raw bytes and made visible only when asked
  // for, so output that scrolls past unseen costs no more than reading it.
  std::string text_;  // bytes from absolute offset base_ on
  std::uint64_t base_ = 0;
  std::vector<Line> ring_;  // the kept lines; once full, the oldest is at head_
  std::size_t head_ = 0;
  Line open_;              // the line being read
  bool skipping_ = false;  // the rest of an over-long line is being skipped
  std::size_t dropped_ = 0;
  bool finished_ = false;
  int exit_ = 0;
  std::uint64_t generation_ = 0;

  std::jthread reader_;
};

}  // namespace velto::tools
