// Painter draws into the screen through an origin and a clipping rectangle,
// so a widget addresses its own cells and can never write outside them.
// Also the shared drawing primitives: frames, shadows, hot-key labels and
// scroll bars.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.h"
#include "core/term/screen.h"
#include "core/ui/widget.h"

namespace velto::ui {

class Painter {
 public:
  explicit Painter(term::Screen& screen);  // NewPainter: the whole screen
  Painter Sub(Rect r) const;               // r in screen cells
  // Clipped keeps the origin and narrows the clip to r (screen cells).
  Painter Clipped(Rect r) const { return Painter(screen_, originX_, originY_, clip_.Intersect(r), size_, rows_); }
  // AtScreen keeps the clip with the origin at the screen's corner, for
  // drawing in screen cells (shadows, windows).
  Painter AtScreen() const {
    return Painter(screen_, 0, 0, clip_, Rect{0, 0, screen_->Width(), screen_->Height()}, rows_);
  }
  // OnlyRows paints nothing outside the screen rows that rows marks (one
  // entry per screen row): a frame that repaints only what changed. The
  // vector must outlive the painters made from this one.
  Painter OnlyRows(const std::vector<char>* rows) const {
    return Painter(screen_, originX_, originY_, clip_, size_, rows);
  }
  // Paints: row y (painter coordinates) is painted at all. A widget that
  // can tell skips the work of the rows that are not.
  bool Paints(int y) const { return paints(SatAdd(y, originY_)); }
  // Partial: this frame paints only the rows asked for (OnlyRows).
  bool Partial() const { return rows_ != nullptr; }
  Rect Size() const { return size_; }
  Rect Clip() const { return clip_; }
  term::Screen& Screen() const { return *screen_; }

  // SetCell writes one character; a wide one takes the next cell too.
  void SetCell(int x, int y, char32_t ch, term::Style st) const;
  // Combine adds a combining character to the character at x, y.
  void Combine(int x, int y, char32_t mark) const;
  term::Cell CellAt(int x, int y) const;
  // Text draws text from x in display columns and returns the column after it.
  int Text(int x, int y, std::string_view text, term::Style st) const;
  int Text(int x, int y, std::u32string_view text, term::Style st) const;
  // TextLimited draws text in at most width columns, cut with "…".
  int TextLimited(int x, int y, int width, std::string_view text, term::Style st) const;
  void Fill(Rect r, char32_t ch, term::Style st) const;
  void Clear(term::Style st) const { Fill(size_, U' ', st); }
  void HLine(int x, int y, int width, char32_t ch, term::Style st) const;
  void VLine(int x, int y, int height, char32_t ch, term::Style st) const;
  void Shade(Rect r, term::Style st) const;
  // Restyle gives the cell at x, y a new style and keeps what it shows.
  void Restyle(int x, int y, term::Style st) const;
  void ShowCursor(int x, int y) const;

 private:
  int put(int x, int y, char32_t c, unicode::Cluster& cl, term::Style st) const;
  void restyle(int x, int y, term::Style st) const;
  Painter(term::Screen* s, int ox, int oy, Rect clip, Rect size, const std::vector<char>* rows)
      : screen_(s), originX_(ox), originY_(oy), clip_(clip), size_(size), rows_(rows) {}
  // paints: screen row sy may be painted.
  bool paints(int sy) const {
    return !rows_ || (sy >= 0 && static_cast<std::size_t>(sy) < rows_->size() && (*rows_)[static_cast<std::size_t>(sy)]);
  }
  term::Screen* screen_;
  int originX_ = 0, originY_ = 0;
  Rect clip_, size_;
  const std::vector<char>* rows_ = nullptr;  // null: every row
};

enum class FrameKind { Single = 0, Double = 1 };

void DrawFrame(const Painter& p, Rect r, FrameKind kind, term::Style st);
void DrawShadow(const Painter& p, Rect r, term::Style st);

struct HotKey {
  std::u32string text;  // the label without tildes
  char32_t key = 0;     // the hot letter in lower case, 0 when none
  int index = -1;       // its index in text
};
HotKey SplitHotKey(std::string_view label);
std::string PlainLabel(std::string_view label);
int LabelWidth(std::string_view label);
int DrawLabel(const Painter& p, int x, int y, std::string_view label, term::Style normal, term::Style hot);
bool MatchesHotKey(std::string_view label, char32_t ch);

int thumbOffset(int length, int position, int span, int total);
void DrawVScrollBar(const Painter& p, int x, int y, int height, int position, int span, int total,
                    term::Style track, term::Style thumb);
void DrawHScrollBar(const Painter& p, int x, int y, int width, int position, int span, int total,
                    term::Style track, term::Style thumb);

}  // namespace velto::ui
