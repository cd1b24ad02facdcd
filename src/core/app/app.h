// App owns the terminal screen and everything drawn on it, and runs the
// program's one user-interface loop: tick, layout, draw, wait, dispatch.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/language.h"
#include "core/base/alarm.h"
#include "core/filetree/filetree.h"
#include "core/editor/view.h"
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

class App {
 public:
  using Clock = std::chrono::steady_clock;

  App(term::Screen& screen, const std::string& themeName, profile::Profile profile);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Run loops until the user quits or the screen's event source ends.
  Status Run();
  // wake makes the loop run once more; safe from any thread.
  void wake();

  void setTheme(const std::string& name);
  // UseSettings takes the project settings file's path and its autosave values.
  void UseSettings(const settings::Settings& s, const std::string& path);
  const std::string& SettingsPath() const { return settingsPath_; }
  bool AutosaveEnabled() const { return autosave_.enabled; }
  Duration AutosaveDelay() const { return autosave_.delay; }
  void pushModal(std::shared_ptr<ui::Modal> dialog, std::function<void(int)> onClose = nullptr);
  void settleModals();
  void Message(std::string text) { status_.SetMessage(std::move(text)); }
  // ShowMessage shows a message dialog centred on the screen.
  void ShowMessage(const std::string& title, const std::string& message);
  void ShowKeyboardHelp();
  void quit() { Quit(); }

  // File commands.
  void OpenFile();
  void Open(const std::string& path);
  void openBuffer(std::shared_ptr<buffer::Buffer> buf);
  void NewFile();
  void SaveFile();
  void SaveFileAs();
  void CloseFile();
  void Quit();
  void closeWindow(const std::shared_ptr<ui::Window>& w);

  // Edit and search commands.
  void Undo();
  void Redo();
  void InsertLine();
  void DeleteLine();
  void Cut();
  void Copy();
  void Paste();
  void SelectAll();
  void ToggleLineNumbers();
  void Find();
  void FindNext() { search(true); }
  void FindPrevious() { search(false); }
  void GoToLine();

  // Autosave and files changed on disk.
  void noteEdit();
  void saveDueDocuments();
  bool savedByAutosave(const std::shared_ptr<ui::Window>& w);
  void cancelAutosave();
  void stampFile(const std::string& path);
  void reloadChangedFiles();
  // SetClock replaces the application's clock (tests).
  void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
  std::optional<Clock::time_point> AutosaveDue() const { return autosave_.due; }

  // Project tree.
  void ProjectTree();
  void closeTree();
  const std::shared_ptr<ui::Window>& TreeWindow() const { return treeWindow_; }

  // Settings, themes and information.
  void ChooseTheme();
  void ListWindows();
  void ShowLanguageStatus();
  void ShowAbout();
  void CreateProjectSettings();
  void OpenProjectSettings();
  bool HasProjectSettings() const;
  void reapplySettings(const std::string& path);
  void rememberTheme(const std::string& name);
  std::string shortPath(const std::string& path) const;

  // activeView is the editor view of the top window, or nothing.
  std::shared_ptr<editor::View> activeView() const;
  editor::Clipboard& Clipboard() { return *clipboard_; }

  ui::Rect screenRect() const { return {0, 0, screen_.Width(), screen_.Height()}; }
  ui::Rect desktopRect() const { return {0, 1, screen_.Width(), std::max(screen_.Height() - 2, 0)}; }
  ui::Rect newWindowBounds() const;
  // openWindow places a new window where newWindowBounds says and raises it.
  void openWindow(const std::shared_ptr<ui::Window>& w);

  // One iteration without waiting: tick, layout, draw. Tests call it after
  // injecting events and handling them.
  void tick();
  void layout();
  void draw();
  void handle(const term::Event& ev);

