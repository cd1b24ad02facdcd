// The edit and search commands on the active editor.
#include <charconv>

#include "core/app/app.h"
#include "core/app/dialogs.h"
#include "core/base/text.h"

namespace velto::app {

void App::Undo() {
  if (auto v = activeView()) v->Undo();
}
void App::Redo() {
  if (auto v = activeView()) v->Redo();
}
void App::InsertLine() {
  if (auto v = activeView()) v->InsertLine();
}
void App::DeleteLine() {
  if (auto v = activeView()) v->DeleteLine();
}
void App::Cut() {
  if (auto v = activeView()) v->Cut();
}
void App::Copy() {
  if (auto v = activeView()) v->Copy();
}
void App::Paste() {
  if (auto v = activeView()) v->Paste();
}
void App::SelectAll() {
  if (auto v = activeView()) v->SelectAll();
}
void App::ToggleLineNumbers() {
  if (auto v = activeView()) v->SetLineNumbers(!v->LineNumbers());
}

// The dialog starts with the last text and case flag. Both change only on OK, so a cancelled
// dialog leaves them as they were.
void App::Find() {
  if (!activeView()) return;
  auto fd = std::make_shared<FindDialog>(lastSearch_, lastMatchCase_, screenRect());
  // The callback holds fd, so the dialog's fields can still be read when the modal closes, after
  // Find itself has returned.
  pushModal(fd->Dialog(), [this, fd](int result) {
    if (result != ui::ResultOK) return;
    lastSearch_ = fd->Needle();
    lastMatchCase_ = fd->MatchCase();
    search(true);
  });
}

void App::search(bool forward) {
  auto v = activeView();
  if (!v || lastSearch_.empty()) return;
  buffer::Buffer& b = v->Buffer();
  buffer::Position c = b.Cursor();
  // With a selection (as after a search) step over it, so the same
  // occurrence is not found twice.
  auto sel = b.Selection();
  std::optional<buffer::Range> r;
  if (forward) {
    // Without a selection the search begins one column on: from {0, 0} it looks from {0, 1}, so a
    // match right at the cursor is passed over.
    buffer::Position from = sel ? sel->End : buffer::Position{c.Line, c.Col + 1};
    r = b.Find(lastSearch_, from, lastMatchCase_);
  } else {
    buffer::Position from = sel ? sel->Start : c;
    r = b.FindPrevious(lastSearch_, from, lastMatchCase_);
  }
  if (!r) {
    Message(Quote(lastSearch_) + " not found");
    return;
  }
  // The order matters: the first call puts the cursor on the match's start, and the second extends
  // the selection from there to its end, where the next forward search begins.
  b.SetCursor(r->Start);
  b.SetCursorKeepingSelection(r->End);
  v->EnsureCursorVisible();
}

void App::GoToLine() {
  auto v = activeView();
  if (!v) return;
  auto p = NewPromptDialog("Go to line", "Line number:", "", screenRect());
  pushModal(p.dialog, [this, input = p.input](int result) {
    if (result != ui::ResultOK) return;
    // Asked for again, since the active view may have changed while the prompt was open.
    auto view = activeView();
    if (!view) return;
    std::string t = input->Text();
    std::string_view s = t;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // std::from_chars accepts a minus sign but no plus, so one plus is dropped: "+12" gives 12,
    // while a lone "+" stays and is refused below.
    if (s.size() > 1 && s.front() == '+') s.remove_prefix(1);
    long long n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n <= 0) {
      Message("Not a line number");
      return;
    }
    view->GoToLine(static_cast<int>(std::min<long long>(n, 1LL << 30)));
  });
}

}  // namespace velto::app
