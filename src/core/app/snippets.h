// Snippets in the application: the Snippets menu, filled from the user's
// and the project's snippets files on every opening, and inserting one at
// the cursor of the top editor window.
#pragma once

#include <string>
#include <vector>

#include "core/ui/menubar.h"

namespace velto::app {

class Host;
class Documents;
class Preferences;

class Snippets {
 public:
  Snippets(Host& host, Documents& documents, Preferences& preferences);

  // SnippetItems: a submenu per group offered for the top window's
  // language, then creating or opening the project file.
  std::vector<ui::MenuItem> SnippetItems();
  void InsertSnippet(const std::string& body);
  void CreateSnippets();
  void OpenSnippets();
  bool HasProjectSnippets() const;

 private:
  std::string language() const;
  Host& host_;
  Documents& documents_;
  Preferences& preferences_;
};

}  // namespace velto::app
