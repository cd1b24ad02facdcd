// Terminals are the application's terminal windows: opened with F8 or
// Window > New terminal (or by a tool that runs in a terminal), titled from
// their child, given the keys while active, and closed with their window or
// when the editor quits, after asking when programs still run in them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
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
  // loop is woken on new output, after opts' own OnChange. On failure the
  // error is shown ("Terminal") and nothing is returned. A view with a Name
  // runs a command: while it runs, closing its window asks.
  std::shared_ptr<panes::TerminalView> Open(panes::TerminalOptions opts);

  // TakeKey is the terminal layer of the key routing: while a terminal window
  // is active, every key but those the editor owns goes to it; once its
  // program has ended, Enter closes the window and R starts the program again.
  bool TakeKey(const term::KeyEvent& ev);

  // The directory a new terminal starts in: the active editor's file's
  // directory, else the working directory (empty when that is unknown).
  std::string TerminalDirectory() const;
  void ReportTerminalFailure(const Error& err);
  // UpdateTerminals shows the output that arrived (within kOutputSlice per
  // frame) and tells the user when a child did not take its input.
  void UpdateTerminals();
  // AskToClose closes a terminal window, first asking when programs still
  // run in it; CloseTerminal closes it at once.
  void AskToClose(ui::Window* window);
  void CloseTerminal(ui::Window* window);
  // AskToEnd looks (off this thread) for the programs that run in the
  // windows' terminals, and runs then at once when there are none, else
  // after the user has said Yes to ending them. Asked again while an
  // earlier one is looked for or asked about, the same request (title and
  // windows) is taken as that one; another waits its turn.
  void AskToEnd(std::vector<ui::Window*> windows, std::string title, std::function<void()> then);
  // Asking: a look for programs is on its way.
  bool Asking() const { return asking_ != nullptr; }
  // RefreshTerminalTitles makes the windows' titles again when one may have
  // changed (a child's title or end, a window opened, closed or restarted).
  void RefreshTerminalTitles();
  // CloseAll closes every terminal view (quitting).
  void CloseAll();

  // The view of the active window when it is a terminal window, else null.
  std::shared_ptr<panes::TerminalView> Active() const;
  std::size_t Count() const { return terminals_.size(); }

  // EditorOwnedKey: the keys that keep their application meaning in a
  // terminal: the function keys and Alt keys the command table binds, Alt
  // with a digit, which picks a window, and the keys of Edit > Copy and
  // Edit > Paste.
  bool EditorOwnedKey(const term::KeyEvent& ev) const;

 private:
  struct entry {
    std::shared_ptr<panes::TerminalView> view;
    bool command = false;  // a tool's command rather than a shell
    std::uint64_t serial = 0;
    std::uint64_t titleStamp = 0;  // the view's TitleStamp when its title was made
  };
  // A terminal window as a request names it: the serial tells it from a
  // later window at the same address.
  struct target {
    ui::Window* window;
    std::uint64_t serial;
    bool operator==(const target&) const = default;
  };
  // A request to close (or restart, or quit past) some terminal windows.
  struct request {
    std::vector<target> windows;
    std::string title;
    std::function<void()> then;
    std::vector<std::string> commands;  // a running command's own name, else empty
  };
  // A look for the programs that run in some sessions, on a thread of its
  // own: it holds process ids only (0 where nothing is to be looked for).
  struct lookup {
    std::vector<pid_t> sessions;
    std::mutex mu;
    bool done = false;
    std::vector<std::vector<std::string>> programs;
  };
  // targetOf names a terminal window by its entry now; live gives t's
  // entry while its window is still the terminal it was, else null.
  std::optional<target> targetOf(ui::Window* window) const;
  const entry* live(const target& t) const;
  void start(request r);
  // next starts the request that waits, once the one before is settled.
  void next();
  void settleLookup();
  void restart(ui::Window* window);

  Host& host_;
  std::map<ui::Window*, entry> terminals_;
  // The terminals in their order of opening, which numbers same-named ones.
  std::vector<std::map<ui::Window*, entry>::iterator> opened_;
  // A window opened, closed or restarted, or a view's TitleStamp moved,
  // since the titles were made.
  bool titlesStale_ = false;
  std::uint64_t serial_ = 0;
  // The request being looked for or asked about (busy_), and those that
  // wait for it.
  bool busy_ = false;
  request current_;
  std::deque<request> waiting_;
  std::shared_ptr<lookup> asking_;
  // Declared last, so joined first: the thread reaches only what it shares
  // with this thread through asking_, and the host that owns this object.
  std::jthread lookupThread_;
};

}  // namespace velto::app
