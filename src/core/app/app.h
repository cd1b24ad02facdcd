// App owns the terminal screen and everything drawn on it, and runs the
// program's one user-interface loop: tick, layout, draw, wait, dispatch.
// The features (documents, the project tree, preferences, ...) live in
// classes of their own and reach the App through Host.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/agents.h"
#include "core/app/commands.h"
#include "core/app/completion.h"
#include "core/app/documents.h"
#include "core/app/editing.h"
#include "core/app/edits.h"
#include "core/app/find_in_files.h"
#include "core/app/host.h"
#include "core/app/jumps.h"
#include "core/app/gotofile.h"
#include "core/app/language.h"
#include "core/app/navigation.h"
#include "core/app/mouse.h"
#include "core/app/preferences.h"
#include "core/app/recovery.h"
#include "core/app/terminals.h"
#include "core/app/snippets.h"
#include "core/app/symbols.h"
#include "core/app/tools.h"
#include "core/app/tree.h"
#include "core/base/error.h"
#include "core/profile/profile.h"
#include "core/settings/settings.h"
#include "core/term/screen.h"
#include "core/theme/theme.h"
#include "core/ui/desktop.h"
#include "core/ui/dialog.h"
#include "core/ui/menubar.h"
#include "core/ui/modal.h"
#include "core/ui/statusbar.h"

namespace velto::app {

class App final : public Host {
 public:
  // The project is projectDir; without one it is the working directory.
  App(term::Screen& screen, const std::string& themeName, profile::Profile profile);
  App(term::Screen& screen, const std::string& themeName, profile::Profile profile, Result<std::string> projectDir);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App() override;

  // Run loops until the user quits or the screen's event source ends.
  Status Run();

  // UseSettings takes the project settings file's path and its autosave values.
  void UseSettings(const settings::Settings& s, const std::string& path) { preferences_->Use(s, path); }
  // SetClock replaces the application's clock (tests).
  void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

  // The commands the App itself owns: the window commands, help and quitting.
  void Quit();
  void CloseWindow();
  void ListWindows();
  void ShowKeyboardHelp();
  // KeyboardHelp is the help's text, made from the keys the table gives.
  std::string KeyboardHelp() const;

  // One iteration without waiting: tick, layout, draw. Tests call it after
  // injecting events and handling them.
  void Tick();
  void Layout();
  void Draw();
  // SetPartialFrames: with it on (the default), a frame whose windows,
  // menus and dialogs stand as in the last one repaints only the rows that
  // changed (the status and menu lines, window titles, and what the
  // windows' contents report); off, every frame is painted whole.
  void SetPartialFrames(bool on) { partialFrames_ = on; }
  int PartialFramesDrawn() const { return partialDrawn_; }
  // Handle takes one event. While a file loads, only what cannot depend on
  // the part not read yet is handled at once (typing and moving in the
  // active editor far from the end of what is read, resizing); anything
  // else waits, and everything after it, to be handled in order once the
  // file is whole, as it would have been after a full load.
  void Handle(const term::Event& ev);
  std::size_t HeldEvents() const { return held_.size(); }
  void SettleModals();

  // Host.
  using Host::PushModal;
  void OpenWindow(const std::shared_ptr<ui::Window>& w) override;
  void PushModal(std::shared_ptr<ui::Modal> dialog, std::function<void(int)> onClose) override;
  void ShowMessage(const std::string& title, const std::string& message) override;
  void HideCompletion() override {
    if (completion_) completion_->Hide();
  }
  void Message(std::string text) override { status_.SetMessage(std::move(text)); }
  const std::string& CurrentMessage() const override { return status_.Message(); }
  ui::Rect ScreenRect() const override { return {0, 0, screen_.Width(), screen_.Height()}; }
  ui::Desktop& Desktop() override { return desktop_; }
  std::shared_ptr<editor::View> ActiveView() const override { return ViewOf(desktop_.Active()); }
  void Wake() override;
  Clock::time_point Now() const override { return now_(); }
  void OnTick(TickStep step, std::function<void()> fn) override;
  void OnQuit(std::function<void()> fn) override { quitSteps_.push_back(std::move(fn)); }
  void AskBeforeQuit(std::function<void(std::function<void()>)> ask) override { quitAsks_.push_back(std::move(ask)); }
  app::Commands& Commands() override { return commands_; }
  void SetMenuItems(DynamicMenu menu, std::function<void(std::vector<ui::MenuItem>&)> fn) override;
  void SetExtraMenus(std::function<std::vector<ui::Menu>(std::set<char32_t>)> fn) override {
    extraMenus_ = std::move(fn);
  }
  void RebuildMenus() override;
  const Result<std::string>& ProjectDir() const override { return projectDir_; }
  const profile::Profile& Profile() const override { return profile_; }
  const theme::Theme& Theme() const override { return theme_; }
  const std::string& ThemeName() const override { return themeName_; }
  void SetTheme(const std::string& name) override;
  const std::shared_ptr<editor::Clipboard>& Clipboard() const override { return clipboard_; }
  void SetSystemClipboard(bool on) override { systemClipboard_ = on; }

  ui::Rect DesktopRect() const { return {0, 1, screen_.Width(), std::max(screen_.Height() - 2, 0)}; }
  ui::Rect NewWindowBounds() const;

