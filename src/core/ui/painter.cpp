#include "core/ui/painter.h"

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::ui {

// The screen is held by pointer and must outlive the painter. Its size is read once here, so a
// painter made before a resize keeps the old clip.
Painter::Painter(term::Screen& screen)
    : screen_(&screen),
      clip_{0, 0, screen.Width(), screen.Height()},
      size_{0, 0, screen.Width(), screen.Height()} {}

Painter Painter::Sub(Rect r) const {
  return Painter(screen_, r.X, r.Y, clip_.Intersect(r), Rect{0, 0, r.W, r.H}, rows_);
}

void Painter::SetCell(int x, int y, char32_t ch, term::Style st) const {
  int sx = SatAdd(x, originX_), sy = SatAdd(y, originY_);
  if (!clip_.Contains(sx, sy) || !paints(sy)) return;
  // A wide character whose right half would fall outside the clip shows as a blank.
  if (ch >= 0x80 && ch != term::WideTail && !clip_.Contains(SatAdd(sx, 1), sy) && unicode::CharWidth(ch) == 2) ch = U' ';
  screen_->SetContent(sx, sy, ch, st);
}

void Painter::Combine(int x, int y, char32_t mark) const {
  int sx = SatAdd(x, originX_), sy = SatAdd(y, originY_);
  if (clip_.Contains(sx, sy) && paints(sy)) screen_->SetCombining(sx, sy, mark);
}

term::Cell Painter::CellAt(int x, int y) const {
  int sx = SatAdd(x, originX_), sy = SatAdd(y, originY_);
  if (!clip_.Contains(sx, sy)) return term::Cell{};
  return screen_->GetContent(sx, sy);
}

// Returns the column after c. Add gives the columns c contributes, and base is the width of the
// character so far, which is how a mark finds its way back. For "e" at column 0 followed by
// U+0301, x is 1, base 1 and w 0, so the mark goes to column 0 and x stays 1. VS16 can add a
// column but is no character of its own, so it never takes the SetCell path.
int Painter::put(int x, int y, char32_t c, unicode::Cluster& cl, term::Style st) const {
  int base = cl.Width;
  int w = cl.Add(c);
  if (w > 0 && c != unicode::VS16) {
    SetCell(x, y, c, st);
    return SatAdd(x, w);
  }
  // A combining character joins the one before it; a VS16 widens a narrow
  // one when its right half stays inside the clip, and is left out otherwise.
  if (base == 0) return x;
  if (w == 1 && !clip_.Contains(SatAdd(x, originX_), SatAdd(y, originY_))) {
    // Add has already counted the extra column. Undoing that keeps x - base pointing at the right
    // cell for a later mark.
    cl.Width = base;
    return x;
  }
  Combine(SatSub(x, base), y, c);
  return SatAdd(x, w);
}

int Painter::Text(int x, int y, std::string_view text, term::Style st) const {
  std::size_t i = 0;
  unicode::Cluster cl;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      SetCell(x, y, c, st);
      x = SatAdd(x, 1);
      // ASCII skips the decoder and Add, so the width is set by hand. Without it a mark after a
      // plain letter would see a stale base, or 0 and be dropped.
      cl.Width = 1;
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    x = put(x, y, d.rune, cl, st);
    i += static_cast<std::size_t>(d.size);
  }
  return x;
}

int Painter::Text(int x, int y, std::u32string_view text, term::Style st) const {
  unicode::Cluster cl;
  for (char32_t c : text) x = put(x, y, c, cl, st);
  return x;
}

int Painter::TextLimited(int x, int y, int width, std::string_view text, term::Style st) const {
  if (width <= 0) return x;
  if (unicode::DisplayWidth(text) <= width) return Text(x, y, text, st);
  return Text(x, y, unicode::Fit(utf8::Decode(text), width), st);
}

void Painter::Fill(Rect r, char32_t ch, term::Style st) const {
  // Only the part inside the clip costs anything.
  Rect vis = r.Move(originX_, originY_).Intersect(clip_);
  if (!rows_) {
    screen_->FillRect(vis.X, vis.Y, vis.W, vis.H, ch, st);
    return;
  }
  for (int y = vis.Y; y < vis.Bottom(); ++y)
    if (paints(y)) screen_->FillRect(vis.X, y, vis.W, 1, ch, st);
}

// Lines cost only what the clip lets through, however long they are.
void Painter::HLine(int x, int y, int width, char32_t ch, term::Style st) const { Fill(Rect{x, y, width, 1}, ch, st); }

void Painter::VLine(int x, int y, int height, char32_t ch, term::Style st) const { Fill(Rect{x, y, 1, height}, ch, st); }

void Painter::Shade(Rect r, term::Style st) const {
  Rect vis = r.Move(originX_, originY_).Intersect(clip_);
  for (int y = vis.Y; y < vis.Bottom(); ++y) {
    if (!paints(y)) continue;
    for (int x = vis.X; x < vis.Right(); ++x) restyle(x, y, st);
  }
}

void Painter::Restyle(int x, int y, term::Style st) const {
  int sx = SatAdd(x, originX_), sy = SatAdd(y, originY_);
  if (clip_.Contains(sx, sy) && paints(sy)) restyle(sx, sy, st);
}

// restyle keeps a cell's character and mark (and a wide character's two
// halves) and changes its style; x, y in screen cells.
void Painter::restyle(int x, int y, term::Style st) const {
  term::Cell c = screen_->GetContent(x, y);
  screen_->SetContent(x, y, c.ch, st);
  // SetContent carries no mark, so the one read beforehand is put back after it.
  if (c.mark && c.ch != term::WideTail) screen_->SetCombining(x, y, c.mark);
}

