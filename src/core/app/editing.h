// Editing holds the edit and search commands on the active editor, with
// the last search's text and case flag.
#pragma once

#include <string>

#include "core/app/host.h"

namespace velto::app {

class Editing {
 public:
  explicit Editing(Host& host);

  void Find();
  void FindNext() { search(true); }
  void FindPrevious() { search(false); }
  void GoToLine();
  // Paste pastes the clipboard into the window on top: an editor pastes it
  // itself; any other window (an agent's, a terminal) takes it as pasted text.
  void Paste();

 private:
  void search(bool forward);
  // onView registers a command that runs fn on the active editor view.
  void onView(std::string id, std::string key, void (*fn)(editor::View&));

  Host& host_;
  std::string lastSearch_;
  bool lastMatchCase_ = false;
};

}  // namespace velto::app
