#include "core/app/completion_box.h"

#include <algorithm>
#include <optional>

#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/theme/theme.h"
#include "core/ui/painter.h"

namespace velto::app {

namespace {

std::u32string lowered(std::string_view s) {
  std::u32string out = utf8::Decode(s);
  for (auto& c : out) c = unicode::ToLower(c);
  return out;
}

}  // namespace

std::string CompletionBox::EntryText(const lsp::CompletionItem& item) {
  if (static_cast<int>(item.Kind) == 0) return item.Label;
  return item.Label + "  " + std::string(lsp::String(item.Kind));
}

// Measures the matches only, so the box can shrink as the prefix grows.
int CompletionBox::WidestEntry() const {
  int w = 0;
  for (int i : matches_)
    w = std::max(w, unicode::DisplayWidth(EntryText(items_[static_cast<std::size_t>(i)])));
  return w;
}

// Every filter looks at all the candidates of the last answer, so that
// deleting back widens the list again.
bool CompletionBox::filterBy(std::string prefix) {
  prefix_ = std::move(prefix);
  selected_ = top_ = 0;
  matches_.clear();
  std::u32string p = lowered(prefix_);
  for (std::size_t i = 0; i < folded_.size(); ++i) {
    if (folded_[i].starts_with(p)) matches_.push_back(static_cast<int>(i));
  }
  if (matches_.empty()) Hide();
  return !matches_.empty();
}

void CompletionBox::Show(std::vector<lsp::CompletionItem> items, std::string prefix, int cursorX, int cursorY,
                         ui::Rect screen) {
  items_ = std::move(items);
  folded_.clear();
  folded_.reserve(items_.size());
  for (const auto& it : items_) folded_.push_back(lowered(it.Label));
  if (!filterBy(std::move(prefix))) return;
  visible_ = true;
  cursorX_ = cursorX;
  cursorY_ = cursorY;
  area_ = screen;
  placeUnder(cursorX, cursorY, screen);
}

void CompletionBox::placeUnder(int cursorX, int cursorY, ui::Rect screen) {
  // The 4 covers the two frame columns and two spare ones.
  int w = std::clamp(WidestEntry() + 4, MinWidth, MaxWidth);
  // The left edge is applied last and wins on a narrow screen. With the cursor at 75, a width of
  // 24 and 80 columns, x becomes 56.
  int x = std::max(std::min(screen.Right() - w, cursorX - 1), screen.X);
  int h = std::min(shown() + 2, screen.H);
  // Below the cursor when it fits, else with its bottom frame just above it.
  int y = screen.Bottom() < cursorY + shown() + 3 ? cursorY - shown() - 2 : cursorY + 1;
  y = std::min(y, screen.Bottom() - h);
  // The top edge wins over the bottom one. On a screen of 5 rows with the cursor on row 1, eight
  // entries give y = -9, which ends as 0 with a height of 5.
  y = std::max(y, screen.Y);
  SetBounds({x, y, w, h});
}

void CompletionBox::SetPrefix(std::string prefix) {
  if (!visible_ || !filterBy(std::move(prefix))) return;
  // Widened or narrowed: as tall and as wide as the list it now shows.
  placeUnder(cursorX_, cursorY_, area_);
}

// Drops the candidates too, so only Show can open the box again, and a pointer obtained from
// Selected is no longer valid.
void CompletionBox::Hide() {
  visible_ = false;
  items_.clear();
  folded_.clear();
  matches_.clear();
  prefix_.clear();
}

// Null when the box has no room for entries, as on a screen two rows high; Accept then only closes
// it.
const lsp::CompletionItem* CompletionBox::Selected() const {
  if (!visible_ || selected_ < 0 || selected_ >= Count() || selected_ >= top_ + rows()) return nullptr;
  return &items_[static_cast<std::size_t>(matches_[static_cast<std::size_t>(selected_)])];
}

void CompletionBox::Accept() {
  std::optional<lsp::CompletionItem> item;
  // Copied because Hide clears items_. Hiding before the callback lets OnAccept edit the text or
  // open the box anew.
  if (const auto* s = Selected()) item = *s;
  Hide();
  if (item && OnAccept) OnAccept(*item);
}

void CompletionBox::move(int step) {
  if (matches_.empty()) return;
  selected_ = std::clamp(selected_ + step, 0, Count() - 1);
  top_ = std::min(top_, selected_);
  // From entry 0 with eight rows, a page down selects 8 and scrolls top_ to 1, just enough to show
  // it.
  if (selected_ >= top_ + rows()) top_ = std::max(0, selected_ - rows() + 1);
}

void CompletionBox::Draw(ui::Painter& p, const theme::Theme& t) {
  if (!visible_) return;
  ui::Rect b = Bounds();
  ui::Painter screen = p.AtScreen();
  ui::DrawShadow(screen, b, t.Style("shadow"));
  screen.Fill(b, U' ', t.Style("completion.item"));
  ui::DrawFrame(screen, b, ui::FrameKind::Single, t.Style("completion.frame"));
  int inner = b.W - 2;
  for (int row = 0; row < b.H - 2; ++row) {
    int idx = top_ + row;
    if (idx >= Count()) break;
    const lsp::CompletionItem& item = items_[static_cast<std::size_t>(matches_[static_cast<std::size_t>(idx)])];
    term::Style st = t.Style(idx == selected_ ? "completion.selected" : "completion.item");
    int y = b.Y + 1 + row;
    screen.Fill({b.X + 1, y, inner, 1}, U' ', st);
    int end = screen.TextLimited(b.X + 1, y, inner, item.Label, st);
    if (static_cast<int>(item.Kind) != 0) {
      std::string kind = " " + std::string(lsp::String(item.Kind));
      int kx = b.X + 1 + inner - unicode::DisplayWidth(kind);
      // The kind is right-aligned and left out unless it starts beyond the end of the label, so a
      // long label is never overwritten.
      if (kx > end) screen.Text(kx, y, kind, t.Style("completion.detail"));
    }
  }
}

bool CompletionBox::HandleKey(const term::KeyEvent& ev) {
  if (!visible_) return false;
  using term::Key;
  switch (ev.key) {
    case Key::Tab:
    case Key::Enter:
      Accept();
      return true;
    case Key::Esc:
      Hide();
      return true;
    case Key::Up:
      move(-1);
      return true;
    case Key::Down:
      move(1);
      return true;
    case Key::PgUp:
      move(-MaxShown);
      return true;
    case Key::PgDn:
      move(MaxShown);
      return true;
    // Typed characters pass on to the editor; the resulting change comes back through SetPrefix.
    default:
      return false;
  }
}

bool CompletionBox::HandleMouse(const term::MouseEvent& ev) {
  if (!visible_) return false;
  ui::Rect b = Bounds();
  if (!b.Contains(ev.x, ev.y)) {
    // A click elsewhere closes the box and still goes where it was aimed.
    if (ev.buttons & term::Button1) Hide();
    return false;
  }
  // Only the row counts, so the side frame belongs to its entry. The top frame gives -1 and the
  // bottom one b.H - 2; both are taken without selecting.
  int row = ev.y - b.Y - 1;
  if (row >= 0 && row < b.H - 2 && top_ + row < Count()) {
    selected_ = top_ + row;
    if (ev.buttons & term::Button1) Accept();
  }
  return true;
}

}  // namespace velto::app
