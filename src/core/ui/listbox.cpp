#include "core/ui/listbox.h"

#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/theme/theme.h"

namespace velto::ui {

ListBox::ListBox(std::vector<std::string> items) : items_(std::move(items)) {}

void ListBox::SetItems(std::vector<std::string> items) {
  items_ = std::move(items);
  source_ = nullptr;
  top_ = 0;
  selected_ = 0;
  follow_ = true;
  lastClick_ = {};
}

// SetItems clears the source as well as the old place, so the new source has to be stored after
// it.
void ListBox::SetSource(std::shared_ptr<const ListSource> source) {
  SetItems({});
  source_ = std::move(source);
}

void ListBox::SetItemsKeepingPlace(std::vector<std::string> items) {
  source_ = nullptr;
  items_ = std::move(items);
  Changed();
}

// Clamps without calling OnSelect. top_ may still leave blank rows here: shrinking to 10 rows can
// leave it at 9, and Draw pulls it back to 6 for a height of 4.
void ListBox::Changed() {
  int last = std::max(Count() - 1, 0);
  selected_ = std::clamp(selected_, 0, last);
  top_ = std::clamp(top_, 0, last);
}

int ListBox::Count() const { return source_ ? std::max(source_->Count(), 0) : static_cast<int>(items_.size()); }

std::vector<std::string> ListBox::Rows(int first, int n) const {
  first = std::max(first, 0);
  // Cuts the request to what exists, so a source is never asked past its count: with 3 rows,
  // Rows(1, 5) asks for 2.
  n = std::min(n, Count() - first);
  if (n <= 0) return {};
  if (source_) return source_->Rows(first, n);
  auto at = items_.begin() + first;
  return {at, at + n};
}

std::string ListBox::SelectedItem() const {
  auto row = Rows(selected_, 1);
  return row.empty() ? std::string() : std::move(row.front());
}

void ListBox::setSelected(int i) {
  int n = Count();
  if (n == 0) {
    selected_ = 0;
    return;
  }
  i = std::clamp(i, 0, n - 1);
  // Set even when the selection does not change, so pressing Home on row 0 brings a scrolled-away
  // view back. OnSelect runs only for a real change.
  follow_ = true;
  if (i == selected_) return;
  selected_ = i;
  if (OnSelect) OnSelect(i);
}

int NextStartingWith(int count, int from, char32_t ch, const std::function<std::string_view(int)>& item) {
  char32_t want = unicode::ToLower(ch);
  for (int k = 1; k <= count; ++k) {
    // With count 5 and from 3 the order is 4, 0, 1, 2, 3. Adding count before the second remainder
    // keeps the index from going negative when from is below zero.
    int i = ((from + k) % count + count) % count;
    std::string_view text = item(i);
    if (!text.empty() && unicode::ToLower(utf8::DecodeRune(text).rune) == want) return i;
  }
  return -1;
}

void ListBox::Choose() {
  if (OnChoose && Count() > 0) OnChoose(selected_);
}

bool ListBox::HandleKey(const term::KeyEvent& ev) {
  if (!focused_) return false;
  int page = std::max(bounds_.H, 1);
  switch (ev.key) {
    case term::Key::Enter:
      // A list nobody chooses from leaves Enter to its dialog's default button.
      if (!OnChoose) return false;
      Choose();
      return true;
    case term::Key::Up: setSelected(selected_ - 1); return true;
    case term::Key::Down: setSelected(selected_ + 1); return true;
    case term::Key::PgUp: setSelected(selected_ - page); return true;
    case term::Key::PgDn: setSelected(selected_ + page); return true;
    case term::Key::Home: setSelected(0); return true;
    case term::Key::End: setSelected(Count() - 1); return true;
    case term::Key::Rune: {
      // A typed letter moves to the next line that starts with it. A
      // source's rows are asked for a block at a time as the search goes.
      if (ev.Has(term::ModCtrl) || ev.Has(term::ModAlt)) return false;
      std::vector<std::string> block;
      int blockAt = 0;
      auto row = [&](int k) -> std::string_view {
        if (!source_) return items_[static_cast<std::size_t>(k)];
        if (k < blockAt || k >= blockAt + static_cast<int>(block.size())) {
          blockAt = k;
          block = Rows(k, 1024);
        }
        std::size_t at = static_cast<std::size_t>(k - blockAt);
        return at < block.size() ? std::string_view(block[at]) : std::string_view();
      };
      int i = NextStartingWith(Count(), selected_, ev.ch, row);
      if (i >= 0) setSelected(i);
      return true;
    }
    default: return false;
  }
}

int ListBox::lastTop() const { return std::max(Count() - bounds_.H, 0); }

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
        // A drag above or below the box stays on the first or last row in view, so it does not
        // scroll the list.
        int row = std::clamp(ev.y - bounds_.Y, 0, std::max(bounds_.H - 1, 0));
        setSelected(row + top_);
      } else if (held_ == Held::Thumb) {
        top_ = std::clamp(ThumbPosition(ev.y - bounds_.Y, bounds_.H, bounds_.H, Count()), 0,
                          lastTop());
        follow_ = false;
      }
      return true;
    case Phase::Release:
      held_ = Held::Nothing;
      return true;
    case Phase::Wheel:
      // While a press is held, the wheel works even with the pointer outside the box.
      if (!hit(ev) && !press_.Held()) return false;
      setSelected(selected_ + ((ev.buttons & term::WheelUp) ? -WheelStep : WheelStep));
      return true;
    case Phase::Hover: break;
  }
  return hit(ev);
}

