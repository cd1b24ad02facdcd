// Language is the application's single owner of the language server: its
// one-line status, the documents announced to it and the diagnostics it
// publishes. Until a server is attached every event is ignored.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "core/base/context.h"
#include "core/profile/profile.h"

namespace velto::app {

class Documents;

class Language {
 public:
  Language(profile::Server wanted, std::string clientName);

  std::string Status() const;
  bool Ready() const;
  // Stop detaches the server; stopping a service that never started does nothing.
  void Stop(const Context& ctx);

  // Document events: each does nothing while no server is attached.
  void DidOpen(const std::string& path, const std::string& text);
  bool Knows(const std::string& path) const;
  void DidChange(const std::string& path, const std::string& text);
  void DidSave(const std::string& path, const std::string& text);
  void FileCreated(const std::string& path);
  void DidClose(const std::string& path);

  // Follow tells the server about every document that opens, changes,
  // is saved or closes.
  void Follow(Documents& documents);

  const profile::Server& Wanted() const { return wanted_; }
  const std::string& ClientName() const { return clientName_; }

  // OnUpdate is called, outside the lock, whenever the status changes or
  // diagnostics arrive; the application makes it its wake-up.
  std::function<void()> OnUpdate;

 private:
  const profile::Server wanted_;
  const std::string clientName_;
  mutable std::mutex mu_;
  std::string status_ = "LSP: off";
  bool ready_ = false;
  std::set<std::string> documents_;
};

}  // namespace velto::app
