#include "core/app/terminals.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/app/dialogs.h"
#include "core/base/path.h"
#include "core/base/utf8.h"
#include "core/terminal/jobs.h"

namespace velto::app {

using term::Key;

Terminals::Terminals(Host& host) : host_(host) {
  host_.Commands().Add({.Id = "window.terminal", .Key = "F8", .Action = [this] { NewTerminal(); }});
  host_.OnTick(TickStep::TerminalOutput, [this] { UpdateTerminals(); });
  host_.OnTick(TickStep::TerminalTitles, [this] {
    settleLookup();
    RefreshTerminalTitles();
  });
  host_.AskBeforeQuit([this](std::function<void()> proceed) {
    std::vector<ui::Window*> all;
    for (const auto& [w, e] : terminals_) all.push_back(w);
    AskToEnd(std::move(all), "Exit", std::move(proceed));
  });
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
  bool command = !opts.Name.empty();
  auto v = panes::TerminalView::NewView(std::move(opts));
  if (!v) {
    ReportTerminalFailure(v.error());
    return nullptr;
  }
  auto view = *v;
  auto w = ui::NewWindow(view->Title(), view);
  ui::Window* raw = w.get();
  w->OnClose = [this, raw] {
    AskToClose(raw);
    return true;
  };
  opened_.push_back(terminals_.emplace(raw, entry{view, command, ++serial_, 0}).first);
  host_.OpenWindow(w);
  titlesStale_ = true;
  RefreshTerminalTitles();
  return view;
}

void Terminals::ReportTerminalFailure(const Error& err) { host_.ShowMessage("Terminal", err.Text()); }

void Terminals::AskToClose(ui::Window* window) {
  auto t = targetOf(window);
  if (!t) return;
  // What is closed once the question is settled is the window asked
  // about, never a later one at its address.
  AskToEnd({window}, "Close", [this, t = *t] {
    if (live(t)) CloseTerminal(t.window);
  });
}

void Terminals::CloseTerminal(ui::Window* window) {
  auto it = terminals_.find(window);
  if (it == terminals_.end()) return;
  auto view = std::move(it->second.view);
  std::erase(opened_, it);
  terminals_.erase(it);
  (void)view->Close();
  host_.Desktop().Remove(window);
  titlesStale_ = true;
  RefreshTerminalTitles();
}

std::optional<Terminals::target> Terminals::targetOf(ui::Window* window) const {
  auto it = terminals_.find(window);
  if (it == terminals_.end()) return std::nullopt;
  return target{window, it->second.serial};
}

const Terminals::entry* Terminals::live(const target& t) const {
  auto it = terminals_.find(t.window);
  return it == terminals_.end() || it->second.serial != t.serial ? nullptr : &it->second;
}

void Terminals::AskToEnd(std::vector<ui::Window*> windows, std::string title, std::function<void()> then) {
  request r{{}, std::move(title), std::move(then), {}};
  for (ui::Window* w : windows)
    if (auto t = targetOf(w)) r.windows.push_back(*t);
  if (busy_) {
    // A key pressed again while the first is on its way (Alt-X twice) is
    // the same request; another one (Alt-X after closing a terminal) is
    // asked once the first is settled, never dropped.
    auto same = [&](const request& o) { return o.title == r.title && o.windows == r.windows; };
    if (same(current_) || std::any_of(waiting_.begin(), waiting_.end(), same)) return;
    waiting_.push_back(std::move(r));
    return;
  }
  start(std::move(r));
}

void Terminals::start(request r) {
  // Windows closed while the request waited drop out of it.
  std::erase_if(r.windows, [&](const target& t) { return live(t) == nullptr; });
  if (r.windows.empty()) {
    r.then();
    return;
  }
  auto look = std::make_shared<lookup>();
  r.commands.clear();
  for (const auto& t : r.windows) {
    const entry& e = *live(t);
    // An ended shell's session may still hold a job it left running; a
    // running command is named by itself: what it started is its own.
    std::string command = e.command && !e.view->Exited() ? e.view->Title() : "";
    look->sessions.push_back(command.empty() ? e.view->Pid() : 0);
    r.commands.push_back(std::move(command));
  }
  busy_ = true;
  current_ = std::move(r);
  asking_ = look;
  // /proc is read off this thread: reading a command line waits for its
  // process's memory map, which a busy process can hold for long. The
  // thread before has filled its look and woken the loop: it is ending.
  if (lookupThread_.joinable()) lookupThread_.join();
  lookupThread_ = std::jthread([look, &host = host_] {
    std::vector<std::vector<std::string>> found;
    for (pid_t sid : look->sessions)
      found.push_back(sid > 0 ? terminal::SessionPrograms(sid) : std::vector<std::string>{});
    {
      std::lock_guard lk(look->mu);
      look->programs = std::move(found);
      look->done = true;
    }
    host.Wake();
  });
}

void Terminals::next() {
  busy_ = false;
  current_ = {};
  // A request whose windows have all gone is settled at once by start.
  while (!busy_ && !waiting_.empty()) {
    request r = std::move(waiting_.front());
    waiting_.pop_front();
    start(std::move(r));
  }
}

void Terminals::settleLookup() {
  if (!asking_) return;
  {
    std::lock_guard lk(asking_->mu);
    if (!asking_->done) return;
  }
  auto look = std::move(asking_);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < current_.windows.size(); ++i) {
    const target& t = current_.windows[i];
    const entry* e = live(t);
    if (!e) continue;  // closed meanwhile
    std::vector<std::string> programs = std::move(look->programs[i]);
    const std::string& command = current_.commands[i];
    if (!command.empty() && !e->view->Exited()) programs.insert(programs.begin(), command);
    for (const auto& p : programs) lines.push_back(fmt::format("  {} (in {})", p, t.window->Title()));
  }
  auto then = std::move(current_.then);
  if (lines.empty()) {
    then();
    next();
    return;
  }
  std::string text = (lines.size() == 1 ? "This program still runs:\n" : "These programs still run:\n");
  for (const auto& l : lines) text += l + "\n";
  text += lines.size() == 1 ? "\nEnd it?" : "\nEnd them?";
  // No is what Enter answers: a program's unsaved work is not lost to a
  // key pressed out of habit.
  host_.PushModal(NewConfirmDialog(current_.title, text, host_.ScreenRect(), true), [this, then](int result) {
    if (result == ui::ResultOK) then();
    next();
  });
}