void ListBox::pressLine(int y) {
  held_ = Held::Lines;
  int n = Count();
  if (n == 0) return;
  int line = y - bounds_.Y + top_;
  Clock::time_point t = now();
  // Only a line that is there and still selected since the first click is chosen.
  bool twice = line == lastClick_.line && line == selected_ && line < n &&
               t - lastClick_.when <= std::chrono::milliseconds(400);
  // Clamped only after the double-click test, which needs the raw row and the old selection. With
  // 2 items, a click on row 3 selects row 1 but cannot choose it.
  line = std::clamp(line, 0, n - 1);
  setSelected(line);
  if (twice) {
    lastClick_ = {};  // a third click starts a new series
    Choose();
  } else {
    lastClick_ = {line, t};
  }
}

void ListBox::pressBar(int y) {
  const int h = bounds_.H, n = Count();
  BarPart part = HitBar(y - bounds_.Y, h, top_, h, n);
  if (part == BarPart::Thumb) {
    held_ = Held::Thumb;
    return;
  }
  top_ = std::clamp(PressBar(part, top_, h), 0, lastTop());
  follow_ = false;
}

void ListBox::markLine(Painter& p, const theme::Theme& t, int row, const std::vector<int>& marks,
                       std::string_view text, term::Style st, bool selected) const {
  if (marks.empty()) return;
  term::Style m = t.Style("list.match");
  term::Style mark = selected ? st.With(m.attrs | term::AttrUnderline) : st.Foreground(m.fg).With(m.attrs);
  // A line cut with "…" keeps its marks only on what shows before it.
  const int room = bounds_.W - 1;
  const bool cut = unicode::DisplayWidth(text) > room;
  std::size_t next = 0;
  int col = 0, index = 0;
  for (char32_t c : utf8::Decode(text)) {
    int cw = unicode::CharWidth(c);
    if (col + cw > (cut ? room - 1 : room)) break;
    while (next < marks.size() && marks[next] < index) ++next;
    if (next < marks.size() && marks[next] == index)
      for (int k = 0; k < cw; ++k) p.Restyle(col + k, row, mark);
    col += cw;
    ++index;
  }
}

void ListBox::Draw(Painter& parent, const theme::Theme& t) {
  Painter p = parent.Sub(bounds_);
  const int w = bounds_.W, h = bounds_.H, n = Count();
  const term::Style background = t.Style(Styles.Normal);
  p.Clear(background);
  selected_ = std::clamp(selected_, 0, std::max(n - 1, 0));
  if (h > 0 && follow_) {
    if (selected_ < top_) top_ = selected_;
    if (selected_ >= top_ + h) top_ = selected_ - h + 1;
  }
  top_ = std::clamp(top_, 0, std::max(n - h, 0));
  term::Style sel = t.Style(focused_ ? Styles.Selected : Styles.Unfocused);
  // Only the rows in view are asked for.
  std::vector<std::string> fetched;
  if (source_) fetched = Rows(top_, std::min(h, n - top_));
  for (int row = 0; row < h && top_ + row < n; ++row) {
    int i = top_ + row;
    term::Style st = LineStyle ? t.Style(LineStyle(i)) : background;
    if (i == selected_) {
      st = sel;
      p.HLine(0, row, w - 1, U' ', st);
    }
    std::string_view text;
    if (!source_) {
      text = items_[static_cast<std::size_t>(i)];
    } else if (static_cast<std::size_t>(row) < fetched.size()) {
      text = fetched[static_cast<std::size_t>(row)];
    }
    p.TextLimited(0, row, w - 1, text, st);
    if (Marks) markLine(p, t, row, Marks(i, text), text, st, i == selected_);
  }
  DrawVScrollBar(p, w - 1, 0, h, top_, h, n, t.Style("scrollbar"), t.Style("scrollbar.thumb"));
}

}  // namespace velto::ui
