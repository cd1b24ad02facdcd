// Commands is the application's one table of commands: each has an id, an
// action, an enabled test and the key that runs it. Menus, the key table,
// the status line and the keyboard help are all built from it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/term/event.h"
#include "core/ui/menubar.h"
#include "core/ui/statusbar.h"

namespace velto::app {

// Route says which layer handles a command's key. Only App keys are run by
// the table itself; the others name keys that a window's content or the
// menu bar already handles, so that menus show the key that works.
enum class Route { App, Content, MenuBar };

struct Command {
  std::string Id = {};                 // "file.save": what menus and status items refer to
  std::string Key = {};                // as menus show it ("F2", "Shift-F7", "Ctrl-W", "Alt-X"); empty: no key
  std::function<void()> Action = {};   //
  std::function<bool()> Enabled = {};  // unset: always enabled
  Route Via = Route::App;

  bool IsEnabled() const { return !Enabled || Enabled(); }
};

// ParseKey turns a key's text ("F2", "Shift-F12", "Ctrl-Space", "Alt-X",
// "Shift-Del", "Ctrl-Ins", "Esc") into the key event that presses it.
std::optional<term::KeyEvent> ParseKey(std::string_view text);

// WindowNumber is the window (1 to 9) that ev picks, Alt with a digit, or 0.
// These keys are the App's own beside the table's.
int WindowNumber(const term::KeyEvent& ev);

class Commands {
 public:
  // Add registers c, replacing a command of the same id.
  void Add(Command c);
  const Command* Find(std::string_view id) const;
  bool Has(std::string_view id) const { return Find(id) != nullptr; }
  // FindKey is the command shown with this key text, or nothing.
  const Command* FindKey(std::string_view key) const;
  const std::vector<Command>& All() const { return commands_; }

  // Run runs the command when it exists and is enabled, and reports whether it ran.
  bool Run(std::string_view id);
  // HandleKey runs the App-routed command bound to ev. A bound key is taken
  // even while its command is disabled (it then does nothing).
  bool HandleKey(const term::KeyEvent& ev);
  // ForKey is the App-routed command bound to ev, or nothing.
  const Command* ForKey(const term::KeyEvent& ev) const;
  // Bound is the command bound to ev whichever layer handles its key, or nothing.
  const Command* Bound(const term::KeyEvent& ev) const;

  // Item is the menu item that runs the command, showing its key; nothing
  // when the command does not exist (yet).
  std::optional<ui::MenuItem> Item(std::string label, std::string_view id);
  // StatusItem is the status line's item for the command, showing its key.
  std::optional<ui::StatusItem> StatusItem(std::string label, std::string_view id);

  // OnRun is called before every command the table runs (from a key, a menu
  // or the status line).
  std::function<void(const Command&)> OnRun;

 private:
  void run(const Command& c);
  const Command* find(const term::KeyEvent& ev, bool appOnly) const;
  struct binding {
    term::KeyEvent key;
    std::size_t index;
    Route via;
  };
  std::vector<Command> commands_;
  std::vector<binding> bindings_;
};

}  // namespace velto::app
