// Editing holds the edit and search commands on the active editor, with
// the last search's text, options and replacement.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/app/host.h"
#include "core/app/jumps.h"
#include "core/base/regex.h"

namespace velto::app {

class Editing {
 public:
  Editing(Host& host, Jumps& jumps);

  void Find();
  void FindNext() { search(true); }
  void FindPrevious() { search(false); }
  // Replace opens the replace dialog, which stays open while it replaces.
  void Replace();
  void GoToLine();
  void ToggleComment();
  // Copy copies the selection of the window on top: an editor's, or what
  // another window (a terminal) has selected.
  void Copy();
  // Paste pastes the clipboard into the window on top: an editor pastes it
  // itself; any other window (an agent's, a terminal) takes it as pasted text.
  void Paste();

 private:
  void search(bool forward);
  // locate finds the last search forward or backward from from, or says
  // why not in the status line.
  std::optional<buffer::Range> locate(const buffer::Buffer& b, buffer::Position from, bool forward);
  // pattern is the last search compiled, or nothing when it does not
  // compile (the status line then says why).
  const Pattern* pattern();
  void replaceNext();
  void replaceAll();
  // takeReplaceDialog makes the replace dialog's fields the last search.
  void takeReplaceDialog();
  // onView registers a command that runs fn on the active editor view.
  void onView(std::string id, std::string key, void (*fn)(editor::View&));

  Host& host_;
  Jumps& jumps_;
  std::string lastSearch_;
  SearchOptions lastOptions_;
  std::string lastReplace_;
  std::optional<Pattern> pattern_;  // lastSearch_ with lastOptions_, once compiled
  std::string patternText_;
  SearchOptions patternOptions_;
  std::shared_ptr<class ReplaceDialog> replacing_;  // the replace dialog while it is open
};

}  // namespace velto::app
