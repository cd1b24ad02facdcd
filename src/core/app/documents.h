// Documents keeps the editor windows: opening, saving and closing buffers
// with their unsaved-changes questions, autosave, and the watch on the open
// files that reloads those changed by other programs.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <vector>

#include "core/app/host.h"
#include "core/base/alarm.h"
#include "core/base/duration.h"
#include "core/buffer/buffer.h"
#include "core/editor/view.h"

namespace velto::app {

class Documents {
 public:
  explicit Documents(Host& host);
  // Stops the reading of files still loading: their readers wake the loop.
  ~Documents();
  Documents(const Documents&) = delete;
  Documents& operator=(const Documents&) = delete;

  // Commands.
  void OpenFile();
  // Open opens path in an editor window, or brings its window forward.
  void Open(const std::string& path);
  // OpenAll opens each file in turn as Open does, in time linear in their number.
  void OpenAll(const std::vector<std::string>& paths);
  // ViewFor is the editor of a window showing path's file (through any
  // link), or nothing.
  std::shared_ptr<editor::View> ViewFor(const std::string& path) const;
  // OpenBuffer opens buf in an editor window; a buffer without a file goes
  // by name (say, the command whose output it holds), else "Untitled".
  void OpenBuffer(std::shared_ptr<buffer::Buffer> buf, std::string name = {});
  // Moved follows view's file to its new path after it was renamed on disk:
  // the document under the old name is closed and the new one opened.
  void Moved(const std::shared_ptr<editor::View>& view, const std::string& to);
  // Deleted closes view's window, without a question, once its file was
  // deleted on the user's word: left open, a save would bring it back.
  void Deleted(const std::shared_ptr<editor::View>& view);
  void NewFile();
  void SaveFile();
  void SaveFileAs();
  // CloseWindow closes an editor window, asking about unsaved changes.
  void CloseWindow(const std::shared_ptr<ui::Window>& w);
  // ConfirmAll asks about every modified buffer in turn, bottom window
  // first, and runs then once none is left; Cancel ends it.
  void ConfirmAll(std::function<void()> then);
  // NameOf is the name an open buffer goes by: its file's name, with enough
  // of its directories to tell it from other open files of that name.
  std::string NameOf(const ui::Window& w, const buffer::Buffer& b);
  // ReloadAll reads every clean editor buffer with a file again; it answers
  // how many changed and how many were left alone for unsaved changes.
  struct ReloadCount {
    int Reloaded = 0;
    int LeftAlone = 0;
  };
  ReloadCount ReloadAll();

  // Loading: a file is still being read into its window. Its window shows
  // the beginning at once; Opened comes once the file is read whole, and
  // nothing that needs the whole text (a save, a reload, autosave, the
  // language server) sees it before. A file that fails late closes its
  // window with the message.
  bool Loading() const;
  // LoadProgress is the bytes read and the size of the files loading.
  buffer::LoadProgress LoadProgress() const;
  // SetBackgroundLoad changes how large files load (tests make them small).
  void SetBackgroundLoad(buffer::BackgroundLoad how) {
    how.Wake = std::move(load_.Wake);
    load_ = std::move(how);
  }

  // Autosave.
  void SetAutosave(bool enabled, Duration delay);
  bool AutosaveEnabled() const { return autosave_.enabled; }
  Duration AutosaveDelay() const { return autosave_.delay; }
  std::optional<Host::Clock::time_point> AutosaveDue() const { return autosave_.due; }
  void CancelAutosave();

  // The file watch: the loop runs WatchTick on a ticker of this period.
  std::chrono::milliseconds FileWatchInterval() const { return fileWatchInterval_; }
  void WatchTick();
  // SetWatched: while the ticker runs WatchTick, the loop's tick looks at
  // the files on disk only when the watch saw one change or the open files
  // changed (opened, closed, renamed, done loading); without it, every tick
  // looks.
  void SetWatched(bool on);