void Painter::ShowCursor(int x, int y) const {
  int sx = SatAdd(x, originX_), sy = SatAdd(y, originY_);
  if (clip_.Contains(sx, sy)) {
    screen_->ShowCursor(sx, sy);
  } else {
    // Hidden rather than left alone, or the cursor would stay at its previous place.
    screen_->HideCursor();
  }
}

void DrawFrame(const Painter& p, Rect r, FrameKind kind, term::Style st) {
  if (r.W < 2 || r.H < 2) return;
  static constexpr char32_t chars[2][6] = {{U'┌', U'─', U'┐', U'│', U'└', U'┘'},
                                           {U'╔', U'═', U'╗', U'║', U'╚', U'╝'}};
  // The enumerator's value picks the row, so FrameKind and this table must keep the same order.
  const char32_t* c = chars[static_cast<int>(kind)];
  // Right() and Bottom() lie one past the rectangle, so the last column and row are one less. A 2
  // by 2 frame has edges of length 0 and is corners only.
  const int x1 = SatAdd(r.X, 1), y1 = SatAdd(r.Y, 1), right = SatSub(r.Right(), 1), bottom = SatSub(r.Bottom(), 1);
  p.HLine(x1, r.Y, r.W - 2, c[1], st);
  p.HLine(x1, bottom, r.W - 2, c[1], st);
  p.VLine(r.X, y1, r.H - 2, c[3], st);
  p.VLine(right, y1, r.H - 2, c[3], st);
  p.SetCell(r.X, r.Y, c[0], st);
  p.SetCell(right, r.Y, c[2], st);
  p.SetCell(r.X, bottom, c[4], st);
  p.SetCell(right, bottom, c[5], st);
}

// Two strips that do not overlap. For a 10 by 5 box at 0, 0 they are columns 10-11 of rows 1-5,
// and columns 2-9 of row 5.
void DrawShadow(const Painter& p, Rect r, term::Style st) {
  p.Shade(Rect{r.Right(), SatAdd(r.Y, 1), 2, r.H}, st);
  p.Shade(Rect{SatAdd(r.X, 2), r.Bottom(), SatSub(r.W, 2), 1}, st);
}

HotKey SplitHotKey(std::string_view label) {
  HotKey h;
  std::u32string in = utf8::Decode(label);
  bool found = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != U'~') {
      h.text.push_back(in[i]);
      continue;
    }
    if (!found && i + 1 < in.size()) {
      found = true;
      h.key = unicode::ToLower(in[i + 1]);
      // The marked letter is appended on the next pass, so the current length is its index: 1 for
      // "E~x~it".
      h.index = static_cast<int>(h.text.size());
    }
  }
  return h;
}

std::string PlainLabel(std::string_view label) { return utf8::Encode(SplitHotKey(label).text); }

int LabelWidth(std::string_view label) { return unicode::DisplayWidth(SplitHotKey(label).text); }

int DrawLabel(const Painter& p, int x, int y, std::string_view label, term::Style normal, term::Style hot) {
  HotKey h = SplitHotKey(label);
  std::u32string_view t = h.text;
  if (h.index < 0) return p.Text(x, y, t, normal);
  auto at = static_cast<std::size_t>(h.index);
  x = p.Text(x, y, t.substr(0, at), normal);
  x = p.Text(x, y, t.substr(at, 1), hot);
  return p.Text(x, y, t.substr(at + 1), normal);
}

bool MatchesHotKey(std::string_view label, char32_t ch) {
  HotKey h = SplitHotKey(label);
  // The test for 0 keeps a label without a hot key from matching a ch of 0.
  return h.key != 0 && h.key == unicode::ToLower(ch);
}

// Gives the thumb's offset within the track, 0 to t - 1, not counting the first arrow; callers add
// 1. With length 6, position 45, span 10 and total 100, t is 4 and 45 * 3 / 90 gives 1. The early
// return also keeps the divisor above zero, and the product is taken in long long so it cannot
// overflow.
int thumbOffset(int length, int position, int span, int total) {
  int t = length - 2;
  if (total <= span || t < 2) return 0;
  int off = static_cast<int>(static_cast<long long>(position) * (t - 1) / (total - span));
  return std::clamp(off, 0, t - 1);
}

namespace {

void scrollBar(const Painter& p, int x, int y, int len, bool vertical, int position, int span, int total,
               term::Style track, term::Style thumb) {
  if (len < 2) return;
  // A partial frame that leaves the bar's rows alone costs nothing here.
  if (!vertical && !p.Paints(y)) return;
  auto at = [&](int i, char32_t ch, term::Style st) {
    if (vertical) {
      if (p.Paints(y + i)) p.SetCell(x, y + i, ch, st);
    } else {
      p.SetCell(x + i, y, ch, st);
    }
  };
  at(0, vertical ? U'▲' : U'◄', thumb);
  at(len - 1, vertical ? U'▼' : U'►', thumb);
  if (len == 2) return;
  for (int i = 1; i < len - 1; ++i) at(i, U'░', track);
  at(thumbOffset(len, position, span, total) + 1, U'▓', thumb);
}

}  // namespace

void DrawVScrollBar(const Painter& p, int x, int y, int height, int position, int span, int total,
                    term::Style track, term::Style thumb) {
  scrollBar(p, x, y, height, true, position, span, total, track, thumb);
}

void DrawHScrollBar(const Painter& p, int x, int y, int width, int position, int span, int total,
                    term::Style track, term::Style thumb) {
  scrollBar(p, x, y, width, false, position, span, total, track, thumb);
}

}  // namespace velto::ui
