#include "core/ui/desktop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/theme/theme.h"

namespace velto::ui {

Window::Window(std::string title, std::shared_ptr<Widget> content)
    : title_(std::move(title)), content_(std::move(content)) {}

std::shared_ptr<Window> NewWindow(std::string title, std::shared_ptr<Widget> content) {
  return std::make_shared<Window>(std::move(title), std::move(content));
}

// For bounds that are chosen, by a drag, a tiling or a restore: clearing homeKnown_ makes the next
// desktop change take them as the new home. followDesktop uses place instead, so that fitting does
// not overwrite the home.
void Window::SetBounds(Rect r) {
  place(r);
  homeKnown_ = false;
}

void Window::place(Rect r) {
  bounds_ = r;
  // The content gets what is inside the one-cell frame: a window of 20 by 10 leaves 18 by 8.
  if (content_) content_->SetBounds(Rect{r.X + 1, r.Y + 1, r.W - 2, r.H - 2});
}

void Window::Maximize(Rect r) {
  // Saved before SetBounds overwrites bounds_. Calling this on a maximized window would save the
  // full size as the one to restore, which is why ToggleMaximize tests first.
  restore_ = bounds_;
  maximized_ = true;
  SetBounds(r);
}

void Window::Restore() {
  maximized_ = false;
  SetBounds(restore_);
}

// Growing windows change by as much as the desktop's right or bottom edge moved: 40 wide becomes
// 60 when the desktop goes from 80 to 100 columns. An empty from gives no such difference and is
// skipped.
Rect Window::fitRect(Rect r, Rect from, Rect to) const {
  int w = r.W, h = r.H;
  if (from.W > 0 && from.H > 0) {
    if (grow_ & GrowWidth) w += to.Right() - from.Right();
    if (grow_ & GrowHeight) h += to.Bottom() - from.Bottom();
  }
  // The desktop's size is applied last and so wins over the minimum when the two conflict.
  w = std::min(std::max(w, MinWindowW), to.W);
  h = std::min(std::max(h, MinWindowH), to.H);
  // Pulls the window back from the right edge first, then holds it at the left; y works the same
  // way.
  int x = std::max(std::min(r.X, to.Right() - w), to.X);
  int y = std::max(std::min(r.Y, to.Bottom() - h), to.Y);
  return {x, y, w, h};
}

void Window::followDesktop(Rect from, Rect to) {
  if (!homeKnown_ || homeDesk_.IsEmpty()) {
    // Bounds set since the last change were set on the desktop from.
    home_ = maximized_ ? restore_ : bounds_;
    homeDesk_ = from;
    homeKnown_ = true;
  }
  // Measured from the home, not from the current bounds, so a window squeezed by a small desktop
  // gets its old size and place back when the desktop grows again.
  Rect fitted = fitRect(home_, homeDesk_, to);
  if (homeDesk_.IsEmpty()) {
    // Given before the desktop had a size: measured from this one on.
    home_ = fitted;
    homeDesk_ = to;
  }
  if (maximized_) {
    // A maximized window fills the new desktop, and the fitted home becomes the size it returns
    // to.
    restore_ = fitted;
    place(to);
  } else {
    place(fitted);
  }
  // A drag under way goes on from the new bounds and the pointer's place.
  if (drag_.mode != 0) drag_ = DragState{drag_.mode, drag_.lastX, drag_.lastY, bounds_, drag_.lastX, drag_.lastY};
}

void Window::Draw(Painter& parent, const theme::Theme& t) {
  const Rect b = bounds_;
  drawnTop_ = topNow();
  if (b.W < 2 || b.H < 2) return;
  DrawShadow(parent.AtScreen(), b, t.Style("shadow"));
  Painter p = parent.Sub(b);
  term::Style frame = t.Style(active_ ? "window.frame.active" : "window.frame.inactive");
  // The frame paints the edge; an opaque content paints the rest.
  if (!content_ || !content_->Opaque() || content_->Bounds() != InteriorBounds())
    p.Fill(p.Size(), U' ', t.Style("window.body"));
  DrawFrame(p, p.Size(), active_ ? FrameKind::Double : FrameKind::Single, frame);
  // The top row's title is measured and fitted only when the row is painted.
  if (p.Paints(0)) {
    if (closable_ && b.W > 7) p.Text(2, 0, "[x]", frame);
    if (OnMaximize && b.W > 9) p.Text(b.W - 4, 0, maximized_ ? "[▬]" : "[■]", frame);
    if (!title_.empty() && b.W - 11 >= 4) {
      std::u32string text = U" " + unicode::Fit(utf8::Decode(title_), b.W - 13) + U" ";
      p.Text((b.W - unicode::DisplayWidth(text)) / 2, 0, text,
             t.Style(active_ ? "window.title.active" : "window.title.inactive"));
    }
    if (number_ >= 1 && number_ <= 9 && b.W >= 10) p.SetCell(b.W - 6, 0, U'0' + number_, frame);
  }
  drawnMarks_ = content_ ? content_->FrameMarks() : Marks{};
  if (content_) {
    // A content scrolled away from its end shows where in the frame.
    const Widget::Marks& m = drawnMarks_;
    if (m.Bar && b.H > 4) DrawVScrollBar(p, b.W - 1, 1, b.H - 2, m.Position, m.Span, m.Total, t.Style("scrollbar"), t.Style("scrollbar.thumb"));
    if (!m.Note.empty() && b.W > 12 && p.Paints(b.H - 1)) {
      std::u32string note = U" " + unicode::Fit(utf8::Decode(m.Note), b.W - 8) + U" ";
      p.Text(b.W - 2 - unicode::DisplayWidth(note), b.H - 1, note, frame);
    }
    Painter inner = parent.Sub(InteriorBounds());
    content_->Draw(inner, t);
  }
}

bool Window::Damage(std::vector<char>& rows) {
  const Rect b = bounds_;
  auto mark = [&rows](int from, int to) {
    for (int y = std::max(from, 0); y < to && static_cast<std::size_t>(y) < rows.size(); ++y)
      rows[static_cast<std::size_t>(y)] = 1;
  };
  if (b.W < 2 || b.H < 2) return true;
  // The frame's marks: a scroll bar in its side (shown now or last time)
  // changes with the content, a note in its bottom row when it changes.
  const Marks marks = content_ ? content_->FrameMarks() : Marks{};
  if (marks.Bar || drawnMarks_.Bar) {
    mark(b.Y, b.Bottom());
    return true;
  }
  if (!drawnTop_ || !(*drawnTop_ == topNow())) mark(b.Y, b.Y + 1);
  if (marks.Note != drawnMarks_.Note) mark(b.Bottom() - 1, b.Bottom());
  // A content that does not paint all of the inside leaves the body's fill
  // to the window, which cannot tell what changed under it.
  if (!content_ || !content_->Opaque() || content_->Bounds() != InteriorBounds() || !content_->Damage(rows))
    mark(b.Y, b.Bottom());
  return true;
}

// Covers the three cells where Draw puts [x], columns 2 to 4; the two must be changed together.
bool Window::onCloseBox(int x, int y) const {
  return closable_ && y == bounds_.Y && x >= bounds_.X + 2 && x < bounds_.X + 5;
}

bool Window::onMaximiseBox(int x, int y) const {
  return OnMaximize && y == bounds_.Y && x >= bounds_.Right() - 4 && x < bounds_.Right() - 1;
}

void Window::applyDrag(const term::MouseEvent& ev) {
  drag_.lastX = ev.x;
  drag_.lastY = ev.y;
  // Measured from where the drag started, not from the last event, so the steps do not add up. A
  // corner pulled far past the minimum size starts to grow again only when the pointer is back
  // where it belongs.
  int dx = ev.x - drag_.startX, dy = ev.y - drag_.startY;
  Rect o = drag_.origin;
  if (drag_.mode == 1) {
    SetBounds(o.Move(dx, dy));
  } else {
    SetBounds(Rect{o.X, o.Y, std::max(o.W + dx, MinWindowW), std::max(o.H + dy, MinWindowH)});
  }
}

// A press belongs to the part of the window it landed on until its release:
// a drag that started in the content stays with the content wherever the
// pointer goes, and the close and maximise boxes act only when the release
// comes back to the box that was pressed.
bool Window::HandleMouse(const term::MouseEvent& ev) {
  Phase phase = press_.Next(ev);
  if (phase == Phase::Drag || phase == Phase::Release || (phase == Phase::Wheel && press_.Held())) {
    Held held = held_;
    // Cleared before any handler runs. OnClose may take the window off its desktop, and no member
    // is used after that call.
    if (phase == Phase::Release) held_ = Held::Nothing;
    switch (held) {
      case Held::Content:
        if (content_) content_->HandleMouse(ev);
        break;
      case Held::Drag:
        if (phase != Phase::Wheel) applyDrag(ev);
        if (phase == Phase::Release) drag_.mode = 0;
        break;
      case Held::CloseBox:
        if (phase == Phase::Release && onCloseBox(ev.x, ev.y) && OnClose) OnClose();
        break;
      case Held::MaximiseBox:
        if (phase == Phase::Release && onMaximiseBox(ev.x, ev.y)) OnMaximize();
        break;
      case Held::Nothing: break;
    }
    return true;
  }
  if (!hit(ev)) {
    // The press is not this window's, so it must not claim the drag and release that follow.
    if (phase == Phase::Press) press_.Reset();
    return false;
  }
  if (InteriorBounds().Contains(ev.x, ev.y)) {
    if (phase == Phase::Press) held_ = Held::Content;
    // A press in the interior counts as handled even if the content ignores it; for other events
    // the content's answer stands.
    return content_ ? content_->HandleMouse(ev) || phase == Phase::Press : phase == Phase::Press;
  }
  if (phase != Phase::Press) return true;
  // Stays so for a press on a plain part of the frame or with another button: the window keeps
  // that press to its release but does nothing with it.
  held_ = Held::Nothing;
  if (!Primary(ev)) return true;
  const Rect b = bounds_;
  if (onCloseBox(ev.x, ev.y)) {
    held_ = Held::CloseBox;
  } else if (onMaximiseBox(ev.x, ev.y)) {
    // Mode 2 resizes from the bottom right corner, mode 1 below moves by the top row. The boxes
    // also lie on the top row, so they have to be tested before it.
    held_ = Held::MaximiseBox;
  } else if (ev.x == b.Right() - 1 && ev.y == b.Bottom() - 1) {
    drag_ = DragState{2, ev.x, ev.y, b, ev.x, ev.y};
    held_ = Held::Drag;
  } else if (ev.y == b.Y) {
    drag_ = DragState{1, ev.x, ev.y, b, ev.x, ev.y};
    held_ = Held::Drag;
  }
  return true;
}

// Renumbers by stacking order, so numbers move with focus: raising window 1 of three makes it
// number 3. Focus is taken from all before the top gets it, which leaves one focused content at
// most. The cast gives null for a window without content.
void Desktop::refresh() {
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    auto& w = windows_[i];
    w->SetNumber(static_cast<int>(i) + 1);
    w->SetActive(false);
    if (auto* f = dynamic_cast<Focusable*>(w->Content().get())) f->SetFocused(false);
  }
  if (!windows_.empty()) {
    auto& top = windows_.back();
    top->SetActive(true);
    if (auto* f = dynamic_cast<Focusable*>(top->Content().get())) f->SetFocused(true);
  }
}

