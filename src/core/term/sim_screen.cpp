#include "core/term/sim_screen.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::term {

void CellGrid::Resize(int w, int h) {
  w = std::clamp(w, 0, MaxWidth);
  h = std::clamp(h, 0, MaxHeight);
  std::vector<Cell> cells(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < std::min(h, h_); ++y)
    for (int x = 0; x < std::min(w, w_); ++x) cells[static_cast<std::size_t>(y) * w + x] = At(x, y);
  cells_.swap(cells);
  w_ = w;
  h_ = h;
  dirty_.assign(static_cast<std::size_t>(h), 1);
}

void CellGrid::Fill(Cell c) {
  std::fill(cells_.begin(), cells_.end(), c);
  std::fill(dirty_.begin(), dirty_.end(), 1);
}

void CellGrid::FillRect(int x, int y, int w, int h, char32_t ch, Style st) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, w_), y1 = std::min(y + h, h_);
  if (x0 >= x1 || y0 >= y1) return;
  bool narrow = ch < 0x80 || (ch != WideTail && unicode::CharWidth(ch) == 1);
  for (int r = y0; r < y1; ++r) {
    if (!narrow) {
      for (int c = x0; c < x1; ++c) Set(c, r, ch, st);
      continue;
    }
    // Only the wide characters cut by the rectangle's edges need mending.
    breakWide(x0, r);
    if (x1 - 1 > x0) breakWide(x1 - 1, r);
    Cell* row = &At(x0, r);
    std::fill(row, row + (x1 - x0), Cell{ch, st});
    dirty_[static_cast<std::size_t>(r)] = 1;
  }
}

// breakWide blanks the other half of a wide character that x, y is part of,
// before x, y is written.
void CellGrid::breakWide(int x, int y) {
  Cell& c = At(x, y);
  if (c.ch == WideTail) {
    if (x > 0) At(x - 1, y) = Cell{U' ', At(x - 1, y).style};
  } else if (x + 1 < w_ && At(x + 1, y).ch == WideTail) {
    At(x + 1, y) = Cell{U' ', At(x + 1, y).style};
  }
}

void CellGrid::setSlow(int x, int y, char32_t ch, Style st) {
  dirty_[static_cast<std::size_t>(y)] = 1;
  Cell& c = At(x, y);
  if (ch == WideTail) {
    // Restyling a tail (a shade over a wide character) keeps it a tail.
    if (c.ch == WideTail) {
      c.style = st;
    } else {
      Set(x, y, U' ', st);
    }
    return;
  }
  int w = unicode::ClusterWidth(ch, 0);
  if (w == 2 && c.ch == ch && x + 1 < w_ && At(x + 1, y).ch == WideTail) {
    // The same wide character again, in a new style: keep its mark.
    c.style = st;
    At(x + 1, y).style = st;
    return;
  }
  breakWide(x, y);
  // A combining or zero-width character alone shows as a blank; controls and
  // invalid code points are kept for the encoder to replace visibly.
  if (w == 0 && !unicode::IsControl(ch) && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF)) ch = U' ';
  if (w == 2 && x + 1 >= w_) {
    At(x, y) = Cell{U' ', st};  // no room for its right half
    return;
  }
  At(x, y) = Cell{ch, st};
  if (w == 2) {
    breakWide(x + 1, y);
    At(x + 1, y) = Cell{WideTail, st};
  }
}

void CellGrid::Combine(int x, int y, char32_t mark) {
  if (!In(x, y)) return;
  if (At(x, y).ch == WideTail && x > 0) --x;
  Cell& c = At(x, y);
  if (c.ch == WideTail || c.mark != 0) return;
  dirty_[static_cast<std::size_t>(y)] = 1;
  bool narrow = !(x + 1 < w_ && At(x + 1, y).ch == WideTail);
  if (narrow && unicode::ClusterWidth(c.ch, mark) == 2) {
    if (x + 1 >= w_) return;  // no room to widen: the selector is left out
    breakWide(x + 1, y);
    At(x + 1, y) = Cell{WideTail, c.style};
  }
  c.mark = mark;
}

SimScreen::SimScreen(int w, int h) { grid_.Resize(w, h); }

Status SimScreen::Init() {
  init_ = true;
  return {};
}

void SimScreen::Fini() { init_ = false; }

std::optional<Event> SimScreen::PollEvent() {
  std::unique_lock lock(mu_);
  if (blocking_) cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  Event ev = queue_.front();
  queue_.pop_front();
  return ev;
}

void SimScreen::PostEvent(Event ev) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(ev));
  }
  cv_.notify_all();
}

void SimScreen::SetSize(int w, int h) {
  grid_.Resize(w, h);
  PostEvent(ResizeEvent{w, h});
}

void SimScreen::InjectKey(Key k, char32_t ch, std::uint8_t mods) { PostEvent(KeyEvent{k, ch, mods}); }

void SimScreen::InjectText(std::u32string_view text) {
  for (char32_t c : text) {
    if (c == '\n') {
      InjectKey(Key::Enter);
    } else if (c == '\t') {
      InjectKey(Key::Tab);
    } else {
      InjectRune(c);
    }
  }
}

void SimScreen::InjectMouse(int x, int y, std::uint8_t buttons, std::uint8_t mods) {
  PostEvent(MouseEvent{x, y, buttons, mods});
}

void SimScreen::InjectPaste(std::u32string_view text) {
  PostEvent(PasteEvent{true, nullptr});
  PostEvent(PasteEnd(utf8::Encode(text)));
}

void SimScreen::InjectInput(std::string_view bytes) {
  std::vector<Event> evs;
  decoder_.Feed(bytes, evs);
  for (auto& e : evs) PostEvent(std::move(e));
}

void SimScreen::InputQuiet() {
  std::vector<Event> evs;
  decoder_.Flush(evs);
  for (auto& e : evs) PostEvent(std::move(e));
}

void SimScreen::SetBlocking(bool on) {
  std::lock_guard lock(mu_);
  blocking_ = on;
}

void SimScreen::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::size_t SimScreen::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

std::string SimScreen::Row(int y) const {
  std::string out;
  // As the terminal shows it: a wide character once, with its mark.
  for (int x = 0; x < grid_.Width(); ++x) {
    const Cell c = grid_.Get(x, y);
    if (c.ch == WideTail) continue;
    utf8::AppendRune(out, c.ch);
    if (c.mark) utf8::AppendRune(out, c.mark);
  }
  return out;
}

std::string SimScreen::Text() const {
  std::string out;
  for (int y = 0; y < grid_.Height(); ++y) out += Row(y) + "\n";
  return out;
}

}  // namespace velto::term
