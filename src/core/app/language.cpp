#include "core/app/language.h"

#include "core/base/path.h"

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

// Until the language server client exists nothing is forwarded, so no
// document is ever recorded as announced.
void Language::DidOpen(const std::string&, const std::string&) {}
void Language::DidChange(const std::string&, const std::string&) {}
void Language::DidSave(const std::string&, const std::string&) {}
void Language::FileCreated(const std::string&) {}

bool Language::Knows(const std::string& path) const {
  std::lock_guard lock(mu_);
  return documents_.contains(path::CanonicalPath(path));
}

void Language::DidClose(const std::string& path) {
  std::lock_guard lock(mu_);
  documents_.erase(path::CanonicalPath(path));
}

}  // namespace velto::app