void Desktop::Add(const std::shared_ptr<Window>& w) {
  Window* raw = w.get();
  // Captures a plain pointer, since a shared one stored in the window's own handler would keep the
  // window alive for good. The desktop is captured too and must outlive any use of the handler.
  w->OnMaximize = [this, raw] { ToggleMaximize(*raw); };
  // Only the old top window and the new one change: adding stays O(1), so
  // opening many windows is linear.
  if (!windows_.empty()) {
    auto& top = windows_.back();
    top->SetActive(false);
    if (auto* f = dynamic_cast<Focusable*>(top->Content().get())) f->SetFocused(false);
  }
  windows_.push_back(w);
  w->SetNumber(static_cast<int>(windows_.size()));
  w->SetActive(true);
  if (auto* f = dynamic_cast<Focusable*>(w->Content().get())) f->SetFocused(true);
}

bool Desktop::Remove(const Window* w) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& p) { return p.get() == w; });
  if (it == windows_.end()) return false;
  windows_.erase(it);
  refresh();
  return true;
}

bool Desktop::Focus(const Window* w) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& p) { return p.get() == w; });
  if (it == windows_.end()) return false;
  // Holds the window while it is out of the vector, which may have had the last reference.
  auto keep = *it;
  windows_.erase(it);
  windows_.push_back(keep);
  refresh();
  return true;
}

