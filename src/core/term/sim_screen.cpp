#include "core/term/sim_screen.h"

#include <algorithm>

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
}

void CellGrid::Fill(Cell c) { std::fill(cells_.begin(), cells_.end(), c); }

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
  for (int x = 0; x < grid_.Width(); ++x) utf8::AppendRune(out, grid_.Get(x, y).ch);
  return out;
}

std::string SimScreen::Text() const {
  std::string out;
  for (int y = 0; y < grid_.Height(); ++y) out += Row(y) + "\n";
  return out;
}

}  // namespace velto::term
