// The standard dialogs: output, message, confirmation, prompt, find, choice
// and parameters. Each is laid out at a fixed size, centred on the screen.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/regex.h"
#include "core/ui/dialog.h"
#include "core/ui/listbox.h"
#include "core/ui/textview.h"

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

// NewMessageDialog shows message with an OK button; styles draw parts of it
// in styles of their own.
std::shared_ptr<ui::Dialog> NewMessageDialog(const std::string& title, const std::string& message, ui::Rect screen,
                                             std::vector<ui::StyledRange> styles = {});
// NewConfirmDialog asks Yes, No or Cancel; with noByDefault, Enter (and the
// focus at first) answers No, for a question whose Yes loses something.
std::shared_ptr<ui::Dialog> NewConfirmDialog(const std::string& title, const std::string& message, ui::Rect screen,
                                             bool noByDefault = false);
// NewAllowDialog asks before something a stranger's file or program wants:
// allow (ResultOK) or refuse (ResultCancel), and refuse is what Enter and Esc answer.
std::shared_ptr<ui::Dialog> NewAllowDialog(const std::string& title, const std::string& message,
                                           const std::string& allow, ui::Rect screen,
                                           const std::string& refuse = "~C~ancel");

// The input's text means something only together with the dialog's result: it can be read after
// Cancel too.
struct PromptDialog {
  std::shared_ptr<ui::Dialog> dialog;
  std::shared_ptr<ui::InputLine> input;
};
PromptDialog NewPromptDialog(const std::string& title, const std::string& label, const std::string& initial,
                             ui::Rect screen);

// SearchBoxes are the three options of a search, one check box each.
struct SearchBoxes {
  std::shared_ptr<ui::CheckBox> matchCase, wholeWords, regex;
  SearchOptions Options() const;
};

class FindDialog {
 public:
  FindDialog(const std::string& initial, SearchOptions opts, ui::Rect screen);
  std::string Needle() const { return needle_->Text(); }
  SearchOptions Options() const { return boxes_.Options(); }
  bool MatchCase() const { return Options().MatchCase; }
  const std::shared_ptr<ui::Dialog>& Dialog() const { return dialog_; }

 private:
  std::shared_ptr<ui::Dialog> dialog_;
  std::shared_ptr<ui::InputLine> needle_;
  SearchBoxes boxes_;
};
inline FindDialog NewFindDialog(const std::string& initial, SearchOptions opts, ui::Rect screen) {
  return FindDialog(initial, opts, screen);
}

// ReplaceDialog stays open while its buttons replace: "Replace next" runs
// next (the dialog's default), "Replace all" runs all; Close or Esc ends it.
class ReplaceDialog {
 public:
  ReplaceDialog(const std::string& needle, const std::string& replacement, SearchOptions opts, ui::Rect screen,
                std::function<void()> next, std::function<void()> all);
  std::string Needle() const { return needle_->Text(); }
  std::string Replacement() const { return replacement_->Text(); }
  SearchOptions Options() const { return boxes_.Options(); }
  const std::shared_ptr<ui::Dialog>& Dialog() const { return dialog_; }

 private:
  std::shared_ptr<ui::Dialog> dialog_;
  std::shared_ptr<ui::InputLine> needle_, replacement_;
  SearchBoxes boxes_;
};

class FindInFilesDialog {
 public:
  FindInFilesDialog(const std::string& text, SearchOptions opts, const std::string& filter, bool includeIgnored,
                    ui::Rect screen);
  std::string Text() const { return text_->Text(); }
  SearchOptions Options() const { return boxes_.Options(); }
  std::string Filter() const { return filter_->Text(); }
  bool IncludeIgnored() const { return ignored_->Checked(); }
  const std::shared_ptr<ui::Dialog>& Dialog() const { return dialog_; }

 private:
  std::shared_ptr<ui::Dialog> dialog_;
  std::shared_ptr<ui::InputLine> text_, filter_;
  SearchBoxes boxes_;
  std::shared_ptr<ui::CheckBox> ignored_;
};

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
