#include "core/ui/statusbar.h"

#include <utility>

#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/theme/theme.h"

namespace velto::ui {

int StatusItem::width() const {
  return unicode::DisplayWidth(Key) + unicode::DisplayWidth(Label) + 3;
}

int StatusBar::limit() const {
  if (extra_.empty()) return bounds_.W;
  int len = std::min(unicode::DisplayWidth(extra_), std::max(bounds_.W - 2, 0));
  return len < bounds_.W ? bounds_.W - len - 1 : 0;
}

void StatusBar::Draw(Painter& parent, const theme::Theme& t) {
  Painter p = parent.Sub(bounds_);
  const int w = bounds_.W;
  if (styles_.theme != t.Id()) {
    styles_ = {t.Id(), t.Style("statusbar"), t.Style("statusbar.hint"), t.Style("statusbar.key")};
  }
  const term::Style base = styles_.base;
  std::u32string extra = utf8::Decode(extra_);
  int start = w;
  if (!extra.empty()) {
    int len = unicode::DisplayWidth(extra);
    if (len > std::max(w - 2, 0)) {
      extra.resize(static_cast<std::size_t>(unicode::CharAt(extra, DisplayCol(std::max(w - 2, 0))).value));
      len = unicode::DisplayWidth(extra);
    }
    start = len < w ? w - len - 1 : 0;
  }
  const int limit = start;
  int shown = 0;  // the items that fit before the extra text
  for (int x = 1; shown < static_cast<int>(items_.size()) && x + items_[static_cast<std::size_t>(shown)].width() <= limit; ++shown)
    x += items_[static_cast<std::size_t>(shown)].width();
  // In a frame that repaints only what changed, the row still shows what
  // was drawn last (nothing else draws on it then): with the same items
  // and no message, only the extra text's part is painted again (typing
  // changes the cursor's place there and nothing else).
  drawnRecord now{t.Id(), bounds_, message_, shown};
  const bool keep = parent.Partial() && drawn_ && *drawn_ == now && message_.empty() && sameItems();
  const int from = keep ? std::min(drawnLimit_, limit) : 0;
  drawn_ = now;
  drawnLimit_ = limit;
  if (!keep) {
    itemsDrawn_.clear();
    for (const auto& it : items_) itemsDrawn_.emplace_back(it.Key, it.Label);
  }
  p.Fill({from, 0, w - from, 1}, U' ', base);
  if (!extra.empty()) p.Text(start, 0, extra, styles_.hint);
  if (!message_.empty()) {
    p.TextLimited(1, 0, limit - 1, message_, base);
    return;
  }
  if (keep) return;
  int x = 1;
  for (int i = 0; i < shown; ++i) {
    const auto& it = items_[static_cast<std::size_t>(i)];
    int nx = p.Text(x, 0, it.Key, styles_.key);
    nx = p.Text(nx, 0, " ", base);
    p.Text(nx, 0, it.Label, base);
    x += it.width();
  }
}

bool StatusBar::sameItems() const {
  if (itemsDrawn_.size() != items_.size()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (itemsDrawn_[i].first != items_[i].Key || itemsDrawn_[i].second != items_[i].Label) return false;
  return true;
}

int StatusBar::itemAt(int px) const {
  // Only the items drawn can be clicked; the rest lie under the extra text.
  int x = bounds_.X + 1, end = bounds_.X + limit();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    int w = items_[i].width();
    if (x + w > end) break;
    if (px >= x && px < x + w) return static_cast<int>(i);
    x += w;
  }
  return -1;
}

// An item runs on the release of a primary press it took, with the pointer
// back on it; a drag that passes over the line runs nothing.
bool StatusBar::HandleMouse(const term::MouseEvent& ev) {
  switch (press_.Next(ev)) {
    case Phase::Press:
      if (!hit(ev)) {
        press_.Reset();
        return false;
      }
      pressed_ = Primary(ev) && message_.empty() ? itemAt(ev.x) : -1;
      return true;
    case Phase::Drag: return true;
    case Phase::Release: {
      int pressed = std::exchange(pressed_, -1);
      if (pressed < 0 || !message_.empty() || !hit(ev) || itemAt(ev.x) != pressed) return true;
      auto action = items_[static_cast<std::size_t>(pressed)].Action;  // the action may replace the items
      if (action) action();
      return true;
    }
    case Phase::Hover:
    case Phase::Wheel: break;
  }
  return hit(ev);
}

}  // namespace velto::ui
