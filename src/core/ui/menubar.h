// MenuBar: the top row of named menus with hot letters, their dropdowns
// and one level of submenus, driven by keys and the mouse.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/ui/painter.h"
#include "core/ui/pointer.h"
#include "core/ui/widget.h"

namespace velto::ui {

struct MenuItem {
  std::string Label;
  std::string Shortcut;
  std::function<void()> Action;
  std::function<bool()> Enabled;  // evaluated whenever the item is drawn, navigated or chosen
  bool Separator = false;
  std::vector<MenuItem> Items;  // a submenu

  bool enabled() const;
  int width() const;
  static MenuItem Sep() {
    MenuItem m;
    m.Separator = true;
    return m;
  }
};

struct Menu {
  std::string Label;
  std::vector<MenuItem> Items;
  std::function<void(Menu&)> OnOpen;  // run on every opening, before it shows
};

class MenuBar : public Box {
 public:
  explicit MenuBar(std::vector<Menu> menus = {}) : menus_(std::move(menus)) {}

  void SetMenus(std::vector<Menu> menus);
  const std::vector<Menu>& Menus() const { return menus_; }
  bool Open() const { return openMenu_ >= 0; }
  void Close();
  void OpenMenu(int i);
  int OpenIndex() const { return openMenu_; }
  int Highlight() const { return highlight_; }
  int OpenItem() const { return openItem_; }
  int SubHighlight() const { return subHighlight_; }
  int menuX(int i) const;
  Rect dropdownBounds() const;
  Rect submenuBounds() const;
  // SetRoom says how far down the menus may reach: the first row they may
  // not use. A menu longer than the room scrolls to keep its highlight shown.
  void SetRoom(int bottom) { room_ = bottom; }
  // The first item shown by the dropdown and by the submenu.
  int DropdownTop() const;
  int SubmenuTop() const;

  void Draw(Painter& p, const theme::Theme& t) override;
  // Damage: the closed bar's row when its menus, place or room changed
  // since it was drawn (an open menu is drawn in whole frames).
  bool Damage(std::vector<char>& rows) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;

 private:
  bool handleClosedKey(const term::KeyEvent& ev);
  bool handleOpenKey(const term::KeyEvent& ev);
  bool handleSubmenuKey(const term::KeyEvent& ev);
  void activate(int i);
  void activateSubmenu(int i);
  void openSubmenu(int i);
  int titleAt(int x, int y) const;
  int dropdownItemAt(int x, int y) const;
  int submenuItemAt(int x, int y) const;
  bool point(int x, int y);
  int titleX(int i) const;
  int barShift() const;
  int rowsFor(int n) const;
  const std::vector<MenuItem>& submenuItems() const;
  void reveal();
  void drawLine(const Painter& p, const MenuItem& item, int row, int w, bool highlighted, const theme::Theme& t) const;

  std::vector<Menu> menus_;
  int openMenu_ = -1;
  int highlight_ = 0;
  int openItem_ = -1;
  int subHighlight_ = 0;
  int top_ = 0;     // the dropdown's first item shown
  int subTop_ = 0;  // the submenu's
  int room_ = std::numeric_limits<int>::max();
  // The closed bar as last drawn: its labels, bounds and room.
  std::vector<std::string> drawnLabels_;
  Rect drawnBounds_;
  int drawnRoom_ = -1;
  bool drawnClosed_ = false;
  PressTracker press_;
};

int nextUsableIn(const std::vector<MenuItem>& items, int from, int step);

}  // namespace velto::ui
