#include "core/ui/menubar.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/theme/theme.h"

namespace velto::ui {

using term::Key;

// Usable means it can be chosen: a separator, or an item with neither action nor submenu, is
// refused before the Enabled callback is asked. No callback counts as enabled.
bool MenuItem::enabled() const {
  if (Separator || (!Action && Items.empty())) return false;
  return !Enabled || Enabled();
}

// Columns the item needs inside the frame and its blanks. The 3 is the least gap before a
// shortcut, or the place for the submenu arrow: "Exit" with "Alt-X" is 4 + 5 + 3 = 12. As in
// drawLine, a shortcut takes precedence over the arrow.
int MenuItem::width() const {
  if (Separator) return 0;
  int w = LabelWidth(Label);
  if (!Shortcut.empty()) return w + unicode::DisplayWidth(Shortcut) + 3;
  if (!Items.empty()) return w + 3;
  return w;
}

// Steps round the list from the item after from, so from = -1 with step 1 tries item 0 first, and
// from = n with step -1 tries the last. The n tries end on from itself, so a lone usable item
// finds itself again. With none usable it gives from back, or 0 if that is negative, so the result
// is not proof of a usable item.
int nextUsableIn(const std::vector<MenuItem>& items, int from, int step) {
  int n = static_cast<int>(items.size());
  if (n == 0) return 0;
  int i = from;
  for (int k = 0; k < n; ++k) {
    // The second + n and % n keep the index positive: going up from 0 with n = 4 gives -1, then 3.
    i = ((i + step) % n + n) % n;
    if (items[static_cast<std::size_t>(i)].enabled()) return i;
  }
  return from < 0 ? 0 : from;
}

static int widest(const std::vector<MenuItem>& items) {
  int w = 0;
  for (const auto& it : items) w = std::max(w, it.width());
  return w;
}

// A menu open over the rebuild stays open when the new bar has one of the
// same label, refilled, with its highlight kept where the items allow.
void MenuBar::SetMenus(std::vector<Menu> menus) {
  // The search must come before the move below, since label refers to the old menus_. The first
  // menu with that label wins.
  int keep = -1;
  if (Open()) {
    const std::string& label = menus_[static_cast<std::size_t>(openMenu_)].Label;
    for (std::size_t i = 0; i < menus.size() && keep < 0; ++i) {
      if (menus[i].Label == label) keep = static_cast<int>(i);
    }
  }
  menus_ = std::move(menus);
  if (keep < 0) {
    Close();
    return;
  }
  openMenu_ = keep;
  Menu& m = menus_[static_cast<std::size_t>(keep)];
  // The new menu has not been filled yet, so OnOpen runs before its items are counted and the old
  // indexes are tested against them.
  if (m.OnOpen) m.OnOpen(m);
  const int n = static_cast<int>(m.Items.size());
  // Only separators are refused here, not disabled items, so a highlight stays put when its item
  // is merely disabled. Positions are kept by index, not by label.
  auto usable = [&](int i) { return i >= 0 && i < n && !m.Items[static_cast<std::size_t>(i)].Separator; };
  if (!usable(highlight_)) highlight_ = nextUsableIn(m.Items, -1, 1);
  // A submenu stays open only if the item at its index still has one; submenuItems() below relies
  // on that.
  if (openItem_ >= 0 && (!usable(openItem_) || m.Items[static_cast<std::size_t>(openItem_)].Items.empty())) {
    openItem_ = -1;
  }
  if (openItem_ < 0) {
    subHighlight_ = subTop_ = 0;
  } else if (subHighlight_ >= static_cast<int>(submenuItems().size())) {
    subHighlight_ = nextUsableIn(submenuItems(), -1, 1);
  }
  reveal();
}

// Resets the menu state but leaves press_ alone, so the rest of a press that closed the menu is
// still known as a drag or release and swallowed.
void MenuBar::Close() {
  openMenu_ = -1;
  openItem_ = -1;
  highlight_ = 0;
  subHighlight_ = 0;
  top_ = subTop_ = 0;
}

// OnOpen may change the items, so it runs before the first usable one is looked up. An index out
// of range changes nothing, which covers F10 on a bar without menus.
void MenuBar::OpenMenu(int i) {
  if (i < 0 || i >= static_cast<int>(menus_.size())) return;
  Menu& m = menus_[static_cast<std::size_t>(i)];
  if (m.OnOpen) m.OnOpen(m);
  openMenu_ = i;
  openItem_ = -1;
  subHighlight_ = 0;
  top_ = subTop_ = 0;
  highlight_ = nextUsableIn(m.Items, -1, 1);
  reveal();
}

int MenuBar::menuX(int i) const { return titleX(i) - barShift(); }

// The unshifted column of a title's first letter. Each title takes its width plus a blank on
// either side: "File", "Edit" and "Help" on a bar at column 0 start at 1, 7 and 13.
int MenuBar::titleX(int i) const {
  int x = bounds_.X + 1;
  for (int k = 0; k < i; ++k) x += LabelWidth(menus_[static_cast<std::size_t>(k)].Label) + 2;
  return x;
}

// barShift: when the open menu's title would end past the bar's right edge
// (more menus than a narrow terminal shows), the titles move left by whole
// titles until it shows, so that a menu reached with F10 and the arrows can
// be seen.
int MenuBar::barShift() const {
  if (openMenu_ < 0) return 0;
  // Counts the blank after the title too. On an 80-column bar, "Help" at 78 gives 78 + 4 + 1 - 80
  // = 3 columns over; dropping "File" shifts by 6, which is enough, and Help lands at 72.
  int over = titleX(openMenu_) + LabelWidth(menus_[static_cast<std::size_t>(openMenu_)].Label) + 1 - bounds_.Right();
  for (int k = 0; k < openMenu_ && over > 0; ++k) {
    int shift = titleX(k + 1) - titleX(0);
    if (shift >= over) return shift;
  }
  // Reached with over > 0 when even the first place leaves the title too wide; it then starts
  // there and is cut at the right.
  return over > 0 ? titleX(openMenu_) - titleX(0) : 0;
}

// rowsFor is how many of n items a menu box shows: all that fit between
// the bar and the bottom of the room, inside the frame, and at least one.
int MenuBar::rowsFor(int n) const {
  // Takes off the bar's row and the two frame rows: room 12 under a bar on row 0 leaves 12 - 1 - 2
  // = 9. The wide type keeps the sum from overflowing at extreme bounds, as room_ starts at the
  // largest int.
  long long space = static_cast<long long>(room_) - (static_cast<long long>(bounds_.Y) + 1) - 2;
  return static_cast<int>(std::min<long long>(n, std::max<long long>(1, space)));
}

// The last allowed top puts the last item on the last row: 30 items in 9 rows stop at 21. The
// inner max keeps the upper limit from falling below 0, which std::clamp does not allow.
static int clampTop(int top, int n, int rows) { return std::clamp(top, 0, std::max(0, n - rows)); }

// Needs both a menu and a submenu open, as it does not check the indexes. The reference lasts only
// until the menus are replaced or refilled.
const std::vector<MenuItem>& MenuBar::submenuItems() const {
  return menus_[static_cast<std::size_t>(openMenu_)].Items[static_cast<std::size_t>(openItem_)].Items;
}

// Clamps on every read because top_ can be out of range after a wheel step or a smaller room.
int MenuBar::DropdownTop() const {
  if (openMenu_ < 0) return 0;
  int n = static_cast<int>(menus_[static_cast<std::size_t>(openMenu_)].Items.size());
  return clampTop(top_, n, rowsFor(n));
}

int MenuBar::SubmenuTop() const {
  if (openMenu_ < 0 || openItem_ < 0) return 0;
  int n = static_cast<int>(submenuItems().size());
  return clampTop(subTop_, n, rowsFor(n));
}

// The dropdown opens under its title, moved left as far as it must to be
// whole on the screen.
Rect MenuBar::dropdownBounds() const {
  if (openMenu_ < 0) return {};
  const auto& items = menus_[static_cast<std::size_t>(openMenu_)].Items;
  int w = widest(items) + 4;
  // Starting one column left of the title puts the frame there. The outer max comes last, so a box
  // wider than the bar keeps its left edge on it and loses the right.
  int x = std::max(std::min(menuX(openMenu_) - 1, bounds_.Right() - w), bounds_.X);
  return {x, bounds_.Y + 1, w, rowsFor(static_cast<int>(items.size())) + 2};
}

// The submenu opens beside its item, moved up as far as it must to fit the room.
Rect MenuBar::submenuBounds() const {
  if (openMenu_ < 0 || openItem_ < 0) return {};
  Rect d = dropdownBounds();
  const auto& sub = submenuItems();
  int a = std::min(bounds_.W, widest(sub) + 4);
  // Goes to the right if two columns remain beyond it, else to the left. A dropdown 16 wide at 0
  // and a submenu 8 wide need 26, so on a 24-column bar x becomes -8, and the next line pulls it
  // to 0, over the dropdown.
  int x = d.X + d.W + a + 2 <= bounds_.X + bounds_.W ? d.X + d.W : d.X - a;
  x = std::max(bounds_.X, std::min(x, bounds_.X + bounds_.W - a));
  int h = rowsFor(static_cast<int>(sub.size())) + 2;
  // Puts the submenu's first item on the row of the item that opened it. In a room of 12, a box 11
  // high that would start at row 9 is moved up to row 1.
  int y = d.Y + openItem_ - DropdownTop();
  if (static_cast<long long>(y) + h > room_) y = std::max(d.Y, room_ - h);
  return {x, y, a, h};
}

// reveal scrolls each open box so that its highlight shows.
void MenuBar::reveal() {
  if (openMenu_ < 0) return;
  // Moves top no further than needed: with 9 rows and top 0, highlight 9 gives top 1.
  auto follow = [this](int& top, int highlight, int n) {
    int rows = rowsFor(n);
    if (highlight < top) top = highlight;
    if (highlight >= top + rows) top = highlight - rows + 1;
    top = clampTop(top, n, rows);
  };
  follow(top_, openItem_ >= 0 ? openItem_ : highlight_,
         static_cast<int>(menus_[static_cast<std::size_t>(openMenu_)].Items.size()));
  if (openItem_ >= 0) follow(subTop_, subHighlight_, static_cast<int>(submenuItems().size()));
}

// Callers must have checked that i is in range and has items.
void MenuBar::openSubmenu(int i) {
  const auto& items = menus_[static_cast<std::size_t>(openMenu_)].Items;
  highlight_ = i;
  openItem_ = i;
  subTop_ = 0;
  subHighlight_ = nextUsableIn(items[static_cast<std::size_t>(i)].Items, -1, 1);
  reveal();
}

void MenuBar::activate(int i) {
  if (openMenu_ < 0) return;
  const auto& items = menus_[static_cast<std::size_t>(openMenu_)].Items;
  // An item that passes enabled() and has no submenu must have an action, so the call below needs
  // no test of its own.
  if (i < 0 || i >= static_cast<int>(items.size()) || !items[static_cast<std::size_t>(i)].enabled()) return;
  const MenuItem& it = items[static_cast<std::size_t>(i)];
  if (!it.Items.empty()) {
    openSubmenu(i);
    return;
  }
  auto action = it.Action;  // the action may rebuild the menus
  // Closing first means a menu that the action opens stays open.
  Close();
  action();
}

void MenuBar::activateSubmenu(int i) {
  if (openMenu_ < 0 || openItem_ < 0) return;
  const auto& sub = menus_[static_cast<std::size_t>(openMenu_)].Items[static_cast<std::size_t>(openItem_)].Items;
  if (i < 0 || i >= static_cast<int>(sub.size()) || !sub[static_cast<std::size_t>(i)].enabled()) return;
  auto action = sub[static_cast<std::size_t>(i)].Action;
  Close();
  // An item with only nested items counts as enabled but has no action, so the test is needed
  // before the call.
  if (action) action();
}

// Any key while a menu is open brings the highlight back into view, even after the wheel scrolled
// it away. If the key closed the menu, reveal does nothing.
bool MenuBar::HandleKey(const term::KeyEvent& ev) {
  if (openMenu_ < 0) return handleClosedKey(ev);
  bool used = openItem_ >= 0 ? handleSubmenuKey(ev) : handleOpenKey(ev);
  reveal();
  return used;
}

// moveKey moves a highlight for Home, End, PgUp and PgDn (a page is the rows
// shown, without wrapping round); false for any other key.
static bool moveKey(const std::vector<MenuItem>& items, int& highlight, term::Key key, int rows) {
  int n = static_cast<int>(items.size());
  auto usable = [&](int i) { return items[static_cast<std::size_t>(i)].enabled(); };
  // Moves by usable items, not rows: 9 rows make 8 steps, so highlight 1 goes to 9 when all are
  // usable. Separators and disabled items are passed without being counted, and at either end the
  // highlight stays on the last usable item reached.
  auto page = [&](int step) {
    for (int k = 0; k < std::max(1, rows - 1); ++k) {
      int i = highlight + step;
      while (i >= 0 && i < n && !usable(i)) i += step;
      if (i < 0 || i >= n) break;
      highlight = i;
    }
  };
  switch (key) {
    case Key::Home: highlight = nextUsableIn(items, -1, 1); return true;
    case Key::End: highlight = nextUsableIn(items, n, -1); return true;
    case Key::PgUp: page(-1); return true;
    case Key::PgDn: page(1); return true;
    default: return false;
  }
}

bool MenuBar::handleClosedKey(const term::KeyEvent& ev) {
  if (ev.key == Key::F10) {
    OpenMenu(0);
    return true;
  }
  // Without Alt a letter is left to others while the bar is closed; once a menu is open its
  // letters need no modifier.
  if (ev.key == Key::Rune && ev.Has(term::ModAlt)) {
    for (std::size_t i = 0; i < menus_.size(); ++i) {
      if (MatchesHotKey(menus_[i].Label, ev.ch)) {
        OpenMenu(static_cast<int>(i));
        return true;
      }
    }
  }
  return false;
}

bool MenuBar::handleOpenKey(const term::KeyEvent& ev) {
  const auto& items = menus_[static_cast<std::size_t>(openMenu_)].Items;
  int n = static_cast<int>(menus_.size());
  switch (ev.key) {
    case Key::Enter:
      activate(highlight_);
      return true;
    case Key::Esc:
      Close();
      return true;
    case Key::Rune:
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].enabled() && MatchesHotKey(items[i].Label, ev.ch)) {
          activate(static_cast<int>(i));
          // The action may have replaced the menus, so items must not be touched again after
          // activate.
          break;
        }
      }
      // Characters are consumed even without a match, so typing does not pass through an open
      // menu.
      return true;
    case Key::Up:
      highlight_ = nextUsableIn(items, highlight_, -1);
      return true;
    case Key::Down:
      highlight_ = nextUsableIn(items, highlight_, 1);
      return true;
    case Key::Home:
    case Key::End:
    case Key::PgUp:
    case Key::PgDn:
      return moveKey(items, highlight_, ev.key, rowsFor(static_cast<int>(items.size())));
    case Key::Right:
      // A disabled item with a submenu does not open; Right then goes on to the next menu, as on a
      // plain item.
      if (highlight_ >= 0 && highlight_ < static_cast<int>(items.size()) &&
          !items[static_cast<std::size_t>(highlight_)].Items.empty() && items[static_cast<std::size_t>(highlight_)].enabled()) {
        openSubmenu(highlight_);
      } else {
        OpenMenu((openMenu_ + 1) % n);
      }
      return true;
    case Key::Left:
      // Adding n keeps the index positive, so Left on the first menu reaches the last.
      OpenMenu((openMenu_ - 1 + n) % n);
      return true;
    default:
      return false;
  }
}

