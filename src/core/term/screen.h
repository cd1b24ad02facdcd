// The screen interface every backend offers: a grid of cells shown on the
// terminal, the cursor, and a queue of input events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/unicode.h"
#include "core/term/cell.h"
#include "core/term/color.h"
#include "core/term/event.h"

namespace velto::term {

// The largest screen the editor draws: a terminal that reports more gets
// this much, drawn in its top-left corner.
inline constexpr int MaxWidth = 4096;
inline constexpr int MaxHeight = 2048;

// The longest text sent to the host terminal's clipboard: the sequence
// that carries it (a third longer) still fits tmux's limit of 1 MiB, and a
// huge copy does not hold the screen up.
inline constexpr std::size_t MaxClipboardBytes = 512 << 10;

// DECSCUSR shapes.
enum class CursorShape : std::uint8_t {
  Default = 0, BlinkingBlock, SteadyBlock, BlinkingUnderline, SteadyUnderline, BlinkingBar, SteadyBar,
};

// CellGrid is the back buffer both backends draw into.
class CellGrid {
 public:
  void Resize(int w, int h);
  int Width() const { return w_; }
  int Height() const { return h_; }
  bool In(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }
  // Set writes ch at x, y. A wide character takes the next cell too (a
  // blank when there is none); writing over either half of a wide character
  // blanks the other half. Setting WideTail on a tail only restyles it.
  void Set(int x, int y, char32_t ch, Style st) {
    if (!In(x, y)) return;
    Cell& c = At(x, y);
    bool narrow = ch < 0x80 || (ch < unicode::WidthTableSize && unicode::CharWidth(ch) == 1);
    if (narrow && c.ch != WideTail && (x + 1 >= w_ || At(x + 1, y).ch != WideTail)) {
      c = Cell{ch, st};  // the common case: a narrow character over a narrow one
      dirty_[static_cast<std::size_t>(y)] = 1;
      return;
    }
    setSlow(x, y, ch, st);
  }
  // FillRect writes ch over a rectangle (clipped to the grid).
  void FillRect(int x, int y, int w, int h, char32_t ch, Style st);
  // Combine adds mark to the character at x, y (or to the wide character
  // whose tail is there). A variation selector 16 widens a narrow one.
  void Combine(int x, int y, char32_t mark);
  Cell Get(int x, int y) const { return In(x, y) ? cells_[static_cast<std::size_t>(y) * w_ + x] : Cell{}; }
  const Cell& At(int x, int y) const { return cells_[static_cast<std::size_t>(y) * w_ + x]; }
  // Cells written through At are not marked: whoever writes so marks the row.
  Cell& At(int x, int y) { return cells_[static_cast<std::size_t>(y) * w_ + x]; }
  void Fill(Cell c);

  // Dirty: a cell of row y was written since the row was last marked clean:
  // the frame encoder compares only those rows with the terminal's, so a
  // frame that paints a few rows costs what those rows cost. A new or
  // resized grid is dirty all over.
  bool Dirty(int y) const { return dirty_[static_cast<std::size_t>(y)] != 0; }
  void MarkDirty(int y) { dirty_[static_cast<std::size_t>(y)] = 1; }
  void MarkClean(int y) { dirty_[static_cast<std::size_t>(y)] = 0; }

 private:
  void setSlow(int x, int y, char32_t ch, Style st);
  void breakWide(int x, int y);
  int w_ = 0, h_ = 0;
  std::vector<Cell> cells_;
  std::vector<char> dirty_;
};

struct CursorState {
  bool visible = false;
  int x = 0, y = 0;
  CursorShape shape = CursorShape::Default;
  Color color;  // default: the terminal's own
  bool operator==(const CursorState&) const = default;
};

class Screen {
 public:
  virtual ~Screen() = default;

  virtual Status Init() = 0;
  // Fini restores the terminal exactly as it was; safe to call twice.
  virtual void Fini() = 0;
  virtual void EnableMouse() = 0;
  virtual void EnablePaste() = 0;

  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void SetContent(int x, int y, char32_t ch, Style style) = 0;
  // SetCombining adds a combining character to the cell at x, y.
  virtual void SetCombining(int x, int y, char32_t mark) = 0;
  // FillRect writes ch over a rectangle of cells.
  virtual void FillRect(int x, int y, int w, int h, char32_t ch, Style style) = 0;
  virtual Cell GetContent(int x, int y) const = 0;
  virtual void ShowCursor(int x, int y) = 0;
  virtual void HideCursor() = 0;
  virtual void SetCursorStyle(CursorShape shape, Color color) = 0;
  // Show sends the cells changed since the last frame; Sync repaints all.
  virtual void Show() = 0;
  virtual void Sync() = 0;
  // PollEvent blocks for the next event; nothing once the source has ended.
  virtual std::optional<Event> PollEvent() = 0;
  // PostEvent may be called from any thread.
  virtual void PostEvent(Event ev) = 0;
  // EventsPending: PollEvent would return at once with an event already
  // received (the loop then skips drawing frames nobody would see).
  virtual bool EventsPending() const { return false; }
  // InputWaiting: an event is pending or input has arrived that PollEvent
  // has not read yet; cheap enough to ask in the middle of background work.
  virtual bool InputWaiting() const { return EventsPending(); }
  // SetClipboard copies text to the host terminal's clipboard (OSC 52),
  // one that tmux and ssh pass on, when it is at most MaxClipboardBytes
  // long; it never asks the terminal for its clipboard.
  virtual void SetClipboard(const std::string& text) = 0;
};

// GridScreen keeps the back buffer and the cursor for a backend.
class GridScreen : public Screen {
 public:
  int Width() const override { return grid_.Width(); }
  int Height() const override { return grid_.Height(); }
  void SetContent(int x, int y, char32_t ch, Style style) override { grid_.Set(x, y, ch, style); }
  void SetCombining(int x, int y, char32_t mark) override { grid_.Combine(x, y, mark); }
  void FillRect(int x, int y, int w, int h, char32_t ch, Style style) override { grid_.FillRect(x, y, w, h, ch, style); }
  Cell GetContent(int x, int y) const override { return grid_.Get(x, y); }
  void ShowCursor(int x, int y) override {
    cursor_.visible = true;
    cursor_.x = x;
    cursor_.y = y;
  }
  void HideCursor() override { cursor_.visible = false; }
  void SetCursorStyle(CursorShape shape, Color color) override {
    cursor_.shape = shape;
    cursor_.color = color;
  }

 protected:
  CellGrid grid_;
  CursorState cursor_;
};

}  // namespace velto::term
