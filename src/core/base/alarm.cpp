#include "core/base/alarm.h"

namespace velto {

Alarm::Alarm(std::function<void()> fire) : fire_(std::move(fire)) {
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

Alarm::~Alarm() {
  thread_.request_stop();
  cv_.notify_all();
  // jthread joins here, before the members it uses go away.
  if (thread_.joinable()) thread_.join();
}

// The thread is woken only when the time changes: the loop sets and cancels
// on every turn, and a needless wake-up costs two context switches.
void Alarm::Set(Clock::time_point when) {
  {
    std::lock_guard lock(mu_);
    if (when_ == when) return;
    when_ = when;
  }
  cv_.notify_all();
}

void Alarm::Cancel() {
  {
    std::lock_guard lock(mu_);
    if (!when_) return;
    when_.reset();
  }
  cv_.notify_all();
}

bool Alarm::Armed() const {
  std::lock_guard lock(mu_);
  return when_.has_value();
}

void Alarm::loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!when_) {
      cv_.wait(lock, stop, [&] { return when_.has_value(); });
      continue;
    }
    auto when = *when_;
    if (Clock::now() < when) {
      // Wakes early when the moment is moved or cleared; going from 10s to 20ms ends the long
      // wait.
      cv_.wait_until(lock, stop, when, [&] { return !when_ || *when_ != when; });
      continue;
    }
    // Cleared before the call, so a Set made inside fire_ stays armed.
    when_.reset();
    lock.unlock();
    fire_();  // called without the lock held
    lock.lock();
  }
}

Ticker::Ticker(std::chrono::milliseconds period, std::function<void()> tick) {
  thread_ = std::jthread([this, period, tick = std::move(tick)](std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      // The predicate never holds, so only the period or a stop ends the wait.
      if (cv_.wait_for(lock, stop, period, [] { return false; })) break;
      if (stop.stop_requested()) break;
      lock.unlock();
      tick();
      lock.lock();
    }
  });
}

Ticker::~Ticker() {
  thread_.request_stop();
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velto