  // What the rest of the application follows: a new editor window, every
  // edit, a save (with whether it created the file, and the path before),
  // and a document that closed.
  Signal<editor::View&> Opened;
  Signal<editor::View&> Changed;
  Signal<editor::View&, bool, const std::string&> Saved;
  Signal<const std::string&> Closed;

 private:
  std::shared_ptr<ui::Window> windowOf(const editor::View* view) const;
  void refreshTitle(ui::Window& w);
  void renamed(const std::shared_ptr<ui::Window>& w, const std::string& previous);
  void leaveGroup(const std::shared_ptr<ui::Window>& w, const std::string& name);
  void refreshGroup(const std::string& name);
  std::vector<std::string> rivalsOf(const ui::Window& w, const buffer::Buffer& b);
  bool onDesktop(const ui::Window* w) const;
  std::string currentDirectory() const;
  void viewChanged(editor::View& view, ui::Window& w);
  // takeLoaded gives each loading buffer what its reader read.
  void takeLoaded();
  // askToSave asks whether to save w's changes, under title; then runs
  // once the window is dealt with (saved or not) and discarded.
  void askToSave(const std::string& title, const std::shared_ptr<ui::Window>& w, std::function<void()> then);
  // saveView writes the view's buffer to path and then runs then; a Save as
  // dialog is asked for first when path is empty.
  void saveView(const std::shared_ptr<editor::View>& view, const std::string& path, std::function<void()> then);
  void saveAsThen(const std::shared_ptr<editor::View>& view, std::function<void()> then);
  void confirmSave(const std::shared_ptr<editor::View>& view, const std::string& path, std::function<void()> then,
                   int step);
  void writeView(const std::shared_ptr<editor::View>& view, const std::string& path, std::function<void()> then);
  buffer::SaveOptions saveOptions() const;
  void afterSave(const std::shared_ptr<editor::View>& view, bool created, const std::string& previous);
  void discard(const std::shared_ptr<ui::Window>& w);
  bool writeQuietly(const std::shared_ptr<editor::View>& view);
  bool savedByAutosave(const std::shared_ptr<ui::Window>& w);
  void noteEdit();
  void saveDueDocuments();
  void stampFile(const std::string& path);
  void reloadChangedFiles();
  void fileChangedOnDisk(const std::shared_ptr<editor::View>& view, ui::Window& w, bool exists);

  Host& host_;
  buffer::BackgroundLoad load_;
  int loading_ = 0;  // windows whose files are still being read
  struct {
    bool enabled = false;
    Duration delay = std::chrono::seconds(2);
    std::optional<Host::Clock::time_point> due;
    std::unique_ptr<Alarm> timer;
  } autosave_;
  // A file's state on disk; a file replaced by a rename gets a new inode.
  using FileStamp = buffer::DiskStamp;
  static FileStamp stampOf(const std::string& path);
  // Why autosave last left a buffer alone, so that it says so once.
  std::map<const buffer::Buffer*, std::string> autosaveSkipped_;
  std::map<std::string, FileStamp> fileStamps_;
  // The names of open buffers without a file that were given one.
  std::map<const buffer::Buffer*, std::string> givenNames_;
  // Editor windows by their file's base name, to tell same-named ones apart.
  std::unordered_map<std::string, std::vector<std::weak_ptr<ui::Window>>> sameName_;
  std::map<std::string, std::string> canonical_;  // buffer path -> canonical path, for the tick
  std::mutex fileWatchMu_;
  std::map<std::string, FileStamp> fileWatch_;  // the watcher's copy, under fileWatchMu_
  bool watched_ = false;
  std::atomic<bool> watchSawChange_{false};  // set by the watcher's thread
  // The open files as the tick last looked at them, in window order.
  struct seenFile {
    const editor::View* view;
    std::string path;
    bool loading;
  };
  std::vector<seenFile> seen_;
  bool openFilesAsSeen() const;
  std::chrono::milliseconds fileWatchInterval_{1000};
};

// ViewOf is the editor view that w holds, or nothing.
std::shared_ptr<editor::View> ViewOf(const std::shared_ptr<ui::Window>& w);

}  // namespace velto::app
