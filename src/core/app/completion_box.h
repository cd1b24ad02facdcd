// CompletionBox is the pop-up list of completion candidates that floats under
// (or above) the cursor, above every window and dialog. It shows the
// candidates whose label begins with the word typed so far; typing narrows
// it, arrows and pages move the selection, Tab or Enter accepts, Escape or a
// click elsewhere closes it.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/lsp/types.h"
#include "core/ui/widget.h"

namespace velto::app {

class CompletionBox : public ui::Box {
 public:
  static constexpr int MaxShown = 8;
  static constexpr int MinWidth = 24;
  static constexpr int MaxWidth = 60;

  // Show opens the box on items filtered by prefix, placed against the
  // cursor's screen cell inside screen; with no match it stays closed.
  void Show(std::vector<lsp::CompletionItem> items, std::string prefix, int cursorX, int cursorY, ui::Rect screen);
  // SetPrefix narrows (or widens) an open box to a new word; with no match
  // left it closes.
  void SetPrefix(std::string prefix);
  void Accept();
  void Hide();
  bool Visible() const { return visible_; }
  int Count() const { return static_cast<int>(matches_.size()); }
  // Selected is the highlighted item, or nothing.
  const lsp::CompletionItem* Selected() const;
  int SelectedIndex() const { return selected_; }
  int Top() const { return top_; }
  const std::string& Prefix() const { return prefix_; }

  void Draw(ui::Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;

  std::function<void(const lsp::CompletionItem&)> OnAccept;

  // EntryText is the label, then two blanks and the kind's name when it has a kind.
  static std::string EntryText(const lsp::CompletionItem& item);
  int WidestEntry() const;

 private:
  // filterBy keeps the candidates that start with prefix, the first
  // selected; with none left the box is hidden and the answer is false.
  bool filterBy(std::string prefix);
  void placeUnder(int cursorX, int cursorY, ui::Rect screen);
  void move(int step);
  int shown() const { return std::min(Count(), MaxShown); }
  // rows is how many entries the box has room for as placed: the selection
  // never leaves them, so what Enter accepts is always drawn.
  int rows() const { return std::clamp(Bounds().H - 2, 0, shown()); }

  std::vector<lsp::CompletionItem> items_;
  std::vector<std::u32string> folded_;  // each label lower-cased, made once per answer
  std::vector<int> matches_;
  int selected_ = 0;
  int top_ = 0;
  std::string prefix_;
  bool visible_ = false;
  // Where Show placed the box, to place it again when the list changes size.
  int cursorX_ = 0, cursorY_ = 0;
  ui::Rect area_;
};

}  // namespace velto::app