bool MenuBar::handleSubmenuKey(const term::KeyEvent& ev) {
  const auto& sub = menus_[static_cast<std::size_t>(openMenu_)].Items[static_cast<std::size_t>(openItem_)].Items;
  switch (ev.key) {
    case Key::Enter:
    case Key::Right:
      activateSubmenu(subHighlight_);
      return true;
    case Key::Esc:
      Close();
      return true;
    case Key::Rune:
      for (std::size_t i = 0; i < sub.size(); ++i) {
        if (sub[i].enabled() && MatchesHotKey(sub[i].Label, ev.ch)) {
          activateSubmenu(static_cast<int>(i));
          break;
        }
      }
      return true;
    case Key::Up:
      subHighlight_ = nextUsableIn(sub, subHighlight_, -1);
      return true;
    case Key::Down:
      subHighlight_ = nextUsableIn(sub, subHighlight_, 1);
      return true;
    case Key::Home:
    case Key::End:
    case Key::PgUp:
    case Key::PgDn:
      return moveKey(sub, subHighlight_, ev.key, rowsFor(static_cast<int>(sub.size())));
    case Key::Left:
      // Only the submenu closes; highlight_ is still on its item, set there by openSubmenu.
      openItem_ = -1;
      subHighlight_ = 0;
      return true;
    default:
      return false;
  }
}

