#include "core/ui/listbox.h"

#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/theme/theme.h"

namespace velto::ui {

ListBox::ListBox(std::vector<std::string> items) : items_(std::move(items)) {}

void ListBox::SetItems(std::vector<std::string> items) {
  items_ = std::move(items);
  top_ = 0;
  selected_ = 0;
  follow_ = true;
  lastClick_ = {};
}

void ListBox::SetItemsKeepingPlace(std::vector<std::string> items) {
  items_ = std::move(items);
  int last = std::max(static_cast<int>(items_.size()) - 1, 0);
  selected_ = std::clamp(selected_, 0, last);
  top_ = std::clamp(top_, 0, last);
}

void ListBox::setSelected(int i) {
  if (items_.empty()) {
    selected_ = 0;
    return;
  }
  i = std::clamp(i, 0, static_cast<int>(items_.size()) - 1);
  follow_ = true;
  if (i == selected_) return;
  selected_ = i;
  if (OnSelect) OnSelect(i);
}

int NextStartingWith(int count, int from, char32_t ch, const std::function<std::string_view(int)>& item) {
  char32_t want = unicode::ToLower(ch);
  for (int k = 1; k <= count; ++k) {
    int i = ((from + k) % count + count) % count;
    std::string_view text = item(i);
    if (!text.empty() && unicode::ToLower(utf8::DecodeRune(text).rune) == want) return i;
  }
  return -1;
}

void ListBox::Choose() {
  if (OnChoose && !items_.empty()) OnChoose(selected_);
}

bool ListBox::HandleKey(const term::KeyEvent& ev) {
  if (!focused_) return false;
  int page = std::max(bounds_.H, 1);
  switch (ev.key) {
    case term::Key::Enter: Choose(); return true;
    case term::Key::Up: setSelected(selected_ - 1); return true;
    case term::Key::Down: setSelected(selected_ + 1); return true;
    case term::Key::PgUp: setSelected(selected_ - page); return true;
    case term::Key::PgDn: setSelected(selected_ + page); return true;
    case term::Key::Home: setSelected(0); return true;
    case term::Key::End: setSelected(static_cast<int>(items_.size()) - 1); return true;
    case term::Key::Rune: {
      // A typed letter moves to the next line that starts with it.
      if (ev.Has(term::ModCtrl) || ev.Has(term::ModAlt)) return false;
      int i = NextStartingWith(static_cast<int>(items_.size()), selected_, ev.ch,
                               [this](int k) -> std::string_view { return items_[static_cast<std::size_t>(k)]; });
      if (i >= 0) setSelected(i);
      return true;
    }
    default: return false;
  }
}

int ListBox::lastTop() const { return std::max(static_cast<int>(items_.size()) - bounds_.H, 0); }

// A click selects the line under the pointer; a second click on the same
// line within 400 ms chooses it. The last column is the scroll bar.
bool ListBox::HandleMouse(const term::MouseEvent& ev) {
  switch (press_.Next(ev)) {
    case Phase::Press:
      if (!hit(ev)) {
        press_.Reset();
        return false;
      }
      held_ = Held::Nothing;
      if (!Primary(ev)) return true;
      if (ev.x == bounds_.Right() - 1 && bounds_.H >= 2) {
        pressBar(ev.y);
      } else {
        pressLine(ev.y);
      }
      return true;
    case Phase::Drag:
      if (held_ == Held::Lines) {
        int row = std::clamp(ev.y - bounds_.Y, 0, std::max(bounds_.H - 1, 0));
        setSelected(row + top_);
      } else if (held_ == Held::Thumb) {
        top_ = std::clamp(ThumbPosition(ev.y - bounds_.Y, bounds_.H, bounds_.H, static_cast<int>(items_.size())), 0,
                          lastTop());
        follow_ = false;
      }
      return true;
    case Phase::Release:
      held_ = Held::Nothing;
      return true;
    case Phase::Wheel:
      if (!hit(ev) && !press_.Held()) return false;
      setSelected(selected_ + ((ev.buttons & term::WheelUp) ? -WheelStep : WheelStep));
      return true;
    case Phase::Hover: break;
  }
  return hit(ev);
}

void ListBox::pressLine(int y) {
  held_ = Held::Lines;
  if (items_.empty()) return;
  int line = y - bounds_.Y + top_;
  Clock::time_point t = now();
  // Only a line that is there and still selected since the first click is chosen.
  bool twice = line == lastClick_.line && line == selected_ && line < static_cast<int>(items_.size()) &&
               t - lastClick_.when <= std::chrono::milliseconds(400);
  line = std::clamp(line, 0, static_cast<int>(items_.size()) - 1);
  setSelected(line);
  if (twice) {
    lastClick_ = {};  // a third click starts a new series
    Choose();
  } else {
    lastClick_ = {line, t};
  }
}

void ListBox::pressBar(int y) {
  const int h = bounds_.H, n = static_cast<int>(items_.size());
  BarPart part = HitBar(y - bounds_.Y, h, top_, h, n);
  if (part == BarPart::Thumb) {
    held_ = Held::Thumb;
    return;
  }
  top_ = std::clamp(PressBar(part, top_, h), 0, lastTop());
  follow_ = false;
}

void ListBox::Draw(Painter& parent, const theme::Theme& t) {
  Painter p = parent.Sub(bounds_);
  const int w = bounds_.W, h = bounds_.H, n = static_cast<int>(items_.size());
  const term::Style background = t.Style(Styles.Normal);
  p.Clear(background);
  if (h > 0 && follow_) {
    if (selected_ < top_) top_ = selected_;
    if (selected_ >= top_ + h) top_ = selected_ - h + 1;
  }
  top_ = std::clamp(top_, 0, std::max(n - h, 0));
  term::Style sel = t.Style(focused_ ? Styles.Selected : Styles.Unfocused);
  for (int row = 0; row < h && top_ + row < n; ++row) {
    int i = top_ + row;
    term::Style st = LineStyle ? t.Style(LineStyle(i)) : background;
    if (i == selected_) {
      st = sel;
      p.HLine(0, row, w - 1, U' ', st);
    }
    p.TextLimited(0, row, w - 1, items_[static_cast<std::size_t>(i)], st);
  }
  DrawVScrollBar(p, w - 1, 0, h, top_, h, n, t.Style("scrollbar"), t.Style("scrollbar.thumb"));
}

}  // namespace velto::ui
