/*
 * Carries a child's output to a drawn screen and sends input back. The reading thread parses each
 * chunk under mu_, then sets dirty_ under sigMu_ and wakes the refresh thread, which calls
 * onChange_ with neither lock held. Drawing and scrolling take mu_ through uiLock, and no path
 * here holds both mutexes at once. closed_ turns true once, at the end of output or in Close, and
 * from then on no key or paste is sent to the child.
 */
#include "core/terminal/view.h"

#include <array>
#include <chrono>

#include "core/terminal/keys.h"
#include "core/theme/theme.h"
#include "core/ui/painter.h"

namespace velto::terminal {

using namespace std::chrono_literals;

Result<std::shared_ptr<View>> View::NewView(ViewOptions opts) {
  int w = opts.Width, h = opts.Height;
  // The height is replaced as well: Width 0 with Height 50 gives 80 x 24.
  if (w <= 0) {
    w = 80;
    h = 24;
  }
  h = std::max(h, 1);
  Options start = opts;
  start.Width = w;
  start.Height = h;
  auto session = Session::Start(start);
  if (!session) return Fail(session.error());
  std::shared_ptr<View> v(new View(std::move(*session), w, h, std::move(opts)));
  // The threads hold a raw pointer because a shared_ptr would keep the view alive while the child
  // runs, and dropping the last handle would not reach the destructor, which joins them.
  v->reader_ = std::jthread([self = v.get()] { self->readLoop(); });
  v->refresher_ = std::jthread([self = v.get()](std::stop_token st) { self->refreshLoop(st); });
  return v;
}

View::View(std::unique_ptr<Session> session, int w, int h, ViewOptions opts)
    : session_(std::move(session)),
      screen_(w, h),
      parser_(screen_),
      name_(std::move(opts.Name)),
      onChange_(std::move(opts.OnChange)),
      onExit_(std::move(opts.OnExit)) {
  focused_ = true;
  bounds_ = {0, 0, w, h};
}

View::~View() { (void)Close(); }

void View::consume(std::string_view chunk) {
  {
    std::lock_guard lock(mu_);
    parser_.Write(chunk);
    scrollOffset_ = 0;  // new output always shows the live screen
  }
  {
    // Setting dirty_ under sigMu_ keeps the refresh thread from finding it false and then going to
    // sleep just after the notification.
    std::lock_guard lock(sigMu_);
    dirty_ = true;
  }
  sigCv_.notify_one();
  // A mutex is not fair: without this, a flood of output would take the lock
  // back chunk after chunk and the drawing thread would wait for it forever.
  while (uiWaiting_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
}

void View::readLoop() {
  std::array<char, 8192> buf;
  for (;;) {
    auto n = session_->Read(buf);
    if (!n) break;
    consume(std::string_view(buf.data(), *n));
  }
  // closed_ is set first, so Exited() is already true inside onExit_.
  raiseClosed();
  if (onExit_) onExit_();
}

void View::raiseClosed() {
  std::call_once(once_, [this] {
    {
      std::lock_guard lock(sigMu_);
      closed_ = true;
    }
    sigCv_.notify_all();
  });
}

void View::refreshLoop(std::stop_token st) {
  // The first output after a quiet spell wakes the application at once (a
  // typed key's echo shows without delay); a stream of output wakes it at
  // most once per 16 milliseconds.
  using Clock = std::chrono::steady_clock;
  Clock::time_point last{};
  std::unique_lock lk(sigMu_);
  for (;;) {
    sigCv_.wait(lk, st, [this] { return dirty_ || closed_.load(); });
    if (closed_ || st.stop_requested()) break;
    auto due = last + 16ms;
    if (Clock::now() < due) {
      // dirty_ is left out of this wait, so chunks that arrive before due share one call: after a
      // call at 0 ms, output at 5 and 9 ms is shown by one call at 16 ms.
      sigCv_.wait_until(lk, st, due, [this] { return closed_.load(); });
      if (closed_ || st.stop_requested()) break;
    }
    // Cleared before the callback, so output arriving while it runs sets dirty_ again and leads to
    // another call.
    dirty_ = false;
    lk.unlock();
    last = Clock::now();
    if (onChange_) onChange_();
    lk.lock();
  }
  // The breaks above can leave with dirty_ still set; this last call shows that output and the
  // closed state.
  lk.unlock();
  if (onChange_) onChange_();
}

// Must not be called from onChange_ or onExit_, since it joins the threads they run on. Interrupt
// comes before the join because the reader may be waiting in Read, and the session is closed only
// after both threads have ended. Later callers get the stored result.
Status View::Close() {
  std::call_once(closeOnce_, [this] {
    raiseClosed();
    session_->Interrupt();
    if (reader_.joinable()) reader_.join();
    refresher_.request_stop();
    if (refresher_.joinable()) refresher_.join();
    closeResult_ = session_->Close();
  });
  return closeResult_;
}

std::string View::Title() const {
  auto lock = uiLock();
  if (!parser_.Title().empty()) return parser_.Title();
  if (!name_.empty()) return name_;
  return session_->Command();
}

void View::SetBounds(ui::Rect r) {
  bounds_ = r;
  int w = std::max(r.W, 1), h = std::max(r.H, 1);
  {
    auto lock = uiLock();
    // A view that only moved stops here, so the child is not told of a new size.
    if (screen_.Width() == w && screen_.Height() == h) return;
    screen_.Resize(w, h);
    scrollOffset_ = std::min(scrollOffset_, screen_.ScrollbackLen());
  }
  (void)session_->Resize(w, h);
}

void View::Draw(ui::Painter& parent, const theme::Theme& t) {
  ui::Painter p = parent.Sub(bounds_);
  const term::Style text = t.Style("terminal.text");
  const term::Style cursorStyle = t.Style("terminal.cursor");
  p.Clear(text);
  auto lock = uiLock();
  const int k = scrollOffset_, sb = screen_.ScrollbackLen();
  for (int row = 0; row < bounds_.H; ++row) {
    const Line* l = nullptr;
    if (row < k) {
      l = &screen_.ScrollbackLine(sb - k + row);
    } else if (row - k < screen_.Height()) {
      l = &screen_.Line(row - k);
    }
    if (!l) continue;
    int n = std::min(bounds_.W, static_cast<int>(l->size()));
    for (int x = 0; x < n; ++x) {
      const Cell& c = (*l)[static_cast<std::size_t>(x)];
      // A wide character fills its continuation cell as it is drawn (or
      // shows as a blank when that cell is past the right edge).
      if (c.flags & Cell::WideTail) continue;
      term::Style st{Cell::Unpack(c.fg), Cell::Unpack(c.bg), c.attrs};
      if (st.fg.IsDefault()) st.fg = text.fg;
      if (st.bg.IsDefault()) st.bg = text.bg;
      p.SetCell(x, row, c.Rune, st);
    }
  }
  if (k == 0 && screen_.CursorVisible() && focused_) {
    auto cur = screen_.Cursor();
    if (cur.Col < bounds_.W && cur.Row < bounds_.H) {
      p.Restyle(cur.Col, cur.Row, cursorStyle);
      p.ShowCursor(cur.Col, cur.Row);
    }
  }
}

void View::ScrollBy(int lines) {
  auto lock = uiLock();
  long long v = static_cast<long long>(scrollOffset_) + lines;
  scrollOffset_ = static_cast<int>(std::clamp<long long>(v, 0, screen_.ScrollbackLen()));
}

void View::ScrollToBottom() {
  auto lock = uiLock();
  scrollOffset_ = 0;
}

int View::ScrollOffset() const {
  auto lock = uiLock();
  return scrollOffset_;
}

bool View::BracketedPaste() const {
  auto lock = uiLock();
  return screen_.BracketedPaste();
}

bool View::HandleKey(const term::KeyEvent& ev) {
  if (!focused_) return false;
  // Handled ahead of the Exited test, so the history can still be paged after the child ends. A
  // page is one row short of the height, 23 of 24, to keep a line of overlap.
  if ((ev.key == term::Key::PgUp || ev.key == term::Key::PgDn) && ev.mods == term::ModShift) {
    int page = std::max(bounds_.H - 1, 1);
    ScrollBy(ev.key == term::Key::PgUp ? page : -page);
    return true;
  }
  if (Exited()) return false;
  bool app;
  {
    auto lock = uiLock();
    app = screen_.ApplicationCursor();
  }
  std::string bytes = Encode(ev, app);
  if (bytes.empty()) return false;
  ScrollToBottom();
  (void)session_->Write(bytes);
  return true;
}

// A CR directly before LF is dropped and LF becomes CR, so "a\r\nb\n" is sent as "a\rb\r"; a lone
// CR passes unchanged.
bool View::Paste(std::string_view text) {
  if (Exited()) return false;
  ScrollToBottom();
  std::string body;
  body.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    body += text[i] == '\n' ? '\r' : text[i];
  }
  (void)session_->Write(PasteBytes(body, BracketedPaste()));
  return true;
}

bool View::HandleMouse(const term::MouseEvent& ev) {
  if (!hit(ev)) return false;
  if (ev.buttons & term::WheelUp) {
    ScrollBy(3);
    return true;
  }
  if (ev.buttons & term::WheelDown) {
    ScrollBy(-3);
    return true;
  }
  return (ev.buttons & term::Button1) != 0;
}

}  // namespace velto::terminal
