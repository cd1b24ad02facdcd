// SignalStack gives the calling thread a stack of its own for signal
// handlers while it lives, so that a handler still runs after the thread's
// stack has overflowed (the fatal-signal handler restores the terminal).
// Made and destroyed on the same thread; the handler asks for it with
// SA_ONSTACK.
#pragma once

#include <signal.h>

#include <memory>

namespace velto {

class SignalStack {
 public:
  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

  static constexpr std::size_t Size = 64 << 10;

 private:
  std::unique_ptr<char[]> mem_;
  stack_t old_{};
  bool installed_ = false;
};

}  // namespace velto
