#include "core/panes/terminal_view.h"

#include <poll.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/terminal/keys.h"
#include "core/theme/theme.h"
#include "core/ui/painter.h"

namespace velto::panes {

namespace {

// How many bytes of output one piece of the emulator's work holds: a piece
// costs at most about as much as repainting the screen a few times (at a
// huge size a few bytes can each clear the whole of it), so that Update
// looks at the clock often enough to keep to its deadline.
std::size_t pieceSize(const terminal::Screen& s) {
  const auto area = static_cast<std::size_t>(s.Width()) * static_cast<std::size_t>(s.Height());
  return std::clamp<std::size_t>((8u << 20) / std::max<std::size_t>(area, 1), 16, 16 << 10);
}

}  // namespace

Result<std::shared_ptr<TerminalView>> TerminalView::NewView(TerminalOptions opts) {
  int w = opts.Width, h = opts.Height;
  if (w <= 0) {
    w = 80;
    h = 24;
  }
  h = std::max(h, 1);
  terminal::Options start = opts;
  start.Width = w;
  start.Height = h;
  auto session = terminal::Session::Start(start);
  if (!session) return Fail(session.error());
  std::shared_ptr<TerminalView> v(new TerminalView(std::move(*session), w, h, std::move(opts)));
  if (auto st = v->startPump(); !st) return Fail(st.error());  // the view's destructor ends the child
  return v;
}

TerminalView::TerminalView(std::unique_ptr<terminal::Session> session, int w, int h, TerminalOptions opts)
    : session_(std::move(session)),
      screen_(w, h),
      parser_(screen_),
      start_(opts),
      wake_(std::move(opts.OnChange)),
      name_(std::move(opts.Name)),
      onExit_(std::move(opts.OnExit)) {
  focused_ = true;
  bounds_ = {0, 0, w, h};
}

Status TerminalView::startPump() {
  PumpOptions po;
  auto out = session_->Dup();
  if (!out) return Fail(out.error());
  auto in = session_->Dup();
  if (!in) return Fail(in.error());
  po.Output = std::move(*out);
  po.Input = std::move(*in);
  po.Wake = wake_;
  po.InputLimit = TerminalInputLimit;
  // A job the shell left running may hold the terminal open after the
  // shell has gone: its output is then read for a moment longer, not for
  // good, and the window says that the shell ended.
  po.Exited = session_->ExitedFd();
  // The end is told once the child can be collected (it is, but for a
  // moment, when its terminal closes), so that its status comes with it.
  po.Ended = [exited = std::make_shared<Fd>(session_->ExitedFd())] {
    pollfd fd{exited->Get(), POLLIN, 0};
    if (exited->Valid()) (void)::poll(&fd, 1, 200);
  };
  auto pump = Pump::Start(std::move(po));
  if (!pump) return Fail(pump.error());
  pump_ = std::move(*pump);
  return {};
}

bool TerminalView::noteExit() {
  if (exitCode_ || closed_) return false;
  auto st = session_->TryWait();
  if (!st) return false;
  exitCode_ = st->signal != 0 ? 128 + st->signal : st->code;
  // A last line, in the default style, that says how to go on; the
  // cursor goes, since nothing reads keys there any more.
  parser_.Write(fmt::format("\x1b[0m\r\n\x1b[7m {} exited {}: Enter closes the window, R runs it again \x1b[0m\x1b[?25l",
                            Title(), *exitCode_));
  return true;
}

Status TerminalView::Restart() {
  if (!exited_ || closed_) return Fail(Errorf("terminal: the program still runs"));
  if (pump_) pump_->Stop();
  (void)session_->Close();
  terminal::Options o = start_;
  o.Width = screen_.Width();
  o.Height = screen_.Height();
  auto session = terminal::Session::Start(o);
  if (!session) return Fail(session.error());
  session_ = std::move(*session);
  if (auto st = startPump(); !st) return st;
  exited_ = false;
  exitCode_.reset();
  // The new program starts on a line of its own, in the modes a new
  // terminal has.
  parser_.Write("\x1b[?1049l\x1b[?1l\x1b[?2004l\x1b[r\x1b[0m\x1b[?25h\r\n");
  scrollOffset_ = 0;
  return {};
}

TerminalView::~TerminalView() { (void)Close(); }

bool TerminalView::Update(Clock::time_point deadline) {
  if (exited_) return noteExit();
  bool changed = false;
  const std::size_t piece = pieceSize(screen_);
  for (;;) {
    pending_.clear();
    // Taken a piece at a time: what is left stays in the pump, which wakes
    // the loop again for it.
    Pump::Taken t = pump_->Take(pending_, piece);
    if (t.Bytes == 0) {
      if (t.Ended) {
        exited();
        changed = true;
      }
      break;
    }
    parser_.Write(pending_);
    changed = true;
    if (Clock::now() >= deadline) break;
  }
  if (changed) scrollOffset_ = 0;  // new output always shows the live screen
  return changed;
}

void TerminalView::exited() {
  if (exited_) return;
  exited_ = true;
  noteExit();
  if (onExit_) onExit_();
}

Status TerminalView::Close() {
  if (closed_) return closeResult_;
  closed_ = true;
  // The pump's descriptors go first: closing the session then hangs up the
  // child's terminal.
  if (pump_) pump_->Stop();
  closeResult_ = session_->Close();
  exited();
  return closeResult_;
}

std::string TerminalView::Title() const {
  if (!parser_.Title().empty()) return parser_.Title();
  if (!name_.empty()) return name_;
  return session_->Command();
}

void TerminalView::SetBounds(ui::Rect r) {
  bounds_ = r;
  int w = std::max(r.W, 1), h = std::max(r.H, 1);
  if (screen_.Width() == w && screen_.Height() == h) return;
  screen_.Resize(w, h);
  scrollOffset_ = std::min(scrollOffset_, screen_.ScrollbackLen());
  (void)session_->Resize(w, h);
}

void TerminalView::Draw(ui::Painter& parent, const theme::Theme& t) {
  ui::Painter p = parent.Sub(bounds_);
  const term::Style text = t.Style("terminal.text");
  const term::Style cursorStyle = t.Style("terminal.cursor");
  p.Clear(text);
  const int k = scrollOffset_, sb = screen_.ScrollbackLen();
  for (int row = 0; row < bounds_.H; ++row) {
    const terminal::Line* l = nullptr;
    if (row < k) {
      l = &screen_.ScrollbackLine(sb - k + row);
    } else if (row - k < screen_.Height()) {
      l = &screen_.Line(row - k);
    }
    if (!l) continue;
    int n = std::min(bounds_.W, static_cast<int>(l->size()));
    for (int x = 0; x < n; ++x) {
      const terminal::Cell& c = (*l)[static_cast<std::size_t>(x)];
      // A wide character fills its continuation cell as it is drawn (or
      // shows as a blank when that cell is past the right edge).
      if (c.Tail()) continue;
      term::Style st = c.Style();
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

void TerminalView::ScrollBy(int lines) {
  long long v = static_cast<long long>(scrollOffset_) + lines;
  scrollOffset_ = static_cast<int>(std::clamp<long long>(v, 0, screen_.ScrollbackLen()));
}

void TerminalView::ScrollToBottom() { scrollOffset_ = 0; }

int TerminalView::ScrollOffset() const { return scrollOffset_; }

bool TerminalView::BracketedPaste() const { return screen_.BracketedPaste(); }

bool TerminalView::send(std::string_view bytes) {
  // The child may not be reading (a long command in the foreground): the
  // bytes wait in the pump's queue, and past its bound they are dropped and
  // the owner told, instead of the editor waiting for the child.
  if (pump_->Write(bytes) == Sent::Full) inputDropped_ = true;
  return true;
}

bool TerminalView::HandleKey(const term::KeyEvent& ev) {
  if (!focused_) return false;
  if ((ev.key == term::Key::PgUp || ev.key == term::Key::PgDn) && ev.mods == term::ModShift) {
    int page = std::max(bounds_.H - 1, 1);
    ScrollBy(ev.key == term::Key::PgUp ? page : -page);
    return true;
  }
  if (Exited()) return false;
  std::string bytes = terminal::Encode(ev, screen_.ApplicationCursor());
  if (bytes.empty()) return false;
  ScrollToBottom();
  return send(bytes);
}

bool TerminalView::Paste(std::string_view text) {
  if (Exited()) return false;
  ScrollToBottom();
  std::string body;
  body.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    body += text[i] == '\n' ? '\r' : text[i];
  }
  return send(terminal::PasteBytes(body, BracketedPaste()));
}

bool TerminalView::HandleMouse(const term::MouseEvent& ev) {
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

}  // namespace velto::panes
