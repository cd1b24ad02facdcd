// TerminalView is the widget inside a terminal window: it owns a child on a
// pseudo-terminal, the parser and its screen. A pump reads the child's
// output on a thread of its own, wakes the application and writes keys and
// pastes without ever waiting; everything else, the emulator included, runs
// on the user-interface thread, which feeds the output through the parser a
// bounded slice of time per frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base/error.h"
#include "core/base/pump.h"
#include "core/terminal/parser.h"
#include "core/terminal/pty.h"
#include "core/terminal/screen.h"
#include "core/ui/pointer.h"
#include "core/ui/widget.h"

namespace velto::panes {

struct TerminalOptions : terminal::Options {
  std::string Name;                // fixed title; may be empty
  // OnChange: there is new output for Update (called on the pump's reading
  // thread; it must only wake the loop, and outlive the view).
  std::function<void()> OnChange;
  // OnExit: the child's output has ended and is all shown, or the view was
  // closed (once, on the thread that updates or closes the view).
  std::function<void()> OnExit;
};

// How much input may wait for a child that does not read it.
inline constexpr std::size_t TerminalInputLimit = 4 << 20;

class TerminalView : public ui::FocusBox {
 public:
  using Clock = std::chrono::steady_clock;

  // NewView starts the child; a width of 0 or less means 80 x 24 until the
  // first SetBounds.
  static Result<std::shared_ptr<TerminalView>> NewView(TerminalOptions opts);
  ~TerminalView() override;
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  void SetBounds(ui::Rect r) override;
  void Draw(ui::Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  // HandleMouse: a drag selects (screen and scrollback), a double click
  // selects a word, the wheel scrolls; while the child asks for mouse
  // reports they go to it instead, and Shift with the mouse still selects.
  bool HandleMouse(const term::MouseEvent& ev) override;
  // CopyText is the selected text, its lines' trailing blanks left out.
  std::optional<std::string> CopyText() const override;
  // FrameMarks: while scrolled back, a scroll bar and "scrolled back N lines".
  Marks FrameMarks() const override;
  bool HasSelection() const { return selection_.has_value(); }

  // Title: what the child set, else the name, else the program's base name.
  std::string Title() const;
  // TitleStamp moves whenever Title or ExitCode may have changed: the child
  // set a title, ended, or was started again.
  std::uint64_t TitleStamp() const { return parser_.TitleChanges() + ends_; }
  // Update feeds the output read so far through the emulator until it is
  // all shown or the deadline has passed (the rest waits for the next
  // update); true when the screen changed.
  bool Update(Clock::time_point deadline);
  bool Update() { return Update(Clock::now() + std::chrono::milliseconds(8)); }
  // Close kills the child (if it still runs) and stops the pump.
  Status Close();
  // Exited: the child's output has ended and is shown, or the view was closed.
  bool Exited() const { return exited_; }
  // ExitCode is how the child ended once that is known (a signal n counts
  // as 128 + n, as shells count it); the screen then has a last line that
  // says so and how to go on.
  std::optional<int> ExitCode() const { return exitCode_; }
  // Restart starts the command again in this view, after it has ended;
  // what the old one left in its session is ended.
  Status Restart();
  // TakeInputDropped answers whether keys or a paste were dropped, since the
  // last call, because the child was not reading its input.
  bool TakeInputDropped() { return std::exchange(inputDropped_, false); }
  void ScrollBy(int lines);
  void ScrollToBottom();
  int ScrollOffset() const;
  // Paste sends pasted text, in the paste brackets when the child asked for
  // them, with each line break sent as Return, as a terminal does; false when
  // the child has ended.
  bool Paste(std::string_view text);
  bool HandlePaste(std::string_view text) override { return Paste(text); }
  bool BracketedPaste() const;
  // TakeClipboard gives the text the child last put on the clipboard (OSC
  // 52), once.
  std::optional<std::string> TakeClipboard() { return parser_.TakeClipboard(); }
  // Inspect runs f on the parser (and through it the screen).
  template <typename F>
  auto Inspect(F&& f) const {
    return f(static_cast<const terminal::Parser&>(parser_));
  }
  pid_t Pid() const { return session_->Pid(); }

 private:
  TerminalView(std::unique_ptr<terminal::Session> session, int w, int h, TerminalOptions opts);
  // A place in all the output: its line (0 the first ever, as
  // Screen::Pushed counts) and cell column.
  struct place {
    std::uint64_t line = 0;
    int col = 0;
    auto operator<=>(const place&) const = default;
  };
  place placeAt(int x, int y) const;
  // lineAt is the line of all the output, or null once it has gone.
  const terminal::Line* lineAt(std::uint64_t line) const;
  bool selected(std::uint64_t line, int col) const;
  void selectWord(place p);
  bool reportMouse(const term::MouseEvent& ev);
  // startPump gives the session's output to a new pump.
  Status startPump();
  // noteExit learns how the child ended, once it has, and says so on screen.
  bool noteExit();
  // send gives bytes to the child, or drops them when it is not reading.
  bool send(std::string_view bytes);
  void exited();

  std::unique_ptr<terminal::Session> session_;
  std::unique_ptr<Pump> pump_;  // stopped before the session closes
  terminal::Screen screen_;
  terminal::Parser parser_;
  int scrollOffset_ = 0;
  std::string pending_;  // the piece of output being parsed
  bool exited_ = false;
  bool closed_ = false;
  bool inputDropped_ = false;
  Status closeResult_;

  std::optional<int> exitCode_;
  std::uint64_t ends_ = 0;  // exit codes learnt and restarts, for TitleStamp

  // The selection, from anchor to the place the drag reached (either way).
  struct range {
    place anchor, head;
  };
  std::optional<range> selection_;
  bool selecting_ = false;  // a primary button drag is selecting
  ui::PressTracker press_;
  Clock::time_point lastClick_{};
  place lastClickAt_;
  int reportButton_ = -1;  // the button the child was told went down, while held

  terminal::Options start_;  // what was started, for Restart
  std::function<void()> wake_;
  std::string name_;
  std::function<void()> onExit_;
};

}  // namespace velto::panes
