// Tools in the application: the tools menus with their hot letters, the bar
// rebuilt when the tools file changes, running a tool (asking for its
// values first) with its output in a pop-up, an editor or a terminal window,
// and reloading the files a tool may have changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/dialogs.h"
#include "core/panes/terminal_view.h"
#include "core/tools/run.h"
#include "core/tools/tools.h"
#include "core/ui/menubar.h"

namespace velto::app {

class Host;
class Documents;
class ProjectTree;
class Preferences;
class Terminals;

// TakenHotKeys is the set of lower-cased hot letters the menus use.
std::set<char32_t> TakenHotKeys(const std::vector<ui::Menu>& menus);
// HotKeyLabel gives an extra menu's name a hot letter nobody has taken yet
// and marks it taken.
std::string HotKeyLabel(const std::string& name, std::set<char32_t>& taken);

// OutputRows are the rows of a captured run's output pop-up as they were at
// its last Update: a line that tells how many earlier lines were dropped,
// then the kept lines, or "(no output)" once it has finished without any.
// Only the rows asked for are made into text.
class OutputRows : public ui::ListSource {
 public:
  explicit OutputRows(const tools::Run& run) : run_(&run) {}
  void Update(tools::Tally counts, bool finished);
  // Detach lets go of the run (its rows then come back empty).
  void Detach() { run_ = nullptr; }
  int Count() const override;
  std::vector<std::string> Rows(int first, int n) const override;

 private:
  const tools::Run* run_;
  std::uint64_t ended_ = 0;
  std::uint64_t dropped_ = 0;
  bool finished_ = false;
};

class Tools {
 public:
  Tools(Host& host, Documents& documents, ProjectTree& tree, Preferences& preferences, Terminals& terminals);
  ~Tools();
  Tools(const Tools&) = delete;
  Tools& operator=(const Tools&) = delete;

  // The product's tools menu: its tools, then creating or opening the file.
  std::vector<ui::MenuItem> ToolItems();
  // CommandItems: one item per tool of the named menu.
  std::vector<ui::MenuItem> CommandItems(const std::string& menu);
  // ToolMenus: the extra menus that tools name, with free hot letters.
  std::vector<ui::Menu> ToolMenus(std::set<char32_t> taken);
  void RefreshToolMenus();

  void RunTool(const tools::Tool& tool);
  void RefreshRunningTool();
  void FinishRun();
  void ReloadAfterTools();

  void CreateTools();
  void OpenTools();
  bool HasProjectTools() const;

  // The captured run whose output dialog is open, for tests.
  tools::Run* Running() const { return running_ ? running_->run.get() : nullptr; }
  std::shared_ptr<ui::Dialog> OutputDialog() const { return running_ ? running_->dialog : nullptr; }
  std::shared_ptr<ui::ListBox> OutputList() const { return running_ ? running_->list : nullptr; }

 private:
  struct toolRun {
    std::unique_ptr<tools::Run> run;
    std::shared_ptr<ui::Dialog> dialog;
    std::shared_ptr<ui::ListBox> list;
    std::shared_ptr<OutputRows> rows;
    bool editor = false;
    std::uint64_t seen = ~std::uint64_t{0};
    bool finished = false;
    bool stopped = false;  // by Esc
  };
  struct fileStamp {
    bool exists = false;
    long long size = 0;
    long long modTime = 0;
    bool operator==(const fileStamp&) const = default;
  };

  std::string menuTitle() const;
  void runFilledTool(const tools::Tool& tool, const std::string& command);
  void runCaptured(const std::string& command, const std::string& dir, bool editor);
  void runInTerminal(const std::string& command, const std::string& dir);

  Host& host_;
  Documents& documents_;
  ProjectTree& tree_;
  Preferences& preferences_;
  Terminals& terminals_;
  std::optional<toolRun> running_;
  std::map<std::string, std::map<std::string, std::string>> toolValues_;
  bool toolsRan_ = false;
  // The terminal windows running a tool, until their output has ended.
  std::vector<std::weak_ptr<panes::TerminalView>> inTerminal_;
  fileStamp toolsStamp_;
};

}  // namespace velto::app