int MenuBar::titleAt(int x, int y) const {
  if (y != bounds_.Y || x < bounds_.X || x >= bounds_.Right()) return -1;
  for (int i = 0; i < static_cast<int>(menus_.size()); ++i) {
    int mx = menuX(i);
    // The blanks on both sides belong to the title, so neighbours leave no gap: "File" at 1 covers
    // columns 0 to 5 and "Edit" 6 to 11.
    if (x >= mx - 1 && x <= mx + LabelWidth(menus_[static_cast<std::size_t>(i)].Label)) return i;
  }
  return -1;
}

// Gives an index into the items, or -1 on the top or bottom frame row and on an unusable item. The
// side frame columns count as part of the row. With the list scrolled to 2, the second row shown
// is 1 + 2 = item 3.
int MenuBar::dropdownItemAt(int x, int y) const {
  if (openMenu_ < 0) return -1;
  Rect d = dropdownBounds();
  const auto& items = menus_[static_cast<std::size_t>(openMenu_)].Items;
  int k = y - d.Y - 1;
  if (!d.Contains(x, y) || k < 0 || k >= d.H - 2) return -1;
  k += DropdownTop();
  if (k >= static_cast<int>(items.size())) return -1;
  return items[static_cast<std::size_t>(k)].enabled() ? k : -1;
}