bool Desktop::FocusNumber(int n) {
  if (n < 1 || n > Count()) return false;
  return Focus(windows_[static_cast<std::size_t>(n - 1)].get());
}

// Sends the top window to the bottom: A B C, with C on top, becomes C A B, so repeated calls go
// through all the windows.
void Desktop::Next() {
  if (windows_.size() < 2) return;
  auto top = windows_.back();
  windows_.pop_back();
  windows_.insert(windows_.begin(), top);
  refresh();
}

void Desktop::Tile() {
  int n = Count();
  if (n == 0) return;
  int c = 1;
  while (c * c < n) ++c;
  // The columns are the smallest c with c * c >= n, and the rows are rounded up: five windows give
  // 3 columns and 2 rows with one cell left empty.
  int r = (n + c - 1) / c;
  int cw = std::max(bounds_.W / c, MinWindowW), ch = std::max(bounds_.H / r, MinWindowH);
  for (int i = 0; i < n; ++i) {
    auto& w = windows_[static_cast<std::size_t>(i)];
    w->Unmaximize();
    w->SetBounds(Rect{bounds_.X + cw * (i % c), bounds_.Y + ch * (i / c), cw, ch});
  }
}

void Desktop::Cascade() {
  for (int i = 0; i < Count(); ++i) {
    auto& w = windows_[static_cast<std::size_t>(i)];
    w->Unmaximize();
    // Each window starts two cells further right and down and is two smaller, so the right and
    // bottom edges line up until the minimum size takes over.
    w->SetBounds(Rect{bounds_.X + 2 * i, bounds_.Y + 2 * i, std::max(bounds_.W - 2 * i - 2, MinWindowW),
                      std::max(bounds_.H - 2 * i - 2, MinWindowH)});
  }
}

