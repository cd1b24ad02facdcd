#include "core/panes/terminal_view.h"

#include <poll.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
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
  ++ends_;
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
  ++ends_;
  selection_.reset();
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
  const term::Style chosen = t.Style("editor.selection");
  p.Clear(text);
  const int k = scrollOffset_, sb = screen_.ScrollbackLen();
  const std::uint64_t first = screen_.Pushed() - static_cast<std::uint64_t>(k);  // the top row's line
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
      if (selection_ && selected(first + static_cast<std::uint64_t>(row), x)) st = chosen;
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

TerminalView::place TerminalView::placeAt(int x, int y) const {
  int row = std::clamp(y - bounds_.Y, 0, std::max(bounds_.H - 1, 0));
  int col = std::clamp(x - bounds_.X, 0, std::max(bounds_.W - 1, 0));
  return {screen_.Pushed() - static_cast<std::uint64_t>(scrollOffset_) + static_cast<std::uint64_t>(row), col};
}

const terminal::Line* TerminalView::lineAt(std::uint64_t line) const {
  const std::uint64_t pushed = screen_.Pushed();
  if (line >= pushed) {
    std::uint64_t r = line - pushed;
    return r < static_cast<std::uint64_t>(screen_.Height()) ? &screen_.Line(static_cast<int>(r)) : nullptr;
  }
  const std::uint64_t kept = pushed - static_cast<std::uint64_t>(screen_.ScrollbackLen());
  return line >= kept ? &screen_.ScrollbackLine(static_cast<int>(line - kept)) : nullptr;
}

bool TerminalView::selected(std::uint64_t line, int col) const {
  place from = std::min(selection_->anchor, selection_->head), to = std::max(selection_->anchor, selection_->head);
  place at{line, col};
  return from <= at && at <= to;
}

namespace {

// wordRune: what a double click takes as part of a word (a path or an
// address counts as one word).
bool wordRune(char32_t r) {
  if (r == term::WideTail) return true;
  if (unicode::IsSpace(r)) return false;
  return std::u32string_view(U"()[]{}<>'\"`,;|").find(r) == std::u32string_view::npos;
}

}  // namespace

void TerminalView::selectWord(place p) {
  const terminal::Line* l = lineAt(p.line);
  if (!l || p.col >= static_cast<int>(l->size())) return;
  auto rune = [&](int c) { return (*l)[static_cast<std::size_t>(c)].Rune; };
  if (!wordRune(rune(p.col))) {
    selection_ = range{p, p};  // a blank or a bracket: itself
    return;
  }
  int from = p.col, to = p.col;
  while (from > 0 && wordRune(rune(from - 1))) --from;
  while (to + 1 < static_cast<int>(l->size()) && wordRune(rune(to + 1))) ++to;
  selection_ = range{{p.line, from}, {p.line, to}};
}