int MenuBar::submenuItemAt(int x, int y) const {
  if (openMenu_ < 0 || openItem_ < 0) return -1;
  Rect s = submenuBounds();
  const auto& sub = menus_[static_cast<std::size_t>(openMenu_)].Items[static_cast<std::size_t>(openItem_)].Items;
  int k = y - s.Y - 1;
  if (!s.Contains(x, y) || k < 0 || k >= s.H - 2) return -1;
  k += SubmenuTop();
  if (k >= static_cast<int>(sub.size())) return -1;
  return sub[static_cast<std::size_t>(k)].enabled() ? k : -1;
}

// point follows the pointer over the open menu: the usable item under it is
// highlighted and opens its submenu. True when the pointer is on the
// dropdown or the submenu.
bool MenuBar::point(int x, int y) {
  // The submenu is tested first because it is drawn over the dropdown and can cover part of it.
  if (openItem_ >= 0 && submenuBounds().Contains(x, y)) {
    if (int k = submenuItemAt(x, y); k >= 0) subHighlight_ = k;
    return true;
  }
  if (!dropdownBounds().Contains(x, y)) return false;
  int k = dropdownItemAt(x, y);
  // On the frame, a separator or a disabled item the highlight and any open submenu stay as they
  // were.
  if (k < 0) return true;
  if (!menus_[static_cast<std::size_t>(openMenu_)].Items[static_cast<std::size_t>(k)].Items.empty()) {
    // Opening the same submenu again would reset its highlight and scroll at each pointer motion.
    if (openItem_ != k) openSubmenu(k);
  } else {
    highlight_ = k;
    openItem_ = -1;
    subHighlight_ = 0;
  }
  return true;
}

