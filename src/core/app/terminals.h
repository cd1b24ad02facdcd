// Terminals are the application's terminal windows: opened with F8 or
// Window > New terminal (or by a tool that runs in a terminal), titled from
// their child, given the keys while active, and closed with their window or
// when the editor quits.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app/host.h"
#include "core/panes/terminal_view.h"

namespace velto::app {

// How long the terminals' emulators may work on new output per frame.
inline constexpr std::chrono::milliseconds kOutputSlice{8};

class Terminals {
 public:
  explicit Terminals(Host& host);
  ~Terminals();
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;

  // NewTerminal opens a window on the user's shell in TerminalDirectory().
  void NewTerminal();
  // Open opens a terminal window running opts (a tool's command, say). The
  // loop is woken on new output, after opts' own OnChange. On failure the error is shown ("Terminal") and nothing is returned.
  std::shared_ptr<panes::TerminalView> Open(panes::TerminalOptions opts);

  // TakeKey is the terminal layer of the key routing: while a terminal window
  // is active, every key but those the editor owns goes to it.
  bool TakeKey(const term::KeyEvent& ev);

  // The directory a new terminal starts in: the active editor's file's
  // directory, else the working directory (empty when that is unknown).
  std::string TerminalDirectory() const;
  void ReportTerminalFailure(const Error& err);
  // UpdateTerminals shows the output that arrived (within kOutputSlice per
  // frame) and tells the user when a child did not take its input.
  void UpdateTerminals();
  void CloseTerminal(ui::Window* window);
  void RefreshTerminalTitles();
  // CloseAll closes every terminal view (quitting).
  void CloseAll();

  // The view of the active window when it is a terminal window, else null.
  std::shared_ptr<panes::TerminalView> Active() const;
  std::size_t Count() const { return terminals_.size(); }

  // EditorOwnedKey: the keys that keep their application meaning in a
  // terminal: the function keys and Alt keys the command table binds, and
  // Alt with a digit, which picks a window.
  bool EditorOwnedKey(const term::KeyEvent& ev) const;

 private:
  Host& host_;
  std::map<ui::Window*, std::shared_ptr<panes::TerminalView>> terminals_;
};

}  // namespace velto::app
