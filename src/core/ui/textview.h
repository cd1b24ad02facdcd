// TextView: a Label over several rows. Its text is wrapped at the width
// less one column; when it needs more lines than there are rows it scrolls,
// with a scroll bar in that last column (a dialog's long message). Parts of
// the text may be drawn in styles of their own (a description's code).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/ui/dialog.h"

namespace velto::ui {

// StyledRange draws the bytes [Start, End) of a text in the theme's style
// Key instead of the view's own; where ranges overlap the later one wins.
struct StyledRange {
  std::size_t Start = 0, End = 0;
  std::string Key;
  bool operator==(const StyledRange&) const = default;
};

class TextView : public Label {
 public:
  explicit TextView(std::string text, std::vector<StyledRange> styles = {})
      : Label(std::move(text)), styles_(std::move(styles)) {}
  // TextWidth is the columns the text is wrapped at for a view w wide.
  static int TextWidth(int w) { return std::max(w - 1, 1); }
  std::vector<std::string> Lines() const;
  int Top() const { return top_; }
  bool Scrolls() const { return static_cast<int>(Lines().size()) > bounds_.H; }
  void ScrollBy(int rows);

  void Draw(Painter& p, const theme::Theme& t) override;
  // HandleKey scrolls with Up, Down, PgUp, PgDn, Home and End while there
  // is more text than fits, whatever has the focus; it uses no other key.
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;

 private:
  void drawLine(Painter& p, int row, std::size_t from, std::size_t to, const theme::Theme& t) const;
  int top_ = 0;
  std::vector<StyledRange> styles_;
};

inline std::shared_ptr<TextView> NewTextView(std::string text, std::vector<StyledRange> styles = {}) {
  return std::make_shared<TextView>(std::move(text), std::move(styles));
}

}  // namespace velto::ui