// Press, drag, release: a press on a name opens its menu (or closes the
// open one), dragging highlights items and moves along the names, and the
// release runs the item it lands on; released anywhere else the menu stays
// open for a click. With the button up the pointer only highlights.
bool MenuBar::HandleMouse(const term::MouseEvent& ev) {
  const bool onBar = ev.y == bounds_.Y && ev.x >= bounds_.X && ev.x < bounds_.Right();
  const int title = titleAt(ev.x, ev.y);
  switch (press_.Next(ev)) {
    case Phase::Press:
      if (onBar) {
        if (Primary(ev) && title >= 0 && title != openMenu_) {
          OpenMenu(title);
        } else {
          Close();
        }
        return true;
      }
      // With nothing open, a press off the bar is not the bar's: its tracking is dropped and the
      // event refused.
      if (!Open()) {
        press_.Reset();
        return false;
      }
      // A press outside closes the menu and goes nowhere else.
      if (!Primary(ev) || !point(ev.x, ev.y)) Close();
      return true;
    case Phase::Drag:
      // The press closed the menu or opened none, so its remaining motion is swallowed.
      if (!Open()) return true;
      if (onBar) {
        // Being on the open title does nothing here, so small motions after a press do not toggle
        // the menu.
        if (title >= 0 && title != openMenu_) OpenMenu(title);
        return true;
      }
      point(ev.x, ev.y);
      return true;
    case Phase::Release:
      if (!Open() || onBar) return true;
      if (int k = submenuItemAt(ev.x, ev.y); k >= 0) {
        activateSubmenu(k);
      } else if (int i = dropdownItemAt(ev.x, ev.y); i >= 0 && !submenuBounds().Contains(ev.x, ev.y)) {
        // Releasing on an item with a submenu leaves it open for the next choice.
        if (menus_[static_cast<std::size_t>(openMenu_)].Items[static_cast<std::size_t>(i)].Items.empty()) activate(i);
      }
      return true;
    case Phase::Wheel:
      if (Open()) {
        // The wheel scrolls the box under the pointer; the highlight stays.
        int step = (ev.buttons & term::WheelUp) ? -1 : 1;
        if (openItem_ >= 0 && submenuBounds().Contains(ev.x, ev.y)) {
          // Counts from the clamped top, so wheel steps past the end do not pile up and one step
          // back shows at once.
          subTop_ = SubmenuTop() + step;  // kept in range where it is read
          return true;
        }
        if (dropdownBounds().Contains(ev.x, ev.y)) {
          top_ = DropdownTop() + step;
          return true;
        }
      }
      break;
    case Phase::Hover: break;
  }
  // Reached by hovering, and by the wheel when it is over no open box. The bar's own row is
  // consumed even while closed.
  if (onBar) return true;
  if (!Open()) return false;
  return point(ev.x, ev.y);
}

