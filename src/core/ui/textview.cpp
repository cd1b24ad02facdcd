/*
 * Wraps a label's text to the view, keeps the first visible row in top_, and draws from there. The
 * wrapped lines are not cached: scrolling and drawing wrap the text again, so new text or bounds
 * count at the next call. Changes to top_ go through ScrollBy, which keeps it in range.
 */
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

void TextView::Draw(Painter& parent, const theme::Theme& t) {
  Painter p = parent.Sub(bounds_);
  p.Clear(t.Style("dialog.body"));
  ScrollBy(0);  // the text or the bounds may have changed
  std::vector<std::string> lines = Lines();
  int w = TextWidth(bounds_.W), n = static_cast<int>(lines.size());
  for (int row = 0; row < bounds_.H && top_ + row < n; ++row)
    p.TextLimited(0, row, w, lines[static_cast<std::size_t>(top_ + row)], t.Style("dialog.label"));
  if (n > bounds_.H)
    DrawVScrollBar(p, w, 0, bounds_.H, top_, bounds_.H, n, t.Style("scrollbar"), t.Style("scrollbar.thumb"));
}

}  // namespace velto::ui
