/*
 * Spreads cancellation down a tree of shared states. A parent holds weak references to its
 * children, and cancel stores the error, wakes waiters, runs callbacks and then descends.
 * Deadlines have no timer: they are copied to children and take effect when Err, Done or a wait
 * notices them.
 */
#include "core/base/context.h"

#include <map>

namespace velto {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextID = 1;
  bool background = false;
};

Context Context::Background() {
  static std::shared_ptr<State> bg = [] {
    auto s = std::make_shared<State>();
    s->background = true;
    return s;
  }();
  return Context(bg);
}

// The first error wins. Both lists are swapped out under the lock and used after it, so a callback
// may call back into this context without deadlock.
void Context::cancel(const std::shared_ptr<State>& s, const Error& why) {
  std::vector<std::weak_ptr<State>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(s->mu);
    if (s->err) return;
    s->err = why;
    children.swap(s->children);
    callbacks.swap(s->callbacks);
  }
  s->cv.notify_all();
  for (auto& f : callbacks) f.second();
  for (auto& w : children) {
    if (auto c = w.lock()) cancel(c, why);
  }
}

static bool pastDeadline(const std::optional<Context::Clock::time_point>& d) {
  return d && Context::Clock::now() >= *d;
}

std::pair<Context, Context::CancelFunc> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto [ctx, cancelFn] = WithCancel(parent);
  {
    std::lock_guard lock(ctx.s_->mu);
    // A child can only shorten the deadline: with 5s left on the parent, asking for 10s keeps 5s.
    if (!ctx.s_->deadline || deadline < *ctx.s_->deadline) ctx.s_->deadline = deadline;
  }
  return {ctx, cancelFn};
}

std::pair<Context, Context::CancelFunc> Context::WithCancel(const Context& parent) {
  auto child = std::make_shared<State>();
  std::optional<Error> parentErr;
  {
    std::lock_guard lock(parent.s_->mu);
    child->deadline = parent.s_->deadline;
    parentErr = parent.s_->err;
    // Joining under the lock that read err means a concurrent cancel either finds this child or
    // has already set parentErr.
    if (!parentErr && !parent.s_->background) parent.s_->children.push_back(child);
  }
  if (parentErr) cancel(child, *parentErr);
  std::weak_ptr<State> weak = child;
  CancelFunc fn = [weak] {
    if (auto s = weak.lock()) cancel(s, ErrCanceled);
  };
  return {Context(child), fn};
}

std::optional<Error> Context::Err() const {
  std::optional<Clock::time_point> d;
  {
    std::lock_guard lock(s_->mu);
    if (s_->err) return s_->err;
    d = s_->deadline;
  }
  if (pastDeadline(d)) {
    cancel(s_, ErrDeadlineExceeded);
    std::lock_guard lock(s_->mu);
    // Read again, because another thread may have stored its error first.
    return s_->err;
  }
  return std::nullopt;
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

void Context::Wait() const {
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

bool Context::WaitFor(Duration d) const {
  auto until = Clock::now() + d;
  {
    std::unique_lock lock(s_->mu);
    // Nothing signals cv_ at the deadline, so the wait is cut to it and Done then records the
    // error.
    if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
    s_->cv.wait_until(lock, until, [&] { return s_->err.has_value(); });
    if (s_->err) return true;
  }
  return Done();
}

std::uint64_t Context::OnCancel(std::function<void()> f) const {
  std::uint64_t id;
  {
    std::lock_guard lock(s_->mu);
    id = s_->nextID++;
    if (!s_->err) {
      s_->callbacks.emplace(id, std::move(f));
      return id;
    }
  }
  // Already cancelled: f runs at once on the caller's thread, outside the lock, and the id is
  // registered nowhere.
  f();
  return id;
}

// Once cancel has taken the callbacks this erases nothing, and it does not wait for one that is
// running.
void Context::Unregister(std::uint64_t id) const {
  std::lock_guard lock(s_->mu);
  s_->callbacks.erase(id);
}

}  // namespace velto
