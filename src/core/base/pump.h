// Pump carries bytes between a child process and its owner on the
// user-interface thread, so that neither ever waits for the other. A reading
// thread takes the child's output, either into a bounded buffer that the
// owner takes from (reading pauses while it is full) or handed to the owner's
// sink as it comes; it wakes the owner, merged. A writing thread drains a
// bounded queue of input, so that a child that does not read its input
// never blocks the one who writes. Stop joins both threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

#include "core/base/error.h"
#include "core/base/fd.h"

namespace velto {

struct PumpOptions {
  Fd Output;  // the child's output, read; may be invalid
  Fd Input;   // the child's input, written; may be invalid (for a terminal, a duplicate of Output)
  // Sink, when set, is given each piece of output on the reading thread as
  // it is read, and the owner keeps it under a bound of its own; otherwise
  // output waits for Take in a buffer of at most BufferLimit bytes.
  std::function<void(std::string_view)> Sink;
  // ReadInto, instead of Sink, reads each piece itself straight into the
  // owner's store (on the reading thread, once the output is readable): it
  // answers what read(2) does, errno included.
  std::function<ssize_t(int fd)> ReadInto;
  // Ended is called on the reading thread once the output has ended, after
  // the last Sink and before the wake that tells of the end; it must not
  // wait long (Stop waits for it).
  std::function<void()> Ended;
  // Wake tells the owner there is something to look at. It is called on the
  // reading thread: at most once per Every, never again until the owner has
  // looked (Take or Look), and always after the last output and at the end.
  // The end is told at once, whether the owner has looked or not. It must
  // only wake the owner's loop, and outlive the pump.
  std::function<void()> Wake;
  std::chrono::milliseconds Every{16};
  std::size_t BufferLimit = 1 << 20;
  std::size_t InputLimit = 4 << 20;
  std::size_t ReadSize = 64 << 10;
  // Exited, when valid, turns readable when the child has exited (a pidfd):
  // its output is then read for at most Linger longer, as a process it left
  // behind may hold the output open for good.
  Fd Exited;
  std::chrono::milliseconds Linger{2000};
  // Gather: after a short read, let a fast child fill its pipe this long
  // before reading again, so that its output comes in a few large pieces.
  std::chrono::milliseconds Gather{0};
};

// What became of bytes given to Write.
enum class Sent {
  Queued,
  Full,    // the child has not read enough of its input: nothing was queued
  Closed,  // the child's input is gone (or there is none)
};

class Pump {
 public:
  using Clock = std::chrono::steady_clock;

  static Result<std::unique_ptr<Pump>> Start(PumpOptions opts);
  ~Pump();
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  struct Taken {
    std::size_t Bytes = 0;
    bool Ended = false;  // the output has ended and every byte of it was taken
  };
  // Take appends at most max bytes of the buffered output to out; the owner
  // has looked.
  Taken Take(std::string& out, std::size_t max);
  // Look tells the pump that the owner has looked (a pump with a Sink).
  void Look();
  // Write queues bytes for the child's input; it never waits.
  Sent Write(std::string_view bytes);
  // Queued counts the input bytes not yet written.
  std::size_t Queued() const;
  // Stop ends both threads; queued input is dropped. After it returns no
  // hook is called again. Calling it again does nothing.
  void Stop();

 private:
  explicit Pump(PumpOptions opts);
  void readLoop();
  void writeLoop();
  // end marks the output ended (mu_ held by lk; let go around the hook).
  void end(std::unique_lock<std::mutex>& lk);
  void wakeNow(std::unique_lock<std::mutex>& lk);
  void kick();
  void looked();

  PumpOptions o_;
  Fd kick_;  // an eventfd: the owner has looked, or there is room again
  Fd stop_;  // an eventfd, readable for good once Stop has been called

  mutable std::mutex mu_;
  std::condition_variable inputCv_;
  std::string buffer_;            // output waiting for Take, from head_ on
  std::size_t head_ = 0;
  bool ended_ = false;            // no more output will come
  bool waitsForRoom_ = false;     // the buffer is full: the reader waits for Take
  bool unseen_ = false;           // output or the end the owner has not looked at
  bool woken_ = false;            // the owner was woken and has not looked since
  bool sinceWake_ = false;        // output has come since the owner was last woken
  Clock::time_point lastWake_{};  // when the owner was last woken
  Clock::time_point holdUntil_{};  // no wake before this (the owner is busy with the last one)
  std::deque<std::string> input_;
  std::size_t queued_ = 0;
  bool inputClosed_ = false;
  bool stopping_ = false;

  std::jthread reader_, writer_;
};

}  // namespace velto
