// GoToFile opens a project file by typing part of its name: a picker over
// the project's files, listed by ripgrep (its ignore rules: .gitignore,
// .ignore, hidden files in, .git out) off the user-interface thread, the
// list filling as the names come.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/app/jumps.h"
#include "core/app/picker.h"
#include "core/projectsearch/search.h"

namespace velto::app {

class GoToFile {
 public:
  GoToFile(Host& host, Documents& documents, Jumps& jumps);
  ~GoToFile();
  GoToFile(const GoToFile&) = delete;
  GoToFile& operator=(const GoToFile&) = delete;

  // Open is the command: the picker, and the listing behind it.
  void Open();
  // The picker while it is open, else null; Listing: names are still coming.
  Picker* Current() const { return picker_.get(); }
  bool Listing() const { return listing_ != nullptr; }

 private:
  // take moves the names that came into the picker (a tick step).
  void take();
  void stop(const std::string& note);
  void chosen(int result);

  Host& host_;
  Documents& documents_;
  Jumps& jumps_;
  std::shared_ptr<Picker> picker_;
  std::vector<std::string> paths_;  // as listed, relative to the project; the picker shows them escaped
  // Stopped (and its threads joined) first.
  std::unique_ptr<projectsearch::Listing> listing_;
};

}  // namespace velto::app