  // The features.
  app::Documents& Documents() { return *documents_; }
  app::Jumps& Jumps() { return *jumps_; }
  app::Editing& Editing() { return *editing_; }
  app::GoToFile& GoToFile() { return *goToFile_; }
  app::ProjectTree& Tree() { return *tree_; }
  app::Preferences& Preferences() { return *preferences_; }
  app::Terminals& Terminals() { return *terminals_; }
  app::Tools& Tools() { return *tools_; }
  app::Snippets& Snippets() { return *snippets_; }
  app::Agents& Agents() { return *agents_; }
  app::Language& Language() { return language_; }
  app::Navigation& Navigation() { return *navigation_; }
  app::FindInFiles& FindInFiles() { return *findInFiles_; }
  app::Completion& Completion() { return *completion_; }
  app::Edits& Edits() { return *edits_; }
  app::Symbols& Symbols() { return *symbols_; }
  app::Recovery& Recovery() { return *recovery_; }
  // StartLanguageServer starts the language service in the background.
  void StartLanguageServer(const Context& ctx, const std::string& root);

  ui::StatusBar& StatusBar() { return status_; }
  ui::MenuBar& MenuBar() { return menu_; }
  // TopModal is the dialog that gets the keys, or nothing.
  std::shared_ptr<ui::Modal> TopModal() const { return modals_.empty() ? nullptr : modals_.back().dialog; }
  bool Quitting() const { return quitting_; }
  std::size_t ModalCount() const { return modals_.size(); }

 private:
  struct modal {
    std::shared_ptr<ui::Modal> dialog;
    std::function<void(int)> onClose;
  };

  void registerCommands();
  void dispatch(const term::Event& ev);
  bool passesWhileLoading(const term::Event& ev) const;
  void replayHeld();
  void handleKey(const term::KeyEvent& ev);
  void handleMouse(const term::MouseEvent& ev);
  void handlePaste(const term::PasteEvent& ev);
  void resize();
  // askBeforeQuit asks the quit's questions from the i-th on, then quits.
  void askBeforeQuit(std::size_t i);
  bool handleWindowNumber(const term::KeyEvent& ev);
  void updateStatus();
  void announceDocuments();
  std::vector<ui::StatusItem> statusItems();
  std::vector<ui::Menu> allMenus();

  term::Screen& screen_;
  profile::Profile profile_;
  Result<std::string> projectDir_;
  theme::Theme theme_;
  std::string themeName_;
  ui::Desktop desktop_;
  ui::MenuBar menu_;
  ui::StatusBar status_;
  std::vector<modal> modals_;
  MouseRouter mouse_;
  app::Commands commands_;
  std::array<std::vector<std::function<void()>>, TickSteps> tickSteps_;
  std::vector<std::function<void()>> quitSteps_;
  std::vector<std::function<void(std::function<void()>)>> quitAsks_;
  std::map<DynamicMenu, std::function<void(std::vector<ui::MenuItem>&)>> menuItems_;
  std::function<std::vector<ui::Menu>(std::set<char32_t>)> extraMenus_;
  app::Language language_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  std::shared_ptr<editor::Clipboard> clipboard_ = std::make_shared<editor::Clipboard>();
  bool systemClipboard_ = true;
  int windowsOpened_ = 0;
  int announced_ = 0;  // the language server generation told about the documents
  // Events waiting for files to load, oldest first; past the bound an
  // event is refused, saying so.
  std::deque<term::Event> held_;
  static constexpr std::size_t kMaxHeld = 100000;
  bool quitting_ = false;
  // What the last frame was drawn over: a partial frame needs the same.
  struct scene {
    int w = 0, h = 0;
    std::uint64_t theme = 0;
    bool plain = false;  // no menu open, no dialog, no completion box
    std::vector<std::pair<const ui::Window*, ui::Rect>> windows;  // bottom to top
    bool operator==(const scene&) const = default;
  };
  void sceneNow(scene& s) const;
  bool partialFrames_ = true;
  int partialDrawn_ = 0;
  std::uint64_t themes_ = 0;  // counts theme changes
  scene lastScene_, scene_;
  std::vector<char> damage_;  // the rows a partial frame repaints

  // The features, made in this order (each may use the ones before it) and
  // destroyed in reverse, before the state above: this order is the one
  // place tear-down is decided. A feature's background threads are joined
  // by the feature itself, and call only what outlives it (Host::Wake).
  std::unique_ptr<app::Documents> documents_;
  std::unique_ptr<app::Jumps> jumps_;
  std::unique_ptr<app::Editing> editing_;
  std::unique_ptr<app::ProjectTree> tree_;
  std::unique_ptr<app::Preferences> preferences_;
  std::unique_ptr<app::Terminals> terminals_;
  std::unique_ptr<app::Tools> tools_;
  std::unique_ptr<app::Snippets> snippets_;
  std::unique_ptr<app::Agents> agents_;
  std::unique_ptr<app::Navigation> navigation_;
  std::unique_ptr<app::Edits> edits_;
  std::unique_ptr<app::Completion> completion_;
  std::unique_ptr<app::Symbols> symbols_;
  std::unique_ptr<app::Recovery> recovery_;
  std::unique_ptr<app::GoToFile> goToFile_;
  std::unique_ptr<app::FindInFiles> findInFiles_;
};

// LaidOutCommands lists the command ids that the menus, the status line
// and the keyboard help are laid out with.
std::vector<std::string_view> LaidOutCommands();

// ProjectRoot walks up from the first file's directory (or projectDir) to
// the nearest directory holding one of the profile's markers.
std::string ProjectRoot(const std::vector<std::string>& files, const profile::Profile& profile,
                        const std::string& projectDir);

}  // namespace velto::app
