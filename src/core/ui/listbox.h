// ListBox: a scrolling, single-selection list of lines with a scroll bar.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ui/painter.h"
#include "core/ui/pointer.h"
#include "core/ui/widget.h"

namespace velto::ui {

// ListSource gives a list its rows when it needs them, for lists too long or
// too changeable to copy whole: the list asks for the rows it draws.
class ListSource {
 public:
  virtual ~ListSource() = default;
  virtual int Count() const = 0;
  // Rows gives the rows [first, first + n), all of them below Count().
  virtual std::vector<std::string> Rows(int first, int n) const = 0;
};

class ListBox : public FocusBox {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ListBox(std::vector<std::string> items = {});

  void SetItems(std::vector<std::string> items);
  // SetItemsKeepingPlace replaces the items, keeping the selection and the
  // scroll position where they still fit.
  void SetItemsKeepingPlace(std::vector<std::string> items);
  // SetSource shows the rows of source from the top, instead of items.
  void SetSource(std::shared_ptr<const ListSource> source);
  // Changed tells the list that its source's rows changed: the selection
  // and the scroll position stay (clamped to the new count), for lists that
  // grow while someone reads them.
  void Changed();
  // Items are the rows given by SetItems (none when a source gives them).
  const std::vector<std::string>& Items() const { return items_; }
  int Count() const;
  // Rows gives the rows [first, first + n) that exist.
  std::vector<std::string> Rows(int first, int n) const;
  void Select(int i) { setSelected(i); }
  int Selected() const { return Count() == 0 ? -1 : selected_; }
  std::string SelectedItem() const;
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
  // Marks, when set, gives the characters (code-point indexes) of a line
  // that a filter matched, drawn in "list.match" (its colour only off the
  // selection, where the selection's own stays).
  std::function<std::vector<int>(int line, std::string_view text)> Marks;
  int WheelStep = 1;  // lines a turn of the wheel moves the selection
  // now is the clock for double clicks; tests replace it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  void setSelected(int i);
  void markLine(Painter& p, const theme::Theme& t, int row, const std::vector<int>& marks, std::string_view text,
                term::Style st, bool selected) const;
  void pressLine(int y);
  void pressBar(int y);
  int lastTop() const;
  std::vector<std::string> items_;
  std::shared_ptr<const ListSource> source_;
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
