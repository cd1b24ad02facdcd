// FileDialog asks for a file: a name line, the directory's entries, OK and
// Cancel. Entering a directory reads it; choosing a file closes with OK.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/ui/dialog.h"
#include "core/ui/listbox.h"

namespace velto::app {

class FileDialog {
 public:
  FileDialog(std::string title, const std::string& startPath, ui::Rect screen);

  std::string Path() const;
  const std::shared_ptr<ui::Dialog>& Dialog() const { return dialog_; }
  const std::string& Directory() const { return directory_; }
  const std::vector<std::string>& Entries() const { return entries_; }
  const std::shared_ptr<ui::InputLine>& Name() const { return name_; }
  const std::shared_ptr<ui::ListBox>& List() const { return list_; }

 private:
  void readDirectory();
  void choose(int index);
  void ok();
  void enter(const std::string& dir);

  std::shared_ptr<ui::Dialog> dialog_;
  std::shared_ptr<ui::InputLine> name_;
  std::shared_ptr<ui::ListBox> list_;
  std::string title_;
  std::string directory_;
  std::vector<std::string> entries_;
};

// NewFileDialog is shared so the controls' actions can reach the dialog.
std::shared_ptr<FileDialog> NewFileDialog(std::string title, const std::string& startPath, ui::Rect screen);

}  // namespace velto::app
