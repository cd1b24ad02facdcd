// Geometry and the widget interfaces every piece of the window toolkit
// implements. Bounds are always in screen cells.
#pragma once

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/term/event.h"

namespace velto::theme {
class Theme;
}

namespace velto::ui {

class Painter;

// Sat adds without overflow: geometry that reaches the edge of int stays
// there instead of wrapping (mouse reports and drags can carry any number).
constexpr int Sat(long long v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}
constexpr int SatAdd(int a, int b) { return Sat(static_cast<long long>(a) + b); }
constexpr int SatSub(int a, int b) { return Sat(static_cast<long long>(a) - b); }

struct Rect {
  int X = 0, Y = 0, W = 0, H = 0;

  int Right() const { return SatAdd(X, W); }
  int Bottom() const { return SatAdd(Y, H); }
  bool IsEmpty() const { return W <= 0 || H <= 0; }
  bool Contains(int x, int y) const { return X <= x && x < Right() && Y <= y && y < Bottom(); }
  Rect Intersect(const Rect& o) const {
    int l = std::max(X, o.X), t = std::max(Y, o.Y);
    int r = std::min(Right(), o.Right()), b = std::min(Bottom(), o.Bottom());
    if (l < r && t < b) return {l, t, SatSub(r, l), SatSub(b, t)};
    return {l, t, 0, 0};
  }
  Rect CenteredIn(const Rect& outer) const {
    return {Sat(outer.X + (static_cast<long long>(outer.W) - W) / 2),
            Sat(outer.Y + (static_cast<long long>(outer.H) - H) / 2), W, H};
  }
  Rect Inset(int dx, int dy) const {
    return {SatAdd(X, dx), SatAdd(Y, dy), Sat(W - 2LL * dx), Sat(H - 2LL * dy)};
  }
  Rect Move(int dx, int dy) const { return {SatAdd(X, dx), SatAdd(Y, dy), W, H}; }
  Rect ClampInto(const Rect& outer) const {
    Rect r = *this;
    r.W = std::min(r.W, outer.W);
    r.H = std::min(r.H, outer.H);
    r.X = std::max(std::min(r.X, SatSub(outer.Right(), r.W)), outer.X);
    r.Y = std::max(std::min(r.Y, SatSub(outer.Bottom(), r.H)), outer.Y);
    return r;
  }
  bool operator==(const Rect&) const = default;
};

class Widget {
 public:
  virtual ~Widget() = default;
  virtual Rect Bounds() const = 0;
  // Draw receives the parent's painter and makes its own over its bounds.
  virtual void Draw(Painter& p, const theme::Theme& t) = 0;
  virtual bool HandleKey(const term::KeyEvent& ev) = 0;
  virtual bool HandleMouse(const term::MouseEvent& ev) = 0;
  virtual void SetBounds(Rect r) = 0;
  // Opaque: Draw paints every cell of the bounds, so nothing needs to be
  // painted under it first.
  virtual bool Opaque() const { return false; }
  // HandlePaste takes pasted text (UTF-8, line breaks as sent) as text,
  // never as keys; true when the widget used it.
  virtual bool HandlePaste(std::string_view text) {
    (void)text;
    return false;
  }
  // Damage marks in rows (one entry per screen row) each row where Draw
  // would now paint otherwise than it did the last time, for a frame that
  // repaints only those rows (Painter::OnlyRows); false when the widget
  // cannot tell, and all of its rows are then repainted.
  virtual bool Damage(std::vector<char>& rows) {
    (void)rows;
    return false;
  }
  // CopyText is what a Copy command takes from the widget (its selection);
  // nothing when it has none.
  virtual std::optional<std::string> CopyText() const { return std::nullopt; }
  // FrameMarks is what the widget's window shows in its frame for it: a
  // scroll bar in the right edge (position of span, of total) and a note
  // in the bottom edge.
  struct Marks {
    bool Bar = false;
    int Position = 0, Span = 0, Total = 0;
    std::string Note;
  };
  virtual Marks FrameMarks() const { return {}; }
};

class Focusable : public virtual Widget {
 public:
  virtual bool CanFocus() const = 0;
  virtual bool Focused() const = 0;
  virtual void SetFocused(bool on) = 0;
};

// Box is the base of every widget: it keeps the bounds and uses no input.
class Box : public virtual Widget {
 public:
  Rect Bounds() const override { return bounds_; }
  void SetBounds(Rect r) override { bounds_ = r; }
  bool HandleKey(const term::KeyEvent&) override { return false; }
  bool HandleMouse(const term::MouseEvent&) override { return false; }

 protected:
  bool hit(const term::MouseEvent& ev) const { return bounds_.Contains(ev.x, ev.y); }
  Rect bounds_;
};

class FocusBox : public Box, public Focusable {
 public:
  bool CanFocus() const override { return true; }
  bool Focused() const override { return focused_; }
  void SetFocused(bool on) override { focused_ = on; }

 protected:
  bool focused_ = false;
};

}  // namespace velto::ui
