// The standard dialogs: output, message, confirmation, prompt, find, choice
// and parameters. Each is laid out at a fixed size, centred on the screen.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ui/dialog.h"
#include "core/ui/listbox.h"

namespace velto::app {

// The list is also one of the dialog's controls; it is handed out here so that callers need not
// search for it.
struct OutputDialog {
  std::shared_ptr<ui::Dialog> dialog;
  std::shared_ptr<ui::ListBox> list;
};
// The lines are taken by value and moved into the list, so a caller done with them can move them
// in.
OutputDialog NewOutputDialog(const std::string& title, std::vector<std::string> lines, ui::Rect screen);

// The only button answers ResultOK, and Enter presses it.
std::shared_ptr<ui::Dialog> NewMessageDialog(const std::string& title, const std::string& message, ui::Rect screen);
// Yes answers ResultOK, No ResultNo and Cancel ResultCancel; Esc counts as Cancel. Callers must
// tell No from Cancel, since both differ from ResultOK.
std::shared_ptr<ui::Dialog> NewConfirmDialog(const std::string& title, const std::string& message, ui::Rect screen);
// NewAllowDialog asks before something a stranger's file or program wants:
// allow (ResultOK) or Cancel, and Cancel is what Enter and Esc answer.
std::shared_ptr<ui::Dialog> NewAllowDialog(const std::string& title, const std::string& message,
                                           const std::string& allow, ui::Rect screen);

// The input's text means something only together with the dialog's result: it can be read after
// Cancel too.
struct PromptDialog {
  std::shared_ptr<ui::Dialog> dialog;
  std::shared_ptr<ui::InputLine> input;
};
PromptDialog NewPromptDialog(const std::string& title, const std::string& label, const std::string& initial,
                             ui::Rect screen);

// Copies share the same dialog and controls through the pointers, so returning one by value is
// cheap and any copy reads the current input.
class FindDialog {
 public:
  FindDialog(const std::string& initial, bool matchCase, ui::Rect screen);
  std::string Needle() const { return needle_->Text(); }
  bool MatchCase() const { return matchCase_->Checked(); }
  const std::shared_ptr<ui::Dialog>& Dialog() const { return dialog_; }

 private:
  std::shared_ptr<ui::Dialog> dialog_;
  std::shared_ptr<ui::InputLine> needle_;
  std::shared_ptr<ui::CheckBox> matchCase_;
};
inline FindDialog NewFindDialog(const std::string& initial, bool matchCase, ui::Rect screen) {
  return FindDialog(initial, matchCase, screen);
}

// After ResultOK the chosen item is the list's selected index.
struct ChoiceDialog {
  std::shared_ptr<ui::Dialog> dialog;
  std::shared_ptr<ui::ListBox> list;
};
ChoiceDialog NewChoiceDialog(const std::string& title, std::vector<std::string> items, int selected, ui::Rect screen);

// Keeps the labels beside their input lines, so that the answers can be returned by name in the
// form initial came in.
class ParametersDialog {
 public:
  ParametersDialog(const std::string& title, std::vector<std::string> labels,
                   const std::map<std::string, std::string>& initial, ui::Rect screen);
  // Reads the fields as they stand at the time of the call, whatever the dialog's result.
  std::map<std::string, std::string> Values() const;
  const std::shared_ptr<ui::Dialog>& Dialog() const { return dialog_; }

 private:
  std::shared_ptr<ui::Dialog> dialog_;
  std::vector<std::string> labels_;
  // Index i here belongs to labels_[i]; the two must keep the same length and order.
  std::vector<std::shared_ptr<ui::InputLine>> fields_;
};
inline ParametersDialog NewParametersDialog(const std::string& title, std::vector<std::string> labels,
                                            const std::map<std::string, std::string>& initial, ui::Rect screen) {
  return ParametersDialog(title, std::move(labels), initial, screen);
}

}  // namespace velto::app
