/*
 * Sorts mouse events into phases and clicks, and turns scroll bar cells into positions.
 * ClickTracker passes each event through its own PressTracker and acts on the phase. HitBar uses
 * the same thumbOffset as the drawing code, so hits match what is shown.
 */
#include "core/ui/pointer.h"

#include <algorithm>

#include "core/ui/painter.h"

namespace velto::ui {

namespace {
constexpr std::uint8_t kButtons = term::Button1 | term::Button2 | term::Button3;
}

Phase PressTracker::Next(const term::MouseEvent& ev) {
  if (ev.buttons & kButtons) {
    // Buttons are not told apart: a second one pressed meanwhile is still a drag, and release
    // waits until none is down.
    if (held_) return Phase::Drag;
    held_ = true;
    return Phase::Press;
  }
  // A wheel turn during a drag neither ends nor starts one.
  if (ev.buttons & (term::WheelUp | term::WheelDown)) return Phase::Wheel;
  if (held_) {
    held_ = false;
    return Phase::Release;
  }
  return Phase::Hover;
}

bool ClickTracker::Next(const term::MouseEvent& ev, bool inside) {
  switch (press_.Next(ev)) {
    case Phase::Press:
      // Another button's press is tracked too, but never armed, so its release is no click.
      armed_ = over_ = inside && (ev.buttons & term::Button1);
      if (!inside) press_.Reset();
      return false;
    case Phase::Drag:
      over_ = inside;
      return false;
    case Phase::Release: {
      bool click = armed_ && inside;
      armed_ = over_ = false;
      return click;
    }
    case Phase::Hover:
    case Phase::Wheel: break;
  }
  return false;
}

BarPart HitBar(int cell, int length, int position, int span, int total) {
  if (cell <= 0) return BarPart::LineBack;
  if (cell >= length - 1) return BarPart::LineForward;
  int thumb = thumbOffset(length, position, span, total) + 1;
  if (cell < thumb) return BarPart::PageBack;
  if (cell > thumb) return BarPart::PageForward;
  return BarPart::Thumb;
}

int PressBar(BarPart part, int position, int span) {
  // An empty span still moves by one.
  int page = std::max(span, 1);
  switch (part) {
    case BarPart::LineBack: return position - 1;
    case BarPart::PageBack: return position - page;
    case BarPart::PageForward: return position + page;
    case BarPart::LineForward: return position + 1;
    case BarPart::Thumb: break;
  }
  return position;
}

// With length 6, span 10, total 100 and cell 3, off is 2 and (180 + 2) / 3 gives 60; thumbOffset
// maps 60 back to 2, but 59 to 1.
int ThumbPosition(int cell, int length, int span, int total) {
  int t = length - 2;
  if (total <= span || t < 2) return 0;
  int off = std::clamp(cell - 1, 0, t - 1);
  // The smallest position whose thumb offset reaches off: the inverse of
  // thumbOffset, rounding up so the thumb lands where the pointer is.
  long long range = total - span;
  return static_cast<int>((static_cast<long long>(off) * range + (t - 2)) / (t - 1));
}

}  // namespace velto::ui
