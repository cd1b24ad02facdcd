// Picker is the dialog of the lists one goes somewhere from (files,
// locations, symbols, problems, windows): a filter line over a list, as
// large as the screen allows. Typing narrows the list by fuzzy match,
// best first, the matched characters marked; Up, Down, PgUp and PgDn move
// in the list while the filter line keeps the keys; Enter chooses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/fuzzy.h"
#include "core/ui/dialog.h"
#include "core/ui/listbox.h"

namespace velto::app {

class Picker {
 public:
  // title is shown with the count of the lines that match. The dialog is
  // as large as its items want, up to the screen less the desktop's
  // margins; a list still to be filled (Fill::Screen) takes all of that.
  enum class Fill { Items, Screen };
  Picker(std::string title, std::vector<std::string> items, int selected, ui::Rect screen, Fill fill = Fill::Items);

  const std::shared_ptr<ui::Dialog>& Dialog() const { return dialog_; }
  const std::shared_ptr<ui::InputLine>& Filter() const { return input_; }
  const std::shared_ptr<ui::ListBox>& List() const { return list_; }
  // Chosen is the index, among the items given, of the selected line, or -1.
  int Chosen() const;
  // Append adds items at the end (a list still being filled), keeping the
  // filter and the selection.
  void Append(std::vector<std::string> more);
  int Shown() const { return static_cast<int>(shown_.size()); }
  int Total() const { return static_cast<int>(items_.size()); }
  // SetNote adds a word to the title after the count ("listing…").
  void SetNote(std::string note);
  // Refilter applies the filter line's text to the items.
  void Refilter();

 private:
  class source;
  void retitle();

  std::string title_, note_;
  std::vector<std::string> items_;
  std::vector<fuzzy::Hit> shown_;  // items_ that match, best first, with their rank
  fuzzy::Pattern pattern_{""};
  std::shared_ptr<ui::Dialog> dialog_;
  std::shared_ptr<ui::InputLine> input_;
  std::shared_ptr<ui::ListBox> list_;
};

// ShownPath is how a list shows a file: relative to the project when it is
// inside it, else as it is.
std::string ShownPath(const Result<std::string>& projectDir, const std::string& path);

}  // namespace velto::app
