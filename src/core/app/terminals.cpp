#include "core/app/terminals.h"

#include "core/base/path.h"
#include "core/base/utf8.h"

namespace velto::app {

using term::Key;

Terminals::Terminals(Host& host) : host_(host) {
  host_.Commands().Add({.Id = "window.terminal", .Key = "F8", .Action = [this] { NewTerminal(); }});
  host_.OnTick(TickStep::TerminalOutput, [this] { UpdateTerminals(); });
  host_.OnTick(TickStep::TerminalTitles, [this] { RefreshTerminalTitles(); });
  host_.OnQuit([this] { CloseAll(); });
}

Terminals::~Terminals() { CloseAll(); }

std::string Terminals::TerminalDirectory() const {
  if (auto v = host_.ActiveView()) {
    const std::string& p = v->Buffer().Path();
    if (!p.empty()) {
      if (auto abs = path::Abs(p)) return path::Dir(*abs);
    }
  }
  const auto& wd = host_.ProjectDir();
  return wd ? *wd : std::string();
}

void Terminals::NewTerminal() {
  panes::TerminalOptions o;
  o.Dir = TerminalDirectory();
  Open(std::move(o));
}

std::shared_ptr<panes::TerminalView> Terminals::Open(panes::TerminalOptions opts) {
  // Called on the view's reading thread: the App outlives every view's pump
  // (each is stopped by CloseAll at the latest).
  opts.OnChange = [change = std::move(opts.OnChange), &host = host_] {
    if (change) change();
    host.Wake();
  };
  auto v = panes::TerminalView::NewView(std::move(opts));
  if (!v) {
    ReportTerminalFailure(v.error());
    return nullptr;
  }
  auto view = *v;
  auto w = ui::NewWindow(view->Title(), view);
  ui::Window* raw = w.get();
  w->OnClose = [this, raw] {
    CloseTerminal(raw);
    return true;
  };
  terminals_[raw] = view;
  host_.OpenWindow(w);
  return view;
}

void Terminals::ReportTerminalFailure(const Error& err) { host_.ShowMessage("Terminal", err.Text()); }

void Terminals::CloseTerminal(ui::Window* window) {
  auto it = terminals_.find(window);
  if (it == terminals_.end()) return;
  auto view = std::move(it->second);
  terminals_.erase(it);
  (void)view->Close();
  host_.Desktop().Remove(window);
}

void Terminals::UpdateTerminals() {
  // Every terminal's emulator shares one slice of the frame, whatever the
  // windows' size or how fast the children write: keys keep their turn.
  auto deadline = panes::TerminalView::Clock::now() + kOutputSlice;
  for (auto& [w, v] : terminals_) {
    v->Update(deadline);
    // A child's copy stays inside the editor: it never reaches the host's
    // clipboard on the child's word.
    if (auto text = v->TakeClipboard()) {
      host_.Clipboard()->SetFromProgram(std::move(*text));
      host_.Message("The program in " + w->Title() + " set the clipboard");
    }
    if (v->TakeInputDropped()) host_.Message("the program is not reading its input");
  }
}

void Terminals::RefreshTerminalTitles() {
  for (auto& [w, v] : terminals_) {
    std::string t = v->Title();
    if (w->Title() != t) w->SetTitle(std::move(t));
  }
}

void Terminals::CloseAll() {
  for (auto& [w, v] : terminals_) (void)v->Close();
  terminals_.clear();
}

std::shared_ptr<panes::TerminalView> Terminals::Active() const {
  auto w = const_cast<Host&>(host_).Desktop().Active();
  if (!w) return nullptr;
  auto it = terminals_.find(w.get());
  return it == terminals_.end() ? nullptr : it->second;
}

bool Terminals::EditorOwnedKey(const term::KeyEvent& ev) const {
  // Ctrl keys are the program's (a shell edits its line with them), even
  // those the table binds; a function key counts with any modifiers.
  bool functionKey = ev.key >= Key::F1 && ev.key <= Key::F12;
  bool altKey = ev.key == Key::Rune && ev.Has(term::ModAlt);
  if (!functionKey && !altKey) return false;
  return WindowNumber(ev) != 0 || host_.Commands().Bound(ev) != nullptr;
}

bool Terminals::TakeKey(const term::KeyEvent& ev) {
  auto v = Active();
  if (!v || EditorOwnedKey(ev)) return false;
  return v->HandleKey(ev);
}

}  // namespace velto::app
