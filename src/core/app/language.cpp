#include "core/app/language.h"

namespace velto::app {

Language::Language(profile::Server wanted, std::string clientName)
    : wanted_(std::move(wanted)), clientName_(std::move(clientName)) {}

std::string Language::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

bool Language::Ready() const {
  std::lock_guard lock(mu_);
  return ready_;
}

void Language::Stop(const Context&) {
  std::lock_guard lock(mu_);
  ready_ = false;
}

}  // namespace velto::app
