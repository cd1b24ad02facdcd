#include "core/app/app.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/app/dialogs.h"
#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/ui/painter.h"

namespace velto::app {

using term::Key;

App::App(term::Screen& screen, const std::string& themeName, profile::Profile profile)
    : App(screen, themeName, std::move(profile), path::Getwd()) {}

App::App(term::Screen& screen, const std::string& themeName, profile::Profile profile,
         Result<std::string> projectDir)
    : screen_(screen),
      profile_(std::move(profile)),
      projectDir_(std::move(projectDir)),
      language_(profile_.Server, profile_.Name) {
  SetTheme(themeName);
  screen_.EnablePaste();
  // Every copy and cut reaches the desktop's clipboard too, where the host
  // terminal lets it; the editor never asks for that clipboard's content.
  clipboard_->OnCopy = [this](const std::string& text) {
    if (!systemClipboard_) return;
    if (text.size() > term::MaxClipboardBytes) {
      Message(fmt::format("Copied; over {} KiB, so not to the system clipboard", term::MaxClipboardBytes >> 10));
      return;
    }
    screen_.SetClipboard(text);
  };
  registerCommands();
  documents_ = std::make_unique<app::Documents>(*this);
  language_.Follow(*documents_);
  jumps_ = std::make_unique<app::Jumps>(*this, *documents_);
  editing_ = std::make_unique<app::Editing>(*this, *jumps_);
  tree_ = std::make_unique<app::ProjectTree>(*this, *documents_);
  preferences_ = std::make_unique<app::Preferences>(*this, *documents_, language_);
  terminals_ = std::make_unique<app::Terminals>(*this);
  tools_ = std::make_unique<app::Tools>(*this, *documents_, *tree_, *preferences_, *terminals_);
  snippets_ = std::make_unique<app::Snippets>(*this, *documents_, *preferences_);
  agents_ = std::make_unique<app::Agents>(*this, *documents_, *preferences_);
  navigation_ = std::make_unique<app::Navigation>(*this, *documents_, language_, *jumps_);
  edits_ = std::make_unique<app::Edits>(*this, *documents_, language_, *tree_);
  completion_ = std::make_unique<app::Completion>(*this, *documents_, language_, *edits_);
  symbols_ = std::make_unique<app::Symbols>(*this, language_, *navigation_, *completion_);
  recovery_ = std::make_unique<app::Recovery>(*this, *documents_);
  goToFile_ = std::make_unique<app::GoToFile>(*this, *documents_, *jumps_);
  findInFiles_ = std::make_unique<app::FindInFiles>(*this, *documents_, *jumps_);
  RebuildMenus();
  // Called on the language service's threads, which it joins before the
  // screen can go.
  language_.OnUpdate = [&screen = screen_] { screen.PostEvent(term::WakeEvent{Clock::now()}); };
  OnTick(TickStep::DiagnosticMarks, [this] { language_.RefreshMarks(desktop_); });
}

// The features go first, in the reverse of their order in app.h, before the
// state they reach through Host.
App::~App() = default;

void App::registerCommands() {
  auto window = [this] { return HasWindow(); };
  app::Commands& c = commands_;
  c.Add({.Id = "menu.open", .Key = "F10", .Action = [this] { menu_.OpenMenu(0); }, .Via = Route::MenuBar});
  c.Add({.Id = "file.close", .Key = "Ctrl-W", .Action = [this] { CloseWindow(); }, .Enabled = window});
  c.Add({.Id = "file.exit", .Key = "Alt-X", .Action = [this] { Quit(); }});
  c.Add({.Id = "window.next", .Key = "F6", .Action = [this] { desktop_.Next(); }, .Enabled = window});
  c.Add({.Id = "window.tile", .Action = [this] { desktop_.Tile(); }, .Enabled = window});
  c.Add({.Id = "window.cascade", .Action = [this] { desktop_.Cascade(); }, .Enabled = window});
  c.Add({.Id = "window.maximise",
         .Action =
             [this] {
               if (auto w = desktop_.Active()) desktop_.ToggleMaximize(*w);
             },
         .Enabled = window});
  c.Add({.Id = "window.list", .Key = "Alt-0", .Action = [this] { ListWindows(); }, .Enabled = window});
  c.Add({.Id = "help.keyboard", .Action = [this] { ShowKeyboardHelp(); }});
}

void App::OnTick(TickStep step, std::function<void()> fn) {
  tickSteps_[static_cast<std::size_t>(step)].push_back(std::move(fn));
}

void App::SetTheme(const std::string& name) {
  ++themes_;
  auto t = theme::Load(name, profile_.ThemeDir());
  if (t) {
    theme_ = std::move(*t);
    themeName_ = name;
  } else {
    theme_ = theme::Default(profile_.ThemeDir());
    themeName_ = "velto-classic";
    Message(fmt::format("Theme {} not loaded ({}); using velto-classic", Quote(name), t.error().Text()));
  }
  screen_.SetCursorStyle(term::CursorShape::SteadyBlock, theme_.Style("editor.cursor").bg);
}

void App::Wake() { screen_.PostEvent(term::WakeEvent{Clock::now()}); }

Status App::Run() {
  // The file watch runs while the loop does; the ticker is joined on the way out.
  Ticker watcher(documents_->FileWatchInterval(), [this] { documents_->WatchTick(); });
  // While it runs, the tick leaves looking at the files to it.
  documents_->SetWatched(true);
  struct unwatch {
    app::Documents& d;
    ~unwatch() { d.SetWatched(false); }
  } unwatched{*documents_};
  while (!quitting_) {
    Tick();
    // A quit may be decided in the tick (once the terminals were looked at
    // off this thread): the loop ends then, not after one more event.
    if (quitting_) break;
    Layout();
    // A frame that the next event would replace at once is not drawn: a
    // paste of many keys, or a burst of input, costs one frame at the end.
    if (!screen_.EventsPending()) {
      Draw();
      // Idle: the active editor colours ahead a slice at a time, coming
      // back round the loop, so a key waits for one slice at most.
      if (auto v = ActiveView(); v && v->WorkAhead([this] { return screen_.InputWaiting(); })) Wake();
    }
    auto ev = screen_.PollEvent();
    if (!ev) return {};
    Handle(*ev);
  }
  return {};
}

void App::Tick() {
  announceDocuments();
  language_.DeliverAnswers();
  for (const auto& step : tickSteps_)
    for (const auto& fn : step) fn();
  replayHeld();
}

void App::replayHeld() {
  // An event replayed may open another large file: the rest wait again.
  while (!held_.empty() && !documents_->Loading()) {
    term::Event ev = std::move(held_.front());
    held_.pop_front();
    dispatch(ev);
  }
}

// Each server, the first and every one started after another ended, is
// told about the open documents once, as soon as it is ready.
void App::announceDocuments() {
  if (!language_.Ready() || announced_ == language_.Generation()) return;
  announced_ = language_.Generation();
  language_.Announce(desktop_);
}

void App::StartLanguageServer(const Context& ctx, const std::string& root) { language_.StartAsync(ctx, root); }

void App::Layout() {
  int w = screen_.Width(), h = screen_.Height();
  menu_.SetBounds({0, 0, w, 1});
  menu_.SetRoom(h);
  status_.SetBounds({0, h - 1, w, 1});
  desktop_.SetBounds(DesktopRect());
}

void App::sceneNow(scene& s) const {
  s.w = screen_.Width();
  s.h = screen_.Height();
  s.theme = themes_;
  s.plain = modals_.empty() && !menu_.Open() && !completion_->Box().Visible() && completion_->Signature().Empty();
  s.windows.clear();
  // A window's frame takes the active style: which one is active counts too.
  for (const auto& w : desktop_.Windows()) s.windows.emplace_back(w.get(), w->Bounds());
  if (auto a = desktop_.Active(); a && a->Active()) s.windows.emplace_back(a.get(), ui::Rect{});
}

void App::Draw() {
  ui::Painter p(screen_);
  sceneNow(scene_);
  // The same windows in the same places, and nothing over them: only the
  // rows that changed are painted (what was not painted is as it was).
  bool partial = partialFrames_ && scene_.plain && scene_ == lastScene_;
  if (partial) {
    damage_.assign(static_cast<std::size_t>(std::max(scene_.h, 0)), 0);
    if (!damage_.empty()) damage_.back() = 1;  // the status line
    partial = menu_.Damage(damage_) && desktop_.Damage(damage_);
  }
  std::swap(lastScene_, scene_);
  if (partial) {
    p = p.OnlyRows(&damage_);
    ++partialDrawn_;
  }
  screen_.HideCursor();
  ui::Painter desk = p.Clipped(desktop_.Bounds());
  desktop_.Draw(desk, theme_);
  updateStatus();
  status_.Draw(p, theme_);
  menu_.Draw(p, theme_);
  // Behind a dialog the editor's cursor is not where typing goes: only the
  // dialog's focused input line shows one.
  if (!modals_.empty()) screen_.HideCursor();
  for (auto& m : modals_) m.dialog->Draw(p, theme_);
  completion_->Draw(p, theme_);
  screen_.Show();
  language_.FlushChanges();
}

void App::updateStatus() {
  std::string loading;
  if (documents_->Loading()) {
    auto p = documents_->LoadProgress();
    loading = fmt::format("Loading {}%\u2026", p.Size ? p.Read * 100 / p.Size : 0);
    if (!held_.empty()) loading += ", keys wait for it";
    loading += "  ";
  }
  if (auto v = ActiveView()) {
    auto err = language_.FirstError(v->Buffer().Path());
    status_.SetExtra(loading + v->CursorStatus() + "  " +
                     (err ? "\u26a0 " + unicode::OneLine(err->Message) : language_.Status()));
  } else {
    status_.SetExtra(loading + language_.Status());
  }
}

namespace {

// editingKey: a key that types or moves within the text, and no command.
bool editingKey(const term::KeyEvent& k) {
  if (k.Has(term::ModCtrl) || k.Has(term::ModAlt) || k.Has(term::ModMeta)) return false;
  switch (k.key) {
    case Key::Rune:
    case Key::Enter:
    case Key::Tab:
    case Key::Backspace:
    case Key::Backspace2:
    case Key::Delete:
    case Key::Home:
    case Key::End:
    case Key::PgUp:
    case Key::PgDn:
    case Key::Up:
    case Key::Down:
    case Key::Left:
    case Key::Right:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool App::passesWhileLoading(const term::Event& ev) const {
  if (!modals_.empty() || menu_.Open() || completion_->Box().Visible()) return false;
  auto v = ActiveView();
  if (!v) return false;
  const buffer::Buffer& b = v->Buffer();
  // Two screens and some lines short of the end of what is read, a page
  // or a wheel's turn stays inside it.
  const int margin = 2 * std::max(v->VisibleLines(), 1) + 8;
  const bool far = !b.Loading() || (b.Cursor().Line + margin < b.LineCount() && v->TopLine() + margin < b.LineCount());
  if (!far) return false;
  if (auto* k = std::get_if<term::KeyEvent>(&ev)) return editingKey(*k);
  if (auto* m = std::get_if<term::MouseEvent>(&ev)) {
    auto w = desktop_.Active();
    return m->mods == term::ModNone && (m->buttons == term::WheelUp || m->buttons == term::WheelDown) && w &&
           w->Bounds().Contains(m->x, m->y);
  }
  return false;
}

void App::Handle(const term::Event& ev) {
  // A new size is taken at once, so the screen never stays drawn for the
  // old one; it changes no text.
  const bool anyTime = std::holds_alternative<term::ResizeEvent>(ev) || std::holds_alternative<term::WakeEvent>(ev);
  if (!anyTime && (documents_->Loading() || !held_.empty()) && !(held_.empty() && passesWhileLoading(ev))) {
    if (held_.size() >= kMaxHeld) {
      Message("Too much input waits for the file to load; this was not kept");
      return;
    }
    held_.push_back(ev);
    return;
  }
  dispatch(ev);
}

void App::dispatch(const term::Event& ev) {
  if (auto* k = std::get_if<term::KeyEvent>(&ev)) {
    handleKey(*k);
  } else if (auto* m = std::get_if<term::MouseEvent>(&ev)) {
    handleMouse(*m);
  } else if (auto* p = std::get_if<term::PasteEvent>(&ev)) {
    handlePaste(*p);
  } else if (std::holds_alternative<term::ResizeEvent>(ev)) {
    resize();
  }
  announceDocuments();
  SettleModals();
}

// Pasted text is text: it goes whole to the focused input line of the top
// dialog, or to the active window, and never reaches menus, shortcuts or
// buttons. With a menu open it goes nowhere.
void App::handlePaste(const term::PasteEvent& ev) {
  if (ev.start) return;
  status_.SetMessage("");
  if (!modals_.empty()) {
    modals_.back().dialog->HandlePaste(ev.Text());
    return;
  }
  if (menu_.Open()) return;
  desktop_.HandlePaste(ev.Text());
}

void App::resize() {
  screen_.Sync();
  HideCompletion();
  for (auto& m : modals_) m.dialog->CenterIn(ScreenRect());
}

void App::handleKey(const term::KeyEvent& ev) {
  status_.SetMessage("");
  if (completion_->HandleKey(ev)) return;
  if (!modals_.empty()) {
    auto top = modals_.back().dialog;
    top->HandleKey(ev);
    return;
  }
  if (menu_.Open() && menu_.HandleKey(ev)) return;
  if (terminals_->TakeKey(ev)) return;
  if (!menu_.Open() && menu_.HandleKey(ev)) return;  // F10 and Alt with a hot letter
  if (handleWindowNumber(ev) || commands_.HandleKey(ev)) return;
  if (desktop_.HandleKey(ev)) completion_->RefreshCompletionPrefix();
}

// Alt-1 to Alt-9 count as handled only when there is such a window; Alt-0,
// the window list, is in the command table.
bool App::handleWindowNumber(const term::KeyEvent& ev) {
  int n = WindowNumber(ev);
  return n != 0 && desktop_.FocusNumber(n);
}

void App::handleMouse(const term::MouseEvent& ev) {
  if (completion_->HandleMouse(ev)) return;
  mouse_.Route(ev, TopModal(), {&menu_, &status_, &desktop_});
}

void App::CloseWindow() {
  // Each kind of window closes through its own close hook.
  auto w = desktop_.Active();
  if (!w) return;
  if (w->OnClose) {
    w->OnClose();
  } else {
    desktop_.Remove(w.get());
  }
}

// The features' questions (programs still running) come before the
// unsaved buffers: No to a buffer discards it at once, so a question
// answered after it could no longer keep everything.
void App::Quit() { askBeforeQuit(0); }

void App::askBeforeQuit(std::size_t i) {
  if (i < quitAsks_.size()) {
    quitAsks_[i]([this, i] { askBeforeQuit(i + 1); });
    return;
  }
  documents_->ConfirmAll([this] {
    for (const auto& fn : quitSteps_) fn();
    quitting_ = true;
  });
}

void App::ListWindows() {
  const auto& ws = desktop_.Windows();
  if (ws.empty()) return;
  std::vector<std::string> lines;
  std::vector<ui::Window*> order;
  for (const auto& w : ws) {
    lines.push_back(fmt::format("{}. {}", w->Number(), w->Title()));
    order.push_back(w.get());
  }
  auto c = std::make_shared<app::Picker>("Windows", lines, static_cast<int>(lines.size()) - 1, ScreenRect());
  PushModal(c->Dialog(), [this, c, order](int result) {
    int i = c->Chosen();
    if (result != ui::ResultOK || i < 0) return;
    desktop_.Focus(order[static_cast<std::size_t>(i)]);
  });
}

void App::ShowMessage(const std::string& title, const std::string& message) {
  PushModal(NewMessageDialog(title, message, ScreenRect()));
}

void App::PushModal(std::shared_ptr<ui::Modal> dialog, std::function<void(int)> onClose) {
  HideCompletion();
  modals_.push_back(modal{std::move(dialog), std::move(onClose)});
}

void App::SettleModals() {
  while (!modals_.empty() && modals_.back().dialog->Result() != ui::ResultNone) {
    modal m = std::move(modals_.back());
    modals_.pop_back();
    if (m.onClose) m.onClose(m.dialog->Result());
  }
}

ui::Rect App::NewWindowBounds() const {
  ui::Rect d = DesktopRect();
  int k = (windowsOpened_ % 8) * 2;
  return {d.X + k, d.Y + k, std::max(d.W - k - 2, ui::MinWindowW), std::max(d.H - k, ui::MinWindowH)};
}

void App::OpenWindow(const std::shared_ptr<ui::Window>& w) {
  w->SetBounds(NewWindowBounds());
  ++windowsOpened_;
  desktop_.Add(w);
}

std::string ProjectRoot(const std::vector<std::string>& files, const profile::Profile& profile,
                        const std::string& projectDir) {
  std::string start = projectDir;
  if (!files.empty()) {
    if (auto abs = path::Abs(files[0])) start = path::Dir(*abs);
  }
  if (profile.RootMarkers.empty()) return start;
  std::string dir = start;
  for (;;) {
    for (const auto& marker : profile.RootMarkers) {
      struct stat st;
      if (::lstat(path::Join(dir, marker).c_str(), &st) == 0) return dir;
    }
    std::string parent = path::Dir(dir);
    if (parent == dir) return start;
    dir = parent;
  }
}

}  // namespace velto::app