std::optional<std::string> TerminalView::CopyText() const {
  if (!selection_) return std::nullopt;
  place from = std::min(selection_->anchor, selection_->head), to = std::max(selection_->anchor, selection_->head);
  std::string out;
  for (std::uint64_t line = from.line; line <= to.line; ++line) {
    const terminal::Line* l = lineAt(line);
    if (line != from.line) out += '\n';
    if (!l) continue;
    int a = line == from.line ? from.col : 0;
    int b = line == to.line ? std::min(to.col, static_cast<int>(l->size()) - 1) : static_cast<int>(l->size()) - 1;
    // A selection that starts on the right half of a wide character takes it whole.
    if (a > 0 && a < static_cast<int>(l->size()) && (*l)[static_cast<std::size_t>(a)].Tail()) --a;
    std::string text;
    for (int c = a; c <= b; ++c) {
      char32_t r = (*l)[static_cast<std::size_t>(c)].Rune;
      if (r == term::WideTail) continue;
      utf8::AppendRune(text, r);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
  }
  return out;
}

ui::Widget::Marks TerminalView::FrameMarks() const {
  if (scrollOffset_ == 0) return {};
  const int sb = screen_.ScrollbackLen();
  return {.Bar = true,
          .Position = sb - scrollOffset_,
          .Span = screen_.Height(),
          .Total = sb + screen_.Height(),
          .Note = "scrolled back " + Plural(static_cast<std::size_t>(scrollOffset_), "line")};
}

// reportMouse tells the child of the mouse as xterm does, for the reports
// it asked for.
bool TerminalView::reportMouse(const term::MouseEvent& ev) {
  using M = terminal::Screen::Mouse;
  const M mode = screen_.MouseReports();
  int mods = (ev.mods & term::ModAlt ? 8 : 0) | (ev.mods & term::ModCtrl ? 16 : 0);
  int col = std::clamp(ev.x - bounds_.X, 0, std::max(bounds_.W - 1, 0));
  int row = std::clamp(ev.y - bounds_.Y, 0, std::max(bounds_.H - 1, 0));
  const bool sgr = screen_.SGRMouse();
  if (ev.buttons & (term::WheelUp | term::WheelDown)) {
    if (!hit(ev)) return false;
    ScrollToBottom();
    send(terminal::MouseBytes((ev.buttons & term::WheelUp ? 64 : 65) | mods, false, col, row, sgr));
    return true;
  }
  if (ev.buttons & (term::Button1 | term::Button2 | term::Button3)) {
    int b = ev.buttons & term::Button1 ? 0 : ev.buttons & term::Button3 ? 1 : 2;
    if (reportButton_ < 0) {
      ScrollToBottom();
      reportButton_ = b;
      send(terminal::MouseBytes(b | mods, false, col, row, sgr));
    } else if (mode == M::Drags || mode == M::Motion) {
      send(terminal::MouseBytes((reportButton_ + 32) | mods, false, col, row, sgr));
    }
    return true;
  }
  if (reportButton_ >= 0) {
    send(terminal::MouseBytes(reportButton_ | mods, true, col, row, sgr));
    reportButton_ = -1;
    return true;
  }
  if (mode == M::Motion && hit(ev)) {
    send(terminal::MouseBytes(3 + 32 + mods, false, col, row, sgr));
    return true;
  }
  return false;
}

bool TerminalView::HandleMouse(const term::MouseEvent& ev) {
  // While the child asks for mouse reports they are its, but for a drag
  // with Shift (which selects, as terminals do) and one begun before.
  const bool reports = screen_.MouseReports() != terminal::Screen::Mouse::Off && !exited_;
  if (reportButton_ >= 0 || (reports && !selecting_ && !(ev.mods & term::ModShift) && (hit(ev) || ev.buttons == 0))) {
    if (reportMouse(ev)) return true;
    if (reportButton_ < 0 && ev.buttons != 0) return false;
  }
  switch (press_.Next(ev)) {
    case ui::Phase::Wheel:
      if (!hit(ev)) return false;
      ScrollBy(ev.buttons & term::WheelUp ? 3 : -3);
      return true;
    case ui::Phase::Press: {
      if (!hit(ev) || !(ev.buttons & term::Button1)) {
        press_.Reset();
        return false;
      }
      place p = placeAt(ev.x, ev.y);
      auto now = Clock::now();
      if (now - lastClick_ < std::chrono::milliseconds(400) && p == lastClickAt_) {
        selectWord(p);
        lastClick_ = {};
        selecting_ = false;
        press_.Reset();
        return true;
      }
      lastClick_ = now;
      lastClickAt_ = p;
      selection_ = range{p, p};
      selecting_ = true;
      return true;
    }
    case ui::Phase::Drag:
      if (!selecting_) return false;
      // Past the top or the bottom, the view scrolls along.
      if (ev.y < bounds_.Y) ScrollBy(1);
      if (ev.y >= bounds_.Y + bounds_.H) ScrollBy(-1);
      selection_->head = placeAt(ev.x, ev.y);
      return true;
    case ui::Phase::Release:
      if (!selecting_) return false;
      selecting_ = false;
      if (selection_ && selection_->anchor == selection_->head) selection_.reset();
      return true;
    case ui::Phase::Hover: return false;
  }
  return false;
}

}  // namespace velto::panes
