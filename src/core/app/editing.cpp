// The edit and search commands on the active editor.
#include <algorithm>
#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/app/editing.h"
#include "core/app/dialogs.h"
#include "core/base/text.h"

namespace velto::app {

Editing::Editing(Host& host, Jumps& jumps) : host_(host), jumps_(jumps) {
  // The editor view handles these keys itself; the table shows them.
  onView("edit.undo", "Ctrl-Z", [](editor::View& v) { v.Undo(); });
  onView("edit.redo", "Ctrl-R", [](editor::View& v) { v.Redo(); });
  onView("edit.insertLine", "Ctrl-N", [](editor::View& v) { v.InsertLine(); });
  onView("edit.deleteLine", "Ctrl-Y", [](editor::View& v) { v.DeleteLine(); });
  onView("edit.cut", "Shift-Del", [](editor::View& v) { v.Cut(); });
  onView("edit.selectAll", "Ctrl-A", [](editor::View& v) { v.SelectAll(); });
  onView("options.lineNumbers", "", [](editor::View& v) { v.SetLineNumbers(!v.LineNumbers()); });
  auto window = [&host] { return host.HasWindow(); };
  Commands& c = host.Commands();
  c.Add({.Id = "edit.copy", .Key = "Ctrl-Ins", .Action = [this] { Copy(); }, .Enabled = window, .Via = Route::Content});
  c.Add({.Id = "edit.paste", .Key = "Shift-Ins", .Action = [this] { Paste(); }, .Enabled = window, .Via = Route::Content});
  c.Add({.Id = "edit.toggleComment", .Key = "Ctrl-/", .Action = [this] { ToggleComment(); }, .Enabled = window});
  c.Add({.Id = "search.find", .Key = "Ctrl-F", .Action = [this] { Find(); }, .Enabled = window});
  c.Add({.Id = "search.next", .Key = "F7", .Action = [this] { FindNext(); }, .Enabled = window});
  c.Add({.Id = "search.previous", .Key = "Shift-F7", .Action = [this] { FindPrevious(); }, .Enabled = window});
  c.Add({.Id = "search.replace", .Key = "Ctrl-E", .Action = [this] { Replace(); }, .Enabled = window});
  c.Add({.Id = "search.goToLine", .Key = "Ctrl-G", .Action = [this] { GoToLine(); }, .Enabled = window});
}

// Since fn is a plain function pointer, it takes only lambdas that capture nothing. The action
// looks for an editor view itself, because Enabled asks just for a window of some kind.
void Editing::onView(std::string id, std::string key, void (*fn)(editor::View&)) {
  // Has to read key before it is moved from below. A command without a key, such as
  // options.lineNumbers, gets Route::App.
  Route via = key.empty() ? Route::App : Route::Content;
  host_.Commands().Add({.Id = std::move(id),
                        .Key = std::move(key),
                        .Action = [this, fn] {
                          if (auto v = host_.ActiveView()) fn(*v);
                        },
                        .Enabled = [this] { return host_.HasWindow(); },
                        .Via = via});
}

void Editing::Copy() {
  if (auto v = host_.ActiveView()) {
    v->Copy();
    return;
  }
  // Any other window (a terminal) copies its own selection.
  auto w = host_.Desktop().Active();
  if (!w || !w->Content()) return;
  auto text = w->Content()->CopyText();
  if (!text) {
    host_.Message("Nothing is selected: drag over the text first");
    return;
  }
  std::size_t lines = CountLineFeeds(*text) + 1;
  host_.Clipboard()->SetText(std::move(*text));
  host_.Message("Copied " + Plural(lines, "line"));
}

void Editing::Paste() {
  if (auto v = host_.ActiveView()) {
    v->Paste();
    return;
  }
  const auto& clip = host_.Clipboard();
  // With no clipboard, or an empty one, the window is sent nothing.
  if (clip && !clip->Empty()) host_.Desktop().HandlePaste(clip->Text());
}

void Editing::ToggleComment() {
  auto v = host_.ActiveView();
  if (v && !v->ToggleComment()) host_.Message("This file's language has no comments");
}

void Editing::Find() {
  if (!host_.ActiveView()) return;
  auto fd = std::make_shared<FindDialog>(lastSearch_, lastOptions_, host_.ScreenRect());
  host_.PushModal(fd->Dialog(), [this, fd](int result) {
    if (result != ui::ResultOK) return;
    lastSearch_ = fd->Needle();
    lastOptions_ = fd->Options();
    search(true);
  });
}

const Pattern* Editing::pattern() {
  if (!pattern_ || patternText_ != lastSearch_ || patternOptions_ != lastOptions_) {
    pattern_.reset();
    auto p = Pattern::Compile(lastSearch_, lastOptions_);
    if (!p) {
      host_.Message("Not a regular expression: " + p.error().Text());
      return nullptr;
    }
    pattern_ = std::move(*p);
    patternText_ = lastSearch_;
    patternOptions_ = lastOptions_;
  }
  return &*pattern_;
}

std::optional<buffer::Range> Editing::locate(const buffer::Buffer& b, buffer::Position from, bool forward) {
  // Plain text takes the buffer's own search, which reads whole blocks at once.
  if (!lastOptions_.Regex && !lastOptions_.WholeWords) {
    auto r = forward ? b.Find(lastSearch_, from, lastOptions_.MatchCase)
                     : b.FindPrevious(lastSearch_, from, lastOptions_.MatchCase);
    if (!r) host_.Message(Quote(lastSearch_) + " not found");
    return r;
  }
  const Pattern* p = pattern();
  if (!p) return std::nullopt;
  auto r = forward ? b.FindMatch(*p, from) : b.FindMatchPrevious(*p, from);
  if (!r) {
    host_.Message(r.error().Text());
    return std::nullopt;
  }
  if (!*r) host_.Message(Quote(lastSearch_) + " not found");
  return *r;
}

void Editing::search(bool forward) {
  auto v = host_.ActiveView();
  if (!v) return;
  if (lastSearch_.empty()) {
    host_.Message("Nothing to search for yet: Ctrl-F starts a search");
    return;
  }
  buffer::Buffer& b = v->Buffer();
  buffer::Position c = b.Cursor();
  // With a selection (as after a search) step over it, so the same
  // occurrence is not found twice.
  auto sel = b.Selection();
  buffer::Position from =
      forward ? b.Clamp(sel ? sel->End : buffer::Position{c.Line, c.Col + 1}) : b.Clamp(sel ? sel->Start : c);
  std::optional<buffer::Range> r = locate(b, from, forward);
  if (!r) return;
  bool wrapped = forward ? r->Start.Before(from) : from.Before(r->End);
  // A match more than a screen away is a jump that Back comes back from.
  auto here = jumps_.Here();
  bool far = std::abs(r->Start.Line - b.Cursor().Line) > std::max(v->VisibleLines(), Jumps::NearLines);
  b.SetCursor(r->Start);
  b.SetCursorKeepingSelection(r->End);
  v->EnsureCursorVisible();
  if (far) jumps_.Jumped(here);
  if (wrapped) host_.Message(forward ? "Search wrapped around to the top" : "Search wrapped around to the bottom");
}

void Editing::Replace() {
  if (!host_.ActiveView()) return;
  // The selected text, when it is on one line, is what to replace.
  std::string needle = lastSearch_;
  auto& b = host_.ActiveView()->Buffer();
  if (auto sel = b.Selection(); sel && sel->Start.Line == sel->End.Line && !lastOptions_.Regex) {
    needle = b.SelectedText();
  }
  replacing_ = std::make_shared<ReplaceDialog>(
      needle, lastReplace_, lastOptions_, host_.ScreenRect(), [this] { replaceNext(); }, [this] { replaceAll(); });
  host_.PushModal(replacing_->Dialog(), [this](int) {
    takeReplaceDialog();
    replacing_.reset();
  });
}

void Editing::takeReplaceDialog() {
  if (!replacing_) return;
  lastSearch_ = replacing_->Needle();
  lastReplace_ = replacing_->Replacement();
  lastOptions_ = replacing_->Options();
}

void Editing::replaceNext() {
  takeReplaceDialog();
  auto v = host_.ActiveView();
  if (!v || lastSearch_.empty()) return;
  buffer::Buffer& b = v->Buffer();
  const Pattern* p = pattern();
  if (!p) return;
  // The match is shown first: only a selection that is one is replaced,
  // and then the next one is shown.
  auto sel = b.Selection();
  if (!sel) {
    search(true);
    return;
  }
  auto rep = b.ReplacementFor(*p, *sel, lastReplace_);
  if (!rep) {
    host_.Message(rep.error().Text());
    return;
  }
  if (!*rep) {
    search(true);
    return;
  }
  b.ReplaceSelection(**rep);
  if (v->OnChange) v->OnChange();
  auto next = b.FindMatch(*p, b.Cursor());
  if (!next) {
    host_.Message(next.error().Text());
    return;
  }
  if (!*next) {
    v->EnsureCursorVisible();
    host_.Message("No more occurrences of " + Quote(lastSearch_));
    return;
  }
  b.SetCursor((*next)->Start);
  b.SetCursorKeepingSelection((*next)->End);
  v->EnsureCursorVisible();
}

void Editing::replaceAll() {
  takeReplaceDialog();
  auto v = host_.ActiveView();
  if (!v || lastSearch_.empty()) return;
  const Pattern* p = pattern();
  if (!p) return;
  auto n = v->Buffer().ReplaceAll(*p, lastReplace_);
  if (!n) {
    host_.Message(n.error().Text());
    return;
  }
  if (*n == 0) {
    host_.Message(Quote(lastSearch_) + " not found");
    return;
  }
  if (v->OnChange) v->OnChange();
  v->EnsureCursorVisible();
  host_.Message("Replaced " + Plural(*n, "occurrence") + " (one undo step)");
  if (replacing_) replacing_->Dialog()->Close(ui::ResultOK);
}

void Editing::GoToLine() {
  auto v = host_.ActiveView();
  if (!v) return;
  auto p = NewPromptDialog("Go to line", "Line number:", "", host_.ScreenRect());
  host_.PushModal(p.dialog, [this, input = p.input](int result) {
    if (result != ui::ResultOK) return;
    auto view = host_.ActiveView();
    if (!view) return;
    std::string t = input->Text();
    std::string_view s = t;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.size() > 1 && s.front() == '+') s.remove_prefix(1);
    long long n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n <= 0) {
      host_.Message("Not a line number");
      return;
    }
    auto from = jumps_.Here();
    view->GoToLine(static_cast<int>(std::min<long long>(n, 1LL << 30)));
    jumps_.Jumped(from);
  });
}

}  // namespace velto::app