void MenuBar::drawLine(const Painter& p, const MenuItem& it, int row, int w, bool highlighted,
                       const theme::Theme& t) const {
  term::Style normal = t.Style("menu.item");
  if (it.Separator) {
    // The end pieces overwrite the side frame already drawn by drawBox, joining the line to it.
    p.SetCell(0, row, U'├', normal);
    p.HLine(1, row, w - 2, U'─', normal);
    p.SetCell(w - 1, row, U'┤', normal);
    return;
  }
  term::Style hot = t.Style("menu.shortcut");
  // Disabled comes before highlighted, so a highlight that fell back to an unusable item is not
  // drawn as selected.
  if (!it.enabled()) {
    normal = hot = t.Style("menu.disabled");
  } else if (highlighted) {
    normal = hot = t.Style("menu.selected");
  }
  p.HLine(1, row, w - 2, U' ', normal);
  DrawLabel(p, 2, row, it.Label, normal, hot);
  if (!it.Shortcut.empty()) {
    // Ends one blank short of the frame: with w = 16, "Alt-X" starts at 16 - 2 - 5 = 9 and the
    // frame is at 15.
    p.Text(w - 2 - unicode::DisplayWidth(it.Shortcut), row, it.Shortcut, normal);
  } else if (!it.Items.empty()) {
    p.SetCell(w - 3, row, U'▶', normal);
  }
}

