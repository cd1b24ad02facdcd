#include "core/app/picker.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/path.h"
#include "core/base/unicode.h"

namespace velto::app {

using term::Key;

// source shows the items that match, in their order of merit; the picker
// outlives its list, which its dialog holds.
class Picker::source : public ui::ListSource {
 public:
  explicit source(const Picker& p) : p_(p) {}
  int Count() const override { return p_.Shown(); }
  std::vector<std::string> Rows(int first, int n) const override {
    std::vector<std::string> out;
    for (int k = first; k < first + n; ++k)
      out.push_back(p_.items_[static_cast<std::size_t>(p_.shown_[static_cast<std::size_t>(k)].Index)]);
    return out;
  }

 private:
  const Picker& p_;
};

namespace {

// The desktop's margins: the menu bar and the status line, and a column
// and a row of the desktop around the dialog.
constexpr int kMarginX = 2, kMarginY = 2;
constexpr int kMinWidth = 50;

}  // namespace

Picker::Picker(std::string title, std::vector<std::string> items, int selected, ui::Rect screen, Fill fill)
    : title_(std::move(title)), items_(std::move(items)) {
  int widest = 0, count = static_cast<int>(items_.size());
  for (const auto& it : items_) widest = std::max(widest, unicode::DisplayWidth(it));
  if (fill == Fill::Screen) widest = count = screen.W + screen.H;
  // As large as the lines want, up to what the screen leaves; the frame,
  // the filter line, the buttons and the space between take 8 rows.
  int w = std::clamp(widest + 8, kMinWidth, std::max(screen.W - 2 * kMarginX, 20));
  int rows = std::clamp(count, 1, std::max(screen.H - 2 * kMarginY - 8, 1));
  int h = rows + 8;
  dialog_ = ui::NewDialog(title_);
  dialog_->SetBounds({screen.X + (screen.W - w) / 2, screen.Y + (screen.H - h) / 2, w, h});
  input_ = ui::NewInputLine("");
  input_->SetBounds(dialog_->Layout(3, 2, w - 6, 1));
  dialog_->Add(input_);
  list_ = ui::NewListBox({});
  list_->SetBounds(dialog_->Layout(3, 4, w - 6, rows));
  // The filter line keeps the focus: the selection shows as chosen.
  list_->Styles.Unfocused = "list.selected";
  list_->Marks = [this](int line, std::string_view text) {
    if (pattern_.Empty() || line < 0 || line >= Shown()) return std::vector<int>{};
    return pattern_.Positions(text);
  };
  ui::Dialog* raw = dialog_.get();
  list_->OnChoose = [raw](int) { raw->Close(ui::ResultOK); };
  dialog_->Add(list_);
  auto button = [&](const std::string& label, int x, int result, bool isDefault) {
    auto b = ui::NewButton(label, [raw, result] { raw->Close(result); });
    b->Default = isDefault;
    b->SetBounds(dialog_->Layout(x, h - 3, ui::ButtonWidth(label), 1));
    dialog_->Add(b);
  };
  button("~O~K", w / 2 - 9, ui::ResultOK, true);
  button("~C~ancel", w / 2 + 1, ui::ResultCancel, false);
  input_->OnChange = [this](const std::string&) { Refilter(); };
  dialog_->OnKey = [this, raw](const term::KeyEvent& ev) {
    int page = std::max(list_->Bounds().H, 1);
    int sel = std::max(list_->Selected(), 0);
    switch (ev.key) {
      case Key::Up: list_->Select(sel - 1); return true;
      case Key::Down: list_->Select(sel + 1); return true;
      case Key::PgUp: list_->Select(sel - page); return true;
      case Key::PgDn: list_->Select(sel + page); return true;
      case Key::Rune:
        // Typing always filters, wherever a click left the focus.
        if (!ev.Has(term::ModAlt) && !ev.Has(term::ModCtrl) && raw->FocusIndex() != 0) raw->SetFocus(0);
        return false;
      default: return false;
    }
  };
  Refilter();
  list_->Select(selected);
}

void Picker::Refilter() {
  fuzzy::Pattern next(input_->Text());
  auto text = [this](int i) { return std::string_view(items_[static_cast<std::size_t>(i)]); };
  // A longer query looks only at what the shorter one kept.
  bool narrower = next.Narrows(pattern_);
  auto kept = std::move(shown_);
  shown_ = fuzzy::RankHits(next, 0, Total(), text, narrower ? &kept : nullptr);
  pattern_ = std::move(next);
  list_->SetSource(std::make_shared<source>(*this));
  retitle();
}

void Picker::Append(std::vector<std::string> more) {
  int from = Total();
  for (auto& m : more) items_.push_back(std::move(m));
  // Only the new items are ranked: they come after all the others, so
  // merging them in gives the order of ranking the whole list again.
  auto text = [this](int i) { return std::string_view(items_[static_cast<std::size_t>(i)]); };
  fuzzy::Merge(shown_, fuzzy::RankHits(pattern_, from, Total(), text));
  list_->Changed();
  retitle();
}

int Picker::Chosen() const {
  int i = list_->Selected();
  return i < 0 || i >= Shown() ? -1 : shown_[static_cast<std::size_t>(i)].Index;
}

void Picker::SetNote(std::string note) {
  note_ = std::move(note);
  retitle();
}

void Picker::retitle() {
  std::string t = pattern_.Empty() ? fmt::format("{} ({})", title_, Total())
                                   : fmt::format("{} ({} of {})", title_, Shown(), Total());
  if (!note_.empty()) t += " " + note_;
  dialog_->SetTitle(t);
}

std::string ShownPath(const Result<std::string>& projectDir, const std::string& p) {
  if (!projectDir || p.empty()) return p;
  auto inside = [](const Result<std::string>& rel) { return rel && *rel != ".." && !rel->starts_with("../"); };
  auto rel = path::Rel(*projectDir, p);
  if (inside(rel)) return *rel;
  // The project reached through a link, the file by its real path (as
  // the language server gives it), or the other way round.
  rel = path::Rel(path::CanonicalPath(*projectDir), path::CanonicalPath(p));
  return inside(rel) ? *rel : p;
}

}  // namespace velto::app
