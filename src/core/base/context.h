// Cancellation contexts: cancel, optional deadline, a waitable "done".
// Cancelling a context cancels every context derived from it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/duration.h"
#include "core/base/error.h"

namespace velto {

inline const Error ErrCanceled = NewError("context canceled");
inline const Error ErrDeadlineExceeded = NewError("context deadline exceeded");

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;

  static Context Background();
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d) {
    return WithDeadline(parent, Clock::now() + d);
  }

  // Done reports whether the context has ended (cancelled or past its deadline).
  bool Done() const;
  // Err is ErrCanceled or ErrDeadlineExceeded once done, nothing before.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Wait blocks until the context ends.
  void Wait() const;
  // WaitFor blocks at most d; answers whether the context has ended.
  bool WaitFor(Duration d) const;
  // OnCancel registers f to run (on the cancelling thread) when the context is
  // cancelled, or at once if it already has been. Deadlines run it when first
  // noticed. Returns an id for Unregister.
  std::uint64_t OnCancel(std::function<void()> f) const;
  void Unregister(std::uint64_t id) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  static void cancel(const std::shared_ptr<State>& s, const Error& why);
  std::shared_ptr<State> s_;
};

}  // namespace velto