void Terminals::UpdateTerminals() {
  // Every terminal's emulator shares one slice of the frame, whatever the
  // windows' size or how fast the children write: keys keep their turn.
  auto deadline = panes::TerminalView::Clock::now() + kOutputSlice;
  for (auto& [w, e] : terminals_) {
    auto& v = e.view;
    v->Update(deadline);
    // Every title is made again only when one may have changed.
    if (v->TitleStamp() != e.titleStamp) titlesStale_ = true;
    if (v->TakeInputDropped()) host_.Message("the program is not reading its input");
    // A child's copy stays inside the editor: it never reaches the host's
    // clipboard on the child's word.
    if (auto text = v->TakeClipboard()) {
      host_.Clipboard()->SetFromProgram(std::move(*text));
      host_.Message("The program in " + w->Title() + " set the clipboard");
    }
  }
}

void Terminals::RefreshTerminalTitles() {
  // A frame in which no title can have changed costs nothing here.
  if (!titlesStale_) return;
  titlesStale_ = false;
  // Same-named terminals are told apart by their order of opening: the
  // first keeps the name, the others are numbered from 2.
  std::vector<std::string> names;
  names.reserve(opened_.size());
  std::unordered_map<std::string_view, int> same;
  for (auto it : opened_) names.push_back(it->second.view->Title());
  for (const auto& n : names) ++same[n];
  std::unordered_map<std::string_view, int> rank;
  for (std::size_t i = 0; i < opened_.size(); ++i) {
    auto& [w, e] = *opened_[i];
    e.titleStamp = e.view->TitleStamp();
    std::string t = names[i];
    int r = ++rank[names[i]];
    if (same[names[i]] > 1 && r > 1) t += fmt::format(" ({})", r);
    if (auto code = e.view->ExitCode()) t += fmt::format(" \u2014 exited {}", *code);
    if (w->Title() != t) w->SetTitle(std::move(t));
  }
}

void Terminals::CloseAll() {
  // Quitting: nothing is left to ask about.
  waiting_.clear();
  for (auto& [w, e] : terminals_) (void)e.view->Close();
  opened_.clear();
  terminals_.clear();
}

std::shared_ptr<panes::TerminalView> Terminals::Active() const {
  auto w = const_cast<Host&>(host_).Desktop().Active();
  if (!w) return nullptr;
  auto it = terminals_.find(w.get());
  return it == terminals_.end() ? nullptr : it->second.view;
}

bool Terminals::EditorOwnedKey(const term::KeyEvent& ev) const {
  // Ctrl keys are the program's (a shell edits its line with them), even
  // those the table binds; a function key counts with any modifiers.
  const Command* bound = host_.Commands().Bound(ev);
  if (bound && (bound->Id == "edit.copy" || bound->Id == "edit.paste")) return true;
  bool functionKey = ev.key >= Key::F1 && ev.key <= Key::F12;
  bool altKey = ev.key == Key::Rune && ev.Has(term::ModAlt);
  if (!functionKey && !altKey) return false;
  return WindowNumber(ev) != 0 || bound != nullptr;
}

void Terminals::restart(ui::Window* window) {
  auto t = targetOf(window);
  if (!t) return;
  AskToEnd({window}, "Restart", [this, t = *t] {
    const entry* e = live(t);
    if (!e) return;
    if (auto st = e->view->Restart(); !st) ReportTerminalFailure(st.error());
    titlesStale_ = true;
    RefreshTerminalTitles();
  });
}

bool Terminals::TakeKey(const term::KeyEvent& ev) {
  auto w = host_.Desktop().Active();
  auto v = Active();
  if (!v) return false;
  if (const Command* c = host_.Commands().Bound(ev); c && (c->Id == "edit.copy" || c->Id == "edit.paste")) {
    host_.Commands().Run(c->Id);
    return true;
  }
  if (EditorOwnedKey(ev)) return false;
  if (v->HandleKey(ev)) return true;
  if (!v->Exited()) return false;
  // The program has ended: Enter closes, R runs it again, the editor's
  // keys work; any other key says so rather than vanish.
  if (ev.key == Key::Enter && ev.mods == 0) {
    AskToClose(w.get());
    return true;
  }
  if (ev.key == Key::Rune && (ev.ch == U'r' || ev.ch == U'R') && (ev.mods & ~term::ModShift) == 0) {
    restart(w.get());
    return true;
  }
  if (host_.Commands().Bound(ev)) return false;
  host_.Message(fmt::format("{} has ended: Enter closes the window, R runs it again", v->Title()));
  return true;
}

}  // namespace velto::app