bool MenuBar::Damage(std::vector<char>& rows) {
  bool same = drawnClosed_ && openMenu_ < 0 && drawnBounds_ == bounds_ && drawnRoom_ == room_ &&
              drawnLabels_.size() == menus_.size();
  for (std::size_t i = 0; same && i < menus_.size(); ++i) same = drawnLabels_[i] == menus_[i].Label;
  if (!same && bounds_.Y >= 0 && static_cast<std::size_t>(bounds_.Y) < rows.size())
    rows[static_cast<std::size_t>(bounds_.Y)] = 1;
  return true;
}

void MenuBar::Draw(Painter& parent, const theme::Theme& t) {
  drawnClosed_ = openMenu_ < 0;
  drawnBounds_ = bounds_;
  drawnRoom_ = room_;
  drawnLabels_.resize(menus_.size());
  for (std::size_t i = 0; i < menus_.size(); ++i) drawnLabels_[i] = menus_[i].Label;
  // A closed bar on a row this frame leaves alone costs nothing (the
  // labels are measured and decoded only to be painted).
  if (openMenu_ < 0 && !parent.Paints(bounds_.Y)) return;
  Painter bar = parent.Sub(bounds_);
  bar.Clear(t.Style("menu.bar"));
  for (int i = 0; i < static_cast<int>(menus_.size()); ++i) {
    bool open = i == openMenu_;
    term::Style st = t.Style(open ? "menu.selected" : "menu.item");
    term::Style hot = open ? st : t.Style("menu.shortcut");
    int x = menuX(i) - bounds_.X;
    bar.SetCell(x - 1, 0, U' ', st);
    int end = DrawLabel(bar, x, 0, menus_[static_cast<std::size_t>(i)].Label, st, hot);
    bar.SetCell(end, 0, U' ', st);
  }
  if (openMenu_ < 0) return;
  auto drawBox = [&](Rect r, const std::vector<MenuItem>& items, int top, int highlight, int openItem) {
    DrawShadow(parent.AtScreen(), r, t.Style("shadow"));
    Painter p = parent.Sub(r);
    term::Style frame = t.Style("menu.item");
    p.Clear(frame);
    DrawFrame(p, p.Size(), FrameKind::Single, frame);
    int rows = r.H - 2, n = static_cast<int>(items.size());
    for (int k = 0; k < rows && top + k < n; ++k)
      drawLine(p, items[static_cast<std::size_t>(top + k)], k + 1, r.W, top + k == highlight || top + k == openItem, t);
    // Arrows on the frame say that there is more above or below.
    if (top > 0) p.SetCell(r.W - 2, 0, U'▲', frame);
    if (top + rows < n) p.SetCell(r.W - 2, r.H - 1, U'▼', frame);
  };
  const auto& items = menus_[static_cast<std::size_t>(openMenu_)].Items;
  drawBox(dropdownBounds(), items, DropdownTop(), highlight_, openItem_);
  if (openItem_ >= 0) drawBox(submenuBounds(), submenuItems(), SubmenuTop(), subHighlight_, -1);
}

}  // namespace velto::ui