void Desktop::ToggleMaximize(Window& w) {
  if (w.Maximized()) {
    w.Restore();
  } else {
    w.Maximize(bounds_);
  }
}

void Desktop::SetBounds(Rect r) {
  Rect from = bounds_;
  bounds_ = r;
  if (r == from) return;
  for (auto& w : windows_) w->followDesktop(from, r);
}

void Desktop::Draw(Painter& parent, const theme::Theme& t) {
  // Windows draw in screen cells, clipped to the desktop.
  Painter p = parent.AtScreen().Clipped(bounds_);
  // The pattern goes only where no window lies: a window paints every cell
  // of its bounds (a shadow darkens what is already there).
  const term::Style desk = t.Style("desktop");
  std::vector<std::pair<int, int>> covered;
  for (int y = bounds_.Y; y < bounds_.Bottom(); ++y) {
    if (!p.Paints(y)) continue;  // a partial frame leaves the row as it is
    covered.clear();
    for (const auto& w : windows_) {
      Rect b = w->Bounds();
      if (b.W >= 2 && b.H >= 2 && y >= b.Y && y < b.Bottom()) covered.emplace_back(b.X, b.Right());
    }
    std::sort(covered.begin(), covered.end());
    int x = bounds_.X;
    for (auto [from, to] : covered) {
      if (from > x) p.HLine(x, y, from - x, U'░', desk);
      x = std::max(x, to);
    }
    if (x < bounds_.Right()) p.HLine(x, y, bounds_.Right() - x, U'░', desk);
  }
  for (auto& w : windows_) w->Draw(p, t);
}

bool Desktop::Damage(std::vector<char>& rows) {
  for (auto& w : windows_) w->Damage(rows);
  return true;
}

bool Desktop::HandleKey(const term::KeyEvent& ev) {
  auto top = Active();
  if (!top || !top->Content()) return false;
  return top->Content()->HandleKey(ev);
}

bool Desktop::HandlePaste(std::string_view text) {
  auto top = Active();
  if (!top || !top->Content()) return false;
  return top->Content()->HandlePaste(text);
}

std::shared_ptr<Window> Desktop::windowAt(int x, int y) const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if ((*it)->Bounds().Contains(x, y)) return *it;
  }
  return nullptr;
}

// A press raises the window under the pointer, and that window alone gets
// the rest of the press, up to its release; passing over other windows
// raises nothing.
bool Desktop::HandleMouse(const term::MouseEvent& ev) {
  Phase phase = press_.Next(ev);
  if (phase == Phase::Drag || phase == Phase::Release || (phase == Phase::Wheel && press_.Held())) {
    auto w = captured_.lock();
    if (phase == Phase::Release) captured_.reset();
    // The window may have been removed during the press; then the event is swallowed and does not
    // reach the window below.
    if (w && std::find(windows_.begin(), windows_.end(), w) != windows_.end()) w->HandleMouse(ev);
    return true;
  }
  auto w = windowAt(ev.x, ev.y);  // kept alive through the handler
  if (!w) {
    if (phase == Phase::Press) press_.Reset();
    return false;
  }
  if (phase == Phase::Press) {
    // Any button captures the window, but only the primary one raises it. Focus reorders windows_
    // without changing which window w is.
    captured_ = w;
    if (Primary(ev)) Focus(w.get());
  }
  return w->HandleMouse(ev);
}

}  // namespace velto::ui
