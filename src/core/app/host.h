// Host is what a feature of the application (documents, the project tree,
// terminals, the language service, agents, tools, snippets) may ask of the
// App: open a window, push a modal, show a message, wake the loop, find the
// active editor, and plug its commands, menus and tick steps in.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/app/commands.h"
#include "core/base/error.h"
#include "core/editor/view.h"
#include "core/profile/profile.h"
#include "core/theme/theme.h"
#include "core/ui/desktop.h"
#include "core/ui/menubar.h"
#include "core/ui/modal.h"

namespace velto::app {

// The tick's steps, run in this order once per loop iteration.
enum class TickStep {
  LoadDocuments,
  AnnounceDocuments,
  TerminalOutput,
  RefreshToolMenus,
  RefreshToolOutput,
  ReloadAfterTool,
  ReloadChangedFiles,
  Autosave,
  TerminalTitles,
  AgentTitles,
  AgentPermissions,
  LanguageServerConsent,
  ProjectFiles,
  SearchResults,
  LocationLabels,
  DiagnosticMarks,
};
inline constexpr int TickSteps = 16;

// The menus whose items are made on every opening, by the feature that owns them.
enum class DynamicMenu { Snippets, Agent, Tools };

// Signal is a list of listeners, called in the order they connected.
template <typename... Args>
class Signal {
 public:
  void Connect(std::function<void(Args...)> fn) { listeners_.push_back(std::move(fn)); }
  void operator()(Args... args) const {
    for (const auto& fn : listeners_) fn(args...);
  }

 private:
  std::vector<std::function<void(Args...)>> listeners_;
};

class Host {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Host() = default;

  // Windows and dialogs.
  // OpenWindow places a new window by the cascade rule and raises it.
  virtual void OpenWindow(const std::shared_ptr<ui::Window>& w) = 0;
  virtual void PushModal(std::shared_ptr<ui::Modal> dialog, std::function<void(int)> onClose) = 0;
  void PushModal(std::shared_ptr<ui::Modal> dialog) { PushModal(std::move(dialog), nullptr); }
  // ShowMessage shows a message dialog centred on the screen.
  virtual void ShowMessage(const std::string& title, const std::string& message) = 0;
  // HideCompletion closes the completion box (a snippet went in, ...).
  virtual void HideCompletion() = 0;
  // Message sets the status line's message, cleared by the next key.
  virtual void Message(std::string text) = 0;
  virtual const std::string& CurrentMessage() const = 0;
  virtual ui::Rect ScreenRect() const = 0;
  virtual ui::Desktop& Desktop() = 0;
  bool HasWindow() { return Desktop().Active() != nullptr; }
  // ActiveView is the editor view of the top window, or nothing.
  virtual std::shared_ptr<editor::View> ActiveView() const = 0;

  // The loop.
  // Wake makes the loop run once more; safe from any thread.
  virtual void Wake() = 0;
  virtual Clock::time_point Now() const = 0;
  // OnTick adds fn to one of the tick's steps.
  virtual void OnTick(TickStep step, std::function<void()> fn) = 0;
  // OnQuit adds fn to what quitting does once no unsaved buffer is left.
  virtual void OnQuit(std::function<void()> fn) = 0;
  // AskBeforeQuit adds a question that quitting asks before the unsaved
  // buffers: ask calls proceed to let the quit go on, or not to stop it.
  virtual void AskBeforeQuit(std::function<void(std::function<void()> proceed)> ask) = 0;

  // Commands and menus.
  virtual app::Commands& Commands() = 0;
  // SetMenuItems makes one of the menus filled on opening; fn fills its items.
  virtual void SetMenuItems(DynamicMenu menu, std::function<void(std::vector<ui::MenuItem>&)> fn) = 0;
  // SetExtraMenus gives the menus that go between the tools menu and Help;
  // fn gets the hot letters the other menus of the bar have taken.
  virtual void SetExtraMenus(std::function<std::vector<ui::Menu>(std::set<char32_t> taken)> fn) = 0;
  // RebuildMenus makes the bar and the status line again from the table.
  virtual void RebuildMenus() = 0;

  // Shared state.
  // ProjectDir is the project's directory, decided once at start-up (the
  // working directory then), or why it could not be told.
  virtual const Result<std::string>& ProjectDir() const = 0;
  virtual const profile::Profile& Profile() const = 0;
  virtual const theme::Theme& Theme() const = 0;
  virtual const std::string& ThemeName() const = 0;
  virtual void SetTheme(const std::string& name) = 0;
  virtual const std::shared_ptr<editor::Clipboard>& Clipboard() const = 0;
  // SetSystemClipboard says whether copies and cuts also go to the host
  // terminal's clipboard (on at first).
  virtual void SetSystemClipboard(bool on) = 0;
};

}  // namespace velto::app
