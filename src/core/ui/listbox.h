// ListBox: a scrolling, single-selection list of lines with a scroll bar.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ui/painter.h"
#include "core/ui/pointer.h"
#include "core/ui/widget.h"

namespace velto::ui {

class ListBox : public FocusBox {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ListBox(std::vector<std::string> items = {});

  void SetItems(std::vector<std::string> items);
  // SetItemsKeepingPlace replaces the items but keeps the selection and the
  // scroll position (clamped to the new items), for lists that grow while
  // someone reads them.
  void SetItemsKeepingPlace(std::vector<std::string> items);
  const std::vector<std::string>& Items() const { return items_; }
  void Select(int i) { setSelected(i); }
  int Selected() const { return items_.empty() ? -1 : selected_; }
  std::string SelectedItem() const { return items_.empty() ? std::string() : items_[static_cast<std::size_t>(selected_)]; }
  int Top() const { return top_; }
  void Choose();

  void Draw(Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;

  std::function<void(int)> OnChoose;
  std::function<void(int)> OnSelect;
  // The theme keys the list is drawn in. LineStyle, when set, gives the key
  // of a line that is not selected (a project tree tells folders from files).
  struct Looks {
    std::string_view Normal = "list", Selected = "list.selected", Unfocused = "list.unfocused";
  } Styles;
  std::function<std::string_view(int)> LineStyle;
  int WheelStep = 1;  // lines a turn of the wheel moves the selection
  // now is the clock for double clicks; tests replace it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  void setSelected(int i);
  void pressLine(int y);
  void pressBar(int y);
  int lastTop() const;
  std::vector<std::string> items_;
  int selected_ = 0;
  int top_ = 0;
  // Drawing brings the selection into view, except after the scroll bar
  // moved the view and until the selection moves.
  bool follow_ = true;
  PressTracker press_;
  enum class Held { Nothing, Lines, Thumb } held_ = Held::Nothing;
  struct click {
    int line = -1;
    Clock::time_point when;
  } lastClick_;  // the last single click, for a double click on the same line
};

// NextStartingWith is the first of count items after from, going round to
// from itself last, whose text starts with ch (ignoring case); -1 if none.
int NextStartingWith(int count, int from, char32_t ch, const std::function<std::string_view(int)>& item);

inline std::shared_ptr<ListBox> NewListBox(std::vector<std::string> items) {
  return std::make_shared<ListBox>(std::move(items));
}

}  // namespace velto::ui
