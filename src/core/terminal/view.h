// View is the widget inside a terminal window: it owns a child on a
// pseudo-terminal, the parser and its screen. A reading thread feeds the
// child's output through the parser; a refresh thread tells the application
// about new output at most about 60 times a second; the user-interface
// thread draws, scrolls through the history and sends keys.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/error.h"
#include "core/terminal/parser.h"
#include "core/terminal/pty.h"
#include "core/terminal/screen.h"
#include "core/ui/widget.h"

namespace velto::terminal {

struct ViewOptions : Options {
  std::string Name;                // fixed title; may be empty
  std::function<void()> OnChange;  // new output to show (from the refresh thread)
  std::function<void()> OnExit;    // the child's output has ended (from the reading thread)
};

class View : public ui::FocusBox {
 public:
  // NewView starts the child; a width of 0 or less means 80 x 24 until the
  // first SetBounds.
  static Result<std::shared_ptr<View>> NewView(ViewOptions opts);
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  void SetBounds(ui::Rect r) override;
  void Draw(ui::Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;

  // Title: what the child set, else the name, else the program's base name.
  std::string Title() const;
  // Close kills the child (if it still runs) and stops both threads.
  Status Close();
  // Exited: the child has ended or the view was closed.
  bool Exited() const { return closed_.load(); }
  void ScrollBy(int lines);
  void ScrollToBottom();
  int ScrollOffset() const;
  // Paste sends pasted text, in the paste brackets when the child asked for
  // them, with each line break sent as Return, as a terminal does; false when
  // the child has ended.
  bool Paste(std::string_view text);
  bool HandlePaste(std::string_view text) override { return Paste(text); }
  bool BracketedPaste() const;
  // Inspect runs f on the parser (and through it the screen) under the lock.
  template <typename F>
  auto Inspect(F&& f) const {
    auto lock = uiLock();
    return f(static_cast<const Parser&>(parser_));
  }
  pid_t Pid() const { return session_->Pid(); }

 private:
  View(std::unique_ptr<Session> session, int w, int h, ViewOptions opts);
  void readLoop();
  void refreshLoop(std::stop_token st);
  void raiseClosed();
  void consume(std::string_view chunk);

  std::unique_ptr<Session> session_;
  mutable std::mutex mu_;  // the parser, the screen and scrollOffset_
  // uiLock takes mu_ for the application's thread, which the reading thread
  // lets go first between chunks.
  std::unique_lock<std::mutex> uiLock() const {
    uiWaiting_.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock lock(mu_);
    uiWaiting_.fetch_sub(1, std::memory_order_acq_rel);
    return lock;
  }
  mutable std::atomic<int> uiWaiting_{0};
  Screen screen_;
  Parser parser_;
  int scrollOffset_ = 0;

  std::mutex sigMu_;  // dirty_ and the refresh thread's wake-up
  std::condition_variable_any sigCv_;
  bool dirty_ = false;
  std::atomic<bool> closed_{false};
  std::once_flag once_;
  std::once_flag closeOnce_;
  Status closeResult_;

  std::string name_;
  std::function<void()> onChange_, onExit_;
  std::jthread reader_, refresher_;
};

}  // namespace velto::terminal
