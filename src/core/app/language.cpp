#include "core/app/language.h"

#include "core/app/documents.h"
#include "core/base/path.h"

namespace velto::app {

Language::Language(profile::Server wanted, std::string clientName)
    : wanted_(std::move(wanted)), clientName_(std::move(clientName)) {}

void Language::Follow(Documents& documents) {
  // The whole text is built only when a server will read it (every keystroke).
  documents.Opened.Connect([this](editor::View& v) {
    if (Ready()) DidOpen(v.Buffer().Path(), v.Buffer().Text());
  });
  documents.Changed.Connect([this](editor::View& v) {
    if (Ready()) DidChange(v.Buffer().Path(), v.Buffer().Text());
  });
  documents.Saved.Connect([this](editor::View& v, bool created, const std::string& previous) {
    const buffer::Buffer& b = v.Buffer();
    if (!previous.empty() && path::CanonicalPath(previous) != path::CanonicalPath(b.Path())) DidClose(previous);
    if (!Ready()) return;
    if (Knows(b.Path())) {
      DidSave(b.Path(), b.Text());
    } else {
      DidOpen(b.Path(), b.Text());
    }
    if (created) FileCreated(b.Path());
  });
  documents.Closed.Connect([this](const std::string& path) { DidClose(path); });
}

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