  const theme::Theme& Theme() const { return theme_; }
  const std::string& ThemeName() const { return themeName_; }
  ui::Desktop& Desktop() { return desktop_; }
  ui::StatusBar& StatusBar() { return status_; }
  ui::MenuBar& MenuBar() { return menu_; }
  // TopModal is the dialog that gets the keys, or nothing.
  std::shared_ptr<ui::Modal> TopModal() const { return modals_.empty() ? nullptr : modals_.back().dialog; }
  app::Language& Language() { return language_; }
  const profile::Profile& Profile() const { return profile_; }
  bool Quitting() const { return quitting_; }
  std::size_t ModalCount() const { return modals_.size(); }

 private:
  struct modal {
    std::shared_ptr<ui::Modal> dialog;
    std::function<void(int)> onClose;
  };

  void handleKey(const term::KeyEvent& ev);
  void handleMouse(const term::MouseEvent& ev);
  void handlePaste(const term::PasteEvent& ev);
  void resize();
  bool handleShortcut(const term::KeyEvent& ev);
  bool handleWindowNumber(const term::KeyEvent& ev);
  void updateStatus();
  void announceDocuments();
  void search(bool forward);
  void viewChanged(editor::View& view, ui::Window& w);
  void refreshTitle(ui::Window& w);
  std::string currentDirectory() const;
  // saveView writes the view's buffer to path and then runs then; a Save as
  // dialog is asked for first when path is empty.
  void saveView(const std::shared_ptr<editor::View>& view, const std::string& path, std::function<void()> then);
  void saveAsThen(const std::shared_ptr<editor::View>& view, std::function<void()> then);
  void writeView(const std::shared_ptr<editor::View>& view, const std::string& path, std::function<void()> then);
  void afterSave(const std::shared_ptr<editor::View>& view, bool created);
  void discard(const std::shared_ptr<ui::Window>& w);
  std::shared_ptr<ui::Window> windowOf(const editor::View* view) const;
  bool writeQuietly(const std::shared_ptr<editor::View>& view);
  void fileChangedOnDisk(const std::shared_ptr<editor::View>& view, ui::Window& w, bool exists);
  void watchTick();
  std::vector<ui::StatusItem> statusItems();
  std::vector<ui::Menu> allMenus();
  bool hasWindow() const { return desktop_.Active() != nullptr; }

  term::Screen& screen_;
  profile::Profile profile_;
  theme::Theme theme_;
  std::string themeName_;
  ui::Desktop desktop_;
  ui::MenuBar menu_;
  ui::StatusBar status_;
  std::vector<modal> modals_;
  app::Language language_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  bool pasting_ = false;
  std::vector<term::KeyEvent> pasted_;
  std::string settingsPath_;
  struct {
    bool enabled = false;
    Duration delay = std::chrono::seconds(2);
    std::optional<Clock::time_point> due;
    std::unique_ptr<Alarm> timer;
  } autosave_;
  // A file's state on disk; a file replaced by a rename gets a new inode.
  struct FileStamp {
    bool exists = false;
    long long size = 0, mtimeNs = 0;
    unsigned long long inode = 0, dev = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp stampOf(const std::string& path);
  std::map<std::string, FileStamp> fileStamps_;
  std::map<std::string, std::string> canonical_;  // buffer path -> canonical path, for the tick
  std::mutex fileWatchMu_;
  std::map<std::string, FileStamp> fileWatch_;  // the watcher's copy, under fileWatchMu_
  std::chrono::milliseconds fileWatchInterval_{1000};
  std::shared_ptr<ui::Window> treeWindow_;
  std::shared_ptr<filetree::View> treeView_;
  std::shared_ptr<editor::Clipboard> clipboard_ = std::make_shared<editor::Clipboard>();
  std::string lastSearch_;
  bool lastMatchCase_ = false;
  int windowsOpened_ = 0;
  bool announced_ = false;
  bool quitting_ = false;
};

// ProjectRoot walks up from the first file's directory (or the working
// directory) to the nearest directory holding one of the profile's markers.
std::string ProjectRoot(const std::vector<std::string>& files, const profile::Profile& profile);

}  // namespace velto::app
