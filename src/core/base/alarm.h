// Alarm runs a callback once at a set moment, on a thread of its own that
// it owns: setting it again moves the moment, cancelling clears it. The
// thread is stopped and joined when the alarm is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace velto {

class Alarm {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Alarm(std::function<void()> fire);
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  void Set(Clock::time_point when);
  void Cancel();
  bool Armed() const;

 private:
  void loop(std::stop_token stop);

  std::function<void()> fire_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<Clock::time_point> when_;
  std::jthread thread_;
};

// Ticker runs a callback every period until it is destroyed.
class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace velto
