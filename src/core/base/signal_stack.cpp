#include "core/base/signal_stack.h"

namespace velto {

SignalStack::SignalStack() : mem_(new char[Size]) {
  stack_t st{};
  st.ss_sp = mem_.get();
  st.ss_size = Size;
  installed_ = sigaltstack(&st, &old_) == 0;
}

SignalStack::~SignalStack() {
  if (!installed_) return;
  sigaltstack(&old_, nullptr);  // what the thread had: a sanitizer's own, or none (SS_DISABLE)
}

}  // namespace velto
