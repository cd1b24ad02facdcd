// TtyScreen drives the controlling terminal: raw mode, the alternate
// screen, mouse and paste reporting, frames diffed against the last one, and
// a restore on every way out, fatal signals included.
#pragma once

#include <termios.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/fd.h"
#include "core/base/signal_stack.h"
#include "core/term/input.h"
#include "core/term/output.h"
#include "core/term/screen.h"

namespace velto::term {

class TtyScreen : public GridScreen {
 public:
  // Open opens /dev/tty; it fails without a controlling terminal.
  static Result<std::unique_ptr<TtyScreen>> Open();
  // OnTerminal drives the given terminal descriptor instead (tests use a pty).
  static Result<std::unique_ptr<TtyScreen>> OnTerminal(Fd tty);
  ~TtyScreen() override;

  // EndGracefully makes SIGHUP and SIGTERM end the event source (PollEvent
  // answers nothing) instead of the process, so that the program can keep
  // unsaved work; EndingSignal then names the signal, and the program should
  // restore the terminal and die of it. If it has not within graceSeconds,
  // or a second such signal comes, the terminal is restored and the signal
  // ends the process. Call before Init.
  static void EndGracefully(int graceSeconds);
  static int EndingSignal();

  Status Init() override;
  void Fini() override;
  void EnableMouse() override;
  void EnablePaste() override;
  void Show() override { flush(false); }
  void Sync() override { flush(true); }
  std::optional<Event> PollEvent() override;
  void PostEvent(Event ev) override;
  bool EventsPending() const override;
  bool InputWaiting() const override;
  void SetClipboard(const std::string& text) override;

 private:
  explicit TtyScreen(Fd tty);
  void flush(bool full);
  void write(std::string_view s);
  void querySize(int& w, int& h) const;

  Fd tty_;
  Pipe wake_;  // self-pipe: posted events and SIGWINCH
  termios saved_{};
  bool active_ = false;
  std::optional<SignalStack> altStack_;  // the Init thread's, while the handlers are ours
  CellGrid front_;  // what the terminal shows
  FrameEncoder encoder_;
  InputDecoder decoder_;
  std::deque<Event> decoded_;
  std::string out_;

  mutable std::mutex mu_;  // guards posted_
  std::deque<Event> posted_;
  bool ended_ = false;
};

}  // namespace velto::term
