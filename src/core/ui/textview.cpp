#include "core/ui/textview.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/theme/theme.h"
#include "core/ui/painter.h"

namespace velto::ui {

std::vector<std::string> TextView::Lines() const { return Wrap(Text(), TextWidth(bounds_.W)); }

void TextView::ScrollBy(int rows) {
  // 12 lines in 5 rows give 7; the floor of 0 keeps the clamp's bounds in order when the text is
  // shorter than the view.
  int most = std::max(static_cast<int>(Lines().size()) - bounds_.H, 0);
  top_ = std::clamp(top_ + rows, 0, most);
}

bool TextView::HandleKey(const term::KeyEvent& ev) {
  if (!Scrolls()) return false;
  // One row of the old page stays visible, but a view one row high must still move.
  int page = std::max(bounds_.H - 1, 1);
  switch (ev.key) {
    case term::Key::Up: ScrollBy(-1); return true;
    case term::Key::Down: ScrollBy(1); return true;
    case term::Key::PgUp: ScrollBy(-page); return true;
    case term::Key::PgDn: ScrollBy(page); return true;
    case term::Key::Home: ScrollBy(-top_); return true;
    case term::Key::End: ScrollBy(static_cast<int>(Lines().size())); return true;
    default: return false;
  }
}

bool TextView::HandleMouse(const term::MouseEvent& ev) {
  if (!hit(ev)) return false;
  if (ev.buttons & term::WheelUp) ScrollBy(-3);
  if (ev.buttons & term::WheelDown) ScrollBy(3);
  return true;
}

void TextView::drawLine(Painter& p, int row, std::size_t from, std::size_t to, const theme::Theme& t) const {
  const std::string& text = Text();
  const term::Style plain = t.Style("dialog.label");
  // The line goes in pieces, cut wherever a range starts or ends.
  std::vector<std::size_t> cuts{from, to};
  for (const auto& r : styles_) {
    if (r.Start > from && r.Start < to) cuts.push_back(r.Start);
    if (r.End > from && r.End < to) cuts.push_back(r.End);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  int x = 0;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    std::size_t a = cuts[i], b = cuts[i + 1];
    term::Style st = plain;
    for (const auto& r : styles_)
      if (r.Start <= a && b <= r.End) st = t.Style(r.Key);
    x = p.Text(x, row, std::string_view(text).substr(a, b - a), st);
  }
}

void TextView::Draw(Painter& parent, const theme::Theme& t) {
  Painter p = parent.Sub(bounds_);
  p.Clear(t.Style("dialog.body"));
  ScrollBy(0);  // the text or the bounds may have changed
  int w = TextWidth(bounds_.W);
  auto lines = WrapSpans(Text(), w);
  int n = static_cast<int>(lines.size());
  // The lines fit the width already; the clip keeps the scroll bar's column.
  Painter text = p.Clipped(Rect{bounds_.X, bounds_.Y, w, bounds_.H});
  for (int row = 0; row < bounds_.H && top_ + row < n; ++row) {
    auto [from, to] = lines[static_cast<std::size_t>(top_ + row)];
    drawLine(text, row, from, to, t);
  }
  if (n > bounds_.H)
    DrawVScrollBar(p, w, 0, bounds_.H, top_, bounds_.H, n, t.Style("scrollbar"), t.Style("scrollbar.thumb"));
}

}  // namespace velto::ui
