// FindInFiles searches the project with ripgrep in the background and shows
// what it finds in one results window on the desktop (not a dialog: the
// user goes on editing while it fills): grouped by file, each match as
// path:line:column and its line with the match marked, the count so far and
// a stop. Enter or a double click opens a match; next and previous result
// step through them from any editor window. From the window the matches of
// every file, or of the selected one, are replaced.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/app/jumps.h"
#include "core/projectsearch/search.h"
#include "core/ui/listbox.h"

namespace velto::app {

class ResultsView;

class FindInFiles {
 public:
  FindInFiles(Host& host, Documents& documents, Jumps& jumps);
  ~FindInFiles();
  FindInFiles(const FindInFiles&) = delete;
  FindInFiles& operator=(const FindInFiles&) = delete;

  // Find asks for the search and starts it.
  void Find();
  // Start starts q at once (the dialog's OK; tests and benchmarks).
  void Start(const projectsearch::Query& q);
  void Stop();
  // NextResult and PreviousResult open the next or previous match after the
  // one opened last (the first from the top).
  void NextResult() { step(1); }
  void PreviousResult() { step(-1); }
  // Replace asks for the replacement of every match listed, or of the
  // selected file's only, then replaces.
  void Replace(bool selectedFileOnly);
  // ReplaceWith replaces without asking; it answers what it did in words.
  std::string ReplaceWith(const std::string& replacement, bool selectedFileOnly);

  // For tests and benchmarks.
  void SetProgram(std::string rg) { rg_ = std::move(rg); }
  bool Running() const;
  const std::shared_ptr<ui::Window>& Window() const { return window_; }
  std::shared_ptr<ResultsView> View() const { return view_; }
  const projectsearch::Search* Current() const { return search_.get(); }

 private:
  void take();  // the tick's step: the results that came
  void step(int direction);
  void open(std::size_t hit);
  void close();
  void showWindow();

  Host& host_;
  Documents& documents_;
  Jumps& jumps_;
  projectsearch::Query last_;
  std::string lastReplacement_;
  std::optional<std::size_t> current_;  // the match opened last
  std::string rg_ = "rg";
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ResultsView> view_;
  // Last: its reading thread calls only host_.Wake, and is joined first.
  std::unique_ptr<projectsearch::Search> search_;
};

// ResultsView is the results window's content: a line that says how the
// search goes (and "Stop" while it runs), then the list of files and
// matches.
class ResultsView : public ui::FocusBox {
 public:
  ResultsView();
  ResultsView(const ResultsView&) = delete;
  ResultsView& operator=(const ResultsView&) = delete;

  // Reset empties the list for a new search of text.
  void Reset(std::string text);
  // Add appends results; Progress sets the line above the list.
  void Add(std::vector<projectsearch::Hit> hits);
  void SetProgress(const projectsearch::Progress& p);
  const projectsearch::Progress& GetProgress() const { return progress_; }

  std::size_t HitCount() const { return hits_.size(); }
  const projectsearch::Hit& HitAt(std::size_t i) const { return hits_[i]; }
  // SelectedHit is the match on the selected row (a file's row: its first),
  // SelectedFile the path of the selected row's file.
  std::optional<std::size_t> SelectedHit() const;
  std::optional<std::string> SelectedFile() const;
  // SelectHit selects the row of match i.
  void SelectHit(std::size_t i);
  // Row is the text of row i of the list, as drawn.
  std::string Row(int i) const;
  int RowCount() const { return static_cast<int>(rows_.size()); }

  void SetBounds(ui::Rect r) override;
  void SetFocused(bool on) override;
  void Draw(ui::Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;
  bool Opaque() const override { return true; }

  std::function<void(std::size_t hit)> OnOpen;
  std::function<void()> OnStop;
  std::function<void(bool selectedFileOnly)> OnReplace;

 private:
  class source;
  // rowHit is the match row i shows, or the first of its file for a file's row.
  std::size_t rowHit(int i) const;
  std::string headerText() const;
  // drawn is a row as drawn: its text, safe to draw, and on a match's row
  // the columns the match takes in it.
  struct drawn {
    std::string text;
    int from = 0, width = 0;
  };
  drawn drawRow(int i) const;

  std::string text_;
  projectsearch::Progress progress_;
  std::vector<projectsearch::Hit> hits_;
  // A row is a file's heading or one of its matches.
  struct row {
    bool heading;
    std::size_t hit;    // the match, or a heading's first
    std::size_t group;  // the file's index in groups_
  };
  std::vector<row> rows_;
  std::vector<std::size_t> hitRow_;  // the row of each match
  std::vector<std::size_t> groups_;  // per file: its matches listed
  std::shared_ptr<source> source_;
  // The rows the list asked for in the frame being drawn, from row
  // drawnFirst_: the matches are marked on them without making them again.
  mutable int drawnFirst_ = 0;
  mutable std::vector<drawn> drawn_;
  ui::ListBox list_;
};

}  // namespace velto::app
