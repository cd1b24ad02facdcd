#include "core/app/dialogs.h"

#include "core/base/text.h"
#include "core/ui/textview.h"

namespace velto::app {

namespace {

// The division is whole, so a spare odd cell goes to the right or the bottom: 8 rows on a 25-row
// screen start at row 8. A dialog wider than the screen gets a negative X, so 40 columns on 30
// start at -5.
std::shared_ptr<ui::Dialog> centred(const std::string& title, int w, int h, ui::Rect screen) {
  auto d = ui::NewDialog(title);
  d->SetBounds({screen.X + (screen.W - w) / 2, screen.Y + (screen.H - h) / 2, w, h});
  return d;
}

// button adds a button that closes the dialog with result. The action holds
// the dialog by plain pointer: the dialog owns the button.
std::shared_ptr<ui::Button> button(ui::Dialog& d, const std::string& label, int x, int y, int result,
                                   bool isDefault = false) {
  ui::Dialog* raw = &d;
  auto b = ui::NewButton(label, [raw, result] { raw->Close(result); });
  b->Default = isDefault;
  b->SetBounds(d.Layout(x, y, ui::ButtonWidth(label), 1));
  d.Add(b);
  return b;
}

// A label is one row high whatever its text; text that may need more rows goes through message
// instead.
void label(ui::Dialog& d, const std::string& text, int x, int y, int w) {
  auto l = ui::NewLabel(text);
  l->SetBounds(d.Layout(x, y, w, 1));
  d.Add(l);
}

// message adds the text of a message or a question at (3, 2), wrapped at
// the labels' 42 columns, on as many rows as it takes up to the most that
// leaves the dialog on the screen; beyond that it scrolls. Answers the rows.
int message(ui::Dialog& d, const std::string& text, int most, std::vector<ui::StyledRange> styles = {}) {
  int rows = std::clamp(static_cast<int>(WrapSpans(text, 42).size()), 1, std::max(most, 1));
  auto view = ui::NewTextView(text, std::move(styles));
  view->SetBounds(d.Layout(3, 2, 43, rows));  // the 43rd column holds the scroll bar when there is one
  d.Add(view);
  d.OnKey = [v = view.get()](const term::KeyEvent& ev) { return v->HandleKey(ev); };
  return rows;
}

// The line is returned as well as added, so that the caller can read its text after the dialog
// closes.
std::shared_ptr<ui::InputLine> input(ui::Dialog& d, const std::string& text, int x, int y, int w) {
  auto in = ui::NewInputLine(text);
  in->SetBounds(d.Layout(x, y, w, 1));
  d.Add(in);
  return in;
}

}  // namespace

OutputDialog NewOutputDialog(const std::string& title, std::vector<std::string> lines, ui::Rect screen) {
  // The lower limits win over the screen: with 30 columns, min(22, 100) gives 22 and the dialog is
  // still 40 wide. The list below takes what is left after 6 columns and 6 rows of margins, frame
  // and button.
  int w = std::max(std::min(screen.W - 8, 100), 40);
  int h = std::max(std::min(screen.H - 6, 24), 8);
  auto d = centred(title, w, h, screen);
  auto list = ui::NewListBox(std::move(lines));
  list->SetBounds(d->Layout(3, 2, w - 6, h - 6));
  d->Add(list);
  button(*d, "~C~lose", (w - ui::ButtonWidth("~C~lose")) / 2, h - 3, ui::ResultOK, true);
  return {d, list};
}

std::shared_ptr<ui::Dialog> NewMessageDialog(const std::string& title, const std::string& text, ui::Rect screen,
                                             std::vector<ui::StyledRange> styles) {
  auto d = ui::NewDialog(title);
  int n = message(*d, text, screen.H - 6, std::move(styles));
  d->SetBounds({0, 0, 48, n + 6});
  d->CenterIn(screen);
  button(*d, "~O~K", (48 - ui::ButtonWidth("~O~K")) / 2, n + 3, ui::ResultOK, true);
  return d;
}

std::shared_ptr<ui::Dialog> NewConfirmDialog(const std::string& title, const std::string& text, ui::Rect screen,
                                             bool noByDefault) {
  auto d = ui::NewDialog(title);
  int n = message(*d, text, screen.H - 7);
  d->SetBounds({0, 0, 48, n + 7});
  d->CenterIn(screen);
  button(*d, "~Y~es", 6, n + 4, ui::ResultOK, !noByDefault);
  button(*d, "~N~o", 18, n + 4, ui::ResultNo, noByDefault);
  if (noByDefault) d->SetFocus(static_cast<int>(d->Controls().size()) - 1);
  button(*d, "~C~ancel", 29, n + 4, ui::ResultCancel);
  return d;
}

std::shared_ptr<ui::Dialog> NewAllowDialog(const std::string& title, const std::string& text,
                                           const std::string& allow, ui::Rect screen, const std::string& refuse) {
  auto d = ui::NewDialog(title);
  int n = message(*d, text, screen.H - 7);
  d->SetBounds({0, 0, 48, n + 7});
  d->CenterIn(screen);
  int w = ui::ButtonWidth(allow) + 2 + ui::ButtonWidth(refuse);
  button(*d, allow, (48 - w) / 2, n + 4, ui::ResultOK);
  button(*d, refuse, (48 - w) / 2 + ui::ButtonWidth(allow) + 2, n + 4, ui::ResultCancel, true);
  // The focus starts on refusing: Enter pressed out of habit allows nothing.
  d->SetFocus(static_cast<int>(d->Controls().size()) - 1);
  return d;
}

PromptDialog NewPromptDialog(const std::string& title, const std::string& labelText, const std::string& initial,
                             ui::Rect screen) {
  auto d = centred(title, 48, 8, screen);
  label(*d, labelText, 3, 2, 42);
  auto in = input(*d, initial, 3, 3, 42);
  button(*d, "~O~K", 22, 5, ui::ResultOK, true);
  button(*d, "~C~ancel", 32, 5, ui::ResultCancel);
  return {d, in};
}

SearchOptions SearchBoxes::Options() const {
  return {.MatchCase = matchCase->Checked(), .WholeWords = wholeWords->Checked(), .Regex = regex->Checked()};
}

namespace {

// searchBoxes adds the three options' check boxes, one a row from row y.
SearchBoxes searchBoxes(ui::Dialog& d, SearchOptions opts, int y) {
  SearchBoxes b{ui::NewCheckBox("~C~ase sensitive", opts.MatchCase), ui::NewCheckBox("~W~hole words", opts.WholeWords),
                ui::NewCheckBox("~R~egular expression", opts.Regex)};
  int row = y;
  for (const auto& box : {b.matchCase, b.wholeWords, b.regex}) {
    box->SetBounds(d.Layout(3, row++, 42, 1));
    d.Add(box);
  }
  return b;
}

}  // namespace

FindDialog::FindDialog(const std::string& initial, SearchOptions opts, ui::Rect screen) {
  dialog_ = centred("Find", 48, 12, screen);
  label(*dialog_, "Text to find:", 3, 2, 42);
  needle_ = input(*dialog_, initial, 3, 3, 42);
  boxes_ = searchBoxes(*dialog_, opts, 5);
  button(*dialog_, "~O~K", 22, 9, ui::ResultOK, true);
  button(*dialog_, "Ca~n~cel", 32, 9, ui::ResultCancel);
}

ReplaceDialog::ReplaceDialog(const std::string& needle, const std::string& replacement, SearchOptions opts,
                             ui::Rect screen, std::function<void()> next, std::function<void()> all) {
  constexpr int w = 52, h = 14;
  dialog_ = ui::NewDialog("Replace");
  // Low on the screen, so that the match it selects above shows beside it.
  dialog_->SetBounds({screen.X + (screen.W - w) / 2, screen.Y + std::max(0, screen.H - h - 1), w, h});
  label(*dialog_, "Text to find:", 3, 2, 46);
  needle_ = input(*dialog_, needle, 3, 3, 46);
  label(*dialog_, "Replace with:", 3, 4, 46);
  replacement_ = input(*dialog_, replacement, 3, 5, 46);
  boxes_ = searchBoxes(*dialog_, opts, 7);
  auto add = [this](const std::string& text, int x, std::function<void()> fn) {
    auto b = ui::NewButton(text, std::move(fn));
    b->SetBounds(dialog_->Layout(x, 11, ui::ButtonWidth(text), 1));
    dialog_->Add(b);
    return b;
  };
  add("Replace ~n~ext", 3, std::move(next))->Default = true;
  add("Replace ~a~ll", 3 + ui::ButtonWidth("Replace ~n~ext") + 2, std::move(all));
  button(*dialog_, "Clo~s~e", w - 3 - ui::ButtonWidth("Clo~s~e"), 11, ui::ResultCancel);
}

FindInFilesDialog::FindInFilesDialog(const std::string& text, SearchOptions opts, const std::string& filter,
                                     bool includeIgnored, ui::Rect screen) {
  dialog_ = centred("Find in files", 52, 15, screen);
  label(*dialog_, "Text to find:", 3, 2, 46);
  text_ = input(*dialog_, text, 3, 3, 46);
  label(*dialog_, "Files (as *.ts, src/**, !*.min.js; empty: all):", 3, 4, 46);
  filter_ = input(*dialog_, filter, 3, 5, 46);
  boxes_ = searchBoxes(*dialog_, opts, 7);
  ignored_ = ui::NewCheckBox("~I~nclude ignored files", includeIgnored);
  ignored_->SetBounds(dialog_->Layout(3, 10, 46, 1));
  dialog_->Add(ignored_);
  button(*dialog_, "~O~K", 26, 12, ui::ResultOK, true);
  button(*dialog_, "Ca~n~cel", 36, 12, ui::ResultCancel);
}

ChoiceDialog NewChoiceDialog(const std::string& title, std::vector<std::string> items, int selected, ui::Rect screen) {
  // The size is read before items is moved into the list. Up to 12 rows are shown and the rest
  // scroll: 20 items give n = 12 and a dialog 18 rows high.
  int n = std::min(static_cast<int>(items.size()), 12);
  auto d = centred(title, 44, n + 6, screen);
  auto list = ui::NewListBox(std::move(items));
  list->SetBounds(d->Layout(3, 2, 38, n));
  list->Select(selected);
  ui::Dialog* raw = d.get();
  // Choosing an item in the list ends the dialog with the same result as OK, so callers handle one
  // case.
  list->OnChoose = [raw](int) { raw->Close(ui::ResultOK); };
  d->Add(list);
  button(*d, "~O~K", 18, n + 3, ui::ResultOK, true);
  button(*d, "~C~ancel", 28, n + 3, ui::ResultCancel);
  return {d, list};
}

ParametersDialog::ParametersDialog(const std::string& title, std::vector<std::string> labels,
                                   const std::map<std::string, std::string>& initial, ui::Rect screen)
    : labels_(std::move(labels)) {
  int n = static_cast<int>(labels_.size());
  dialog_ = centred(title, 48, 2 * n + 6, screen);
  // Each parameter takes two rows, a label and its input below. With two labels the inputs are on
  // rows 3 and 5, the buttons on row 7 and the height is 10. A label absent from initial starts
  // empty.
  for (int i = 0; i < n; ++i) {
    const std::string& l = labels_[static_cast<std::size_t>(i)];
    label(*dialog_, l + ":", 3, 2 + 2 * i, 42);
    auto it = initial.find(l);
    fields_.push_back(input(*dialog_, it == initial.end() ? "" : it->second, 3, 3 + 2 * i, 42));
  }
  button(*dialog_, "~O~K", 22, 2 * n + 3, ui::ResultOK, true);
  button(*dialog_, "~C~ancel", 32, 2 * n + 3, ui::ResultCancel);
}

std::map<std::string, std::string> ParametersDialog::Values() const {
  std::map<std::string, std::string> out;
  // labels_ and fields_ run in parallel, one field pushed for each label. If a label occurs twice,
  // the later field's text is the one kept.
  for (std::size_t i = 0; i < labels_.size(); ++i) out[labels_[i]] = fields_[i]->Text();
  return out;
}

}  // namespace velto::app
