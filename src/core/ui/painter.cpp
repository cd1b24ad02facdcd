#include "core/ui/painter.h"

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::ui {

Painter::Painter(term::Screen& screen)
    : screen_(&screen),
      clip_{0, 0, screen.Width(), screen.Height()},
      size_{0, 0, screen.Width(), screen.Height()} {}

Painter Painter::Sub(Rect r) const { return Painter(screen_, r.X, r.Y, clip_.Intersect(r), Rect{0, 0, r.W, r.H}); }

void Painter::SetCell(int x, int y, char32_t ch, term::Style st) const {
  int sx = SatAdd(x, originX_), sy = SatAdd(y, originY_);
  if (clip_.Contains(sx, sy)) screen_->SetContent(sx, sy, ch, st);
}

term::Cell Painter::CellAt(int x, int y) const {
  int sx = SatAdd(x, originX_), sy = SatAdd(y, originY_);
  if (!clip_.Contains(sx, sy)) return term::Cell{};
  return screen_->GetContent(sx, sy);
}

int Painter::Text(int x, int y, std::string_view text, term::Style st) const {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      SetCell(x, y, c, st);
      x = SatAdd(x, 1);
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    SetCell(x, y, d.rune, st);
    x = SatAdd(x, 1);
    i += static_cast<std::size_t>(d.size);
  }
  return x;
}

int Painter::Text(int x, int y, std::u32string_view text, term::Style st) const {
  for (char32_t c : text) {
    SetCell(x, y, c, st);
    x = SatAdd(x, 1);
  }
  return x;
}

int Painter::TextLimited(int x, int y, int width, std::string_view text, term::Style st) const {
  if (width <= 0) return x;
  std::u32string t = utf8::Decode(text);
  if (static_cast<int>(t.size()) > width) {
    x = Text(x, y, std::u32string_view(t).substr(0, static_cast<std::size_t>(width - 1)), st);
    SetCell(x, y, U'\u2026', st);
    return SatAdd(x, 1);
  }
  return Text(x, y, t, st);
}

void Painter::Fill(Rect r, char32_t ch, term::Style st) const {
  // Only the part inside the clip costs anything.
  Rect vis = r.Move(originX_, originY_).Intersect(clip_);
  for (int y = vis.Y; y < vis.Bottom(); ++y)
    for (int x = vis.X; x < vis.Right(); ++x) screen_->SetContent(x, y, ch, st);
}

// Lines cost only what the clip lets through, however long they are.
void Painter::HLine(int x, int y, int width, char32_t ch, term::Style st) const { Fill(Rect{x, y, width, 1}, ch, st); }

void Painter::VLine(int x, int y, int height, char32_t ch, term::Style st) const { Fill(Rect{x, y, 1, height}, ch, st); }

void Painter::Shade(Rect r, term::Style st) const {
  Rect vis = r.Move(originX_, originY_).Intersect(clip_);
  for (int y = vis.Y; y < vis.Bottom(); ++y)
    for (int x = vis.X; x < vis.Right(); ++x) screen_->SetContent(x, y, screen_->GetContent(x, y).ch, st);
}

void Painter::ShowCursor(int x, int y) const {
  int sx = SatAdd(x, originX_), sy = SatAdd(y, originY_);
  if (clip_.Contains(sx, sy)) {
    screen_->ShowCursor(sx, sy);
  } else {
    screen_->HideCursor();
  }
}

void DrawFrame(const Painter& p, Rect r, FrameKind kind, term::Style st) {
  if (r.W < 2 || r.H < 2) return;
  static constexpr char32_t chars[2][6] = {{U'┌', U'─', U'┐', U'│', U'└', U'┘'},
                                           {U'╔', U'═', U'╗', U'║', U'╚', U'╝'}};
  const char32_t* c = chars[static_cast<int>(kind)];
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
      h.index = static_cast<int>(h.text.size());
    }
  }
  return h;
}

std::string PlainLabel(std::string_view label) { return utf8::Encode(SplitHotKey(label).text); }

int LabelWidth(std::string_view label) { return static_cast<int>(SplitHotKey(label).text.size()); }

int DrawLabel(const Painter& p, int x, int y, std::string_view label, term::Style normal, term::Style hot) {
  HotKey h = SplitHotKey(label);
  for (std::size_t i = 0; i < h.text.size(); ++i)
    p.SetCell(SatAdd(x, static_cast<int>(i)), y, h.text[i], static_cast<int>(i) == h.index ? hot : normal);
  return SatAdd(x, static_cast<int>(h.text.size()));
}

bool MatchesHotKey(std::string_view label, char32_t ch) {
  HotKey h = SplitHotKey(label);
  return h.key != 0 && h.key == unicode::ToLower(ch);
}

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
  auto at = [&](int i, char32_t ch, term::Style st) {
    if (vertical) {
      p.SetCell(x, y + i, ch, st);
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
