#include "core/editor/view.h"

#include <fmt/format.h>

#include <cstring>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/theme/theme.h"

namespace velto::editor {

using buffer::Position;
using term::Key;

namespace {

// This table and the next are indexed by a mark's severity, 0 to 4. Draw checks that range first
// and skips 0, so the first entries are placeholders.
constexpr char32_t kGlyphs[] = {0, U'\u00b7', U'i', U'!', U'\u00d7'};
constexpr const char* kMarkStyles[] = {"", "diagnostic.info", "diagnostic.info", "diagnostic.warning",
                                       "diagnostic.error"};

constexpr int kColourColumns = 20000;

// Counts decimal digits: 250 is divided down to 25 and then 2, giving 3. Anything below 10 gives
// 1.
int digits(int n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

// Source shows the buffer's lines to the syntax cache.
class View::Source : public syntax::LineSource {
 public:
  // Holds a plain reference, so the buffer must outlive it; the methods here create one on the
  // stack for the length of a call.
  explicit Source(const buffer::Buffer& b) : b_(b) {}
  int LineCount() const override { return b_.LineCount(); }
  std::string_view LineAt(int i) const override { return b_.LineView(i); }
  std::string_view LinesFrom(int i, int& count) const override {
    std::int64_t n = 0;
    std::string_view t = b_.Store().LinesFrom(i, n);
    count = std::max<int>(1, static_cast<int>(n));
    return t;
  }

 private:
  const buffer::Buffer& b_;
};

// The buffer must not be null, because RefreshSyntax reads its path and first line at once.
View::View(std::shared_ptr<buffer::Buffer> buf, std::shared_ptr<Clipboard> clipboard)
    : buf_(std::move(buf)), clipboard_(std::move(clipboard)) {
  focused_ = true;
  RefreshSyntax();
}

std::shared_ptr<View> NewView(std::shared_ptr<buffer::Buffer> buf, std::shared_ptr<Clipboard> clipboard) {
  return std::make_shared<View>(std::move(buf), std::move(clipboard));
}

// Setting revision 0 makes the next syncSyntax that finds a different buffer revision reset the
// cache instead of replaying edits, since states computed for another language are of no use.
void View::RefreshSyntax() {
  highlight_.SetLanguage(syntax::LanguageOf(buf_->Path(), buf_->LineView(0)));
  highlight_.SetRevision(0);
}

bool View::WorkAhead(const std::function<bool()>& waiting) {
  // About 5 ms of the carries-only pass, in pieces of about a quarter of a
  // millisecond, so that a key never waits for more than a piece.
  constexpr int kSlice = 100000, kPiece = 5000;
  syncSyntax();
  Source src(*buf_);
  for (int done = 0; done < kSlice; done += kPiece) {
    if (!highlight_.WorkAhead(src, kPiece)) return false;
    if (waiting && waiting()) break;
  }
  return true;
}

// Brings the cache to the buffer's revision and must run before spans are read or work is done
// ahead. The edits made since the cached revision are replayed in order; if the buffer cannot list
// them, or the cache is at revision 0, it starts over. The new revision is stored last because
// ChangesSince needs the old one.
void View::syncSyntax() {
  if (!highlight_.Enabled() || highlight_.Revision() == buf_->Revision()) return;
  auto changes = buf_->ChangesSince(highlight_.Revision());
  if (!changes || highlight_.Revision() == 0) {
    highlight_.Reset();
  } else {
    for (const auto& c : *changes) highlight_.Edit(c.line, c.removed, c.added);
  }
  highlight_.SetRevision(buf_->Revision());
}

// One column more than the highest line number needs; that last column holds the diagnostic mark.
int View::gutterWidth() const { return lineNumbers_ ? digits(buf_->LineCount()) + 1 : 0; }

// The extra column taken off is the vertical scroll bar's. With a width of 80 and 250 lines the
// gutter is 4 and 75 columns remain for text.
int View::textWidth() const { return std::max(bounds_.W - gutterWidth() - 1, 0); }

int View::VisibleLines() const { return std::max(bounds_.H - 1, 0); }

// The last line may be scrolled up to the top row. The cursor does not move, so unless the caller
// also pins the view, the next Draw scrolls back to a cursor left out of sight.
void View::ScrollTo(int line) { top_ = std::clamp(line, 0, std::max(buf_->LineCount() - 1, 0)); }

std::string View::CursorStatus() const {
  Position c = buf_->Cursor();
  return fmt::format("{}:{}", c.Line + 1, c.Col.value + 1);
}

std::pair<int, int> View::CursorScreenPosition() const {
  Position c = buf_->Cursor();
  DisplayCol d = buf_->DisplayColumn(c.Line, c.Col);
  return {bounds_.X + gutterWidth() + (d - left_).value, bounds_.Y + c.Line - top_};
}

void View::CentreCursor() {
  int h = VisibleLines();
  int line = buf_->Cursor().Line;
  if (h > 0 && (line < top_ || line >= top_ + h)) ScrollTo(line - h / 2);
  EnsureCursorVisible();
}

void View::EnsureCursorVisible() {
  int w = textWidth(), h = VisibleLines();
  if (w <= 0 || h <= 0) return;
  Position c = buf_->Cursor();
  if (c.Line < top_) top_ = c.Line;
  if (c.Line >= top_ + h) top_ = c.Line - h + 1;
  DisplayCol d = buf_->DisplayColumn(c.Line, c.Col);
  // The whole character under the cursor is shown, a wide one too.
  DisplayCol end = d + 1;
  if (buf_->Store().MaybeNonASCII(c.Line) && c.Col < buf_->LineLen(c.Line))
    end = std::max(buf_->DisplayColumn(c.Line, c.Col + 1), d + 1);
  // Going back left, show the text before the cursor too: from the line's
  // start when the cursor fits in the first screen, else around the cursor.
  if (d < left_) left_ = d < DisplayCol(w) ? DisplayCol(0) : d - w / 2;
  if (end > left_ + w) left_ = std::min(end - w, d);
  left_ = std::max(left_, DisplayCol(0));
}

const View::styles& View::stylesOf(const theme::Theme& t) {
  if (styles_.theme == t.Id()) return styles_;
  styles_.theme = t.Id();
  styles_.text = t.Style("editor.text");
  styles_.current = t.Style("editor.currentline");
  styles_.selection = t.Style("editor.selection");
  styles_.lineno = t.Style("editor.linenumber");
  styles_.cursor = t.Style("editor.cursor");
  styles_.track = t.Style("scrollbar");
  styles_.thumb = t.Style("scrollbar.thumb");
  for (int k = 1; k < 5; ++k) styles_.marks[k] = t.Style(kMarkStyles[k]);
  for (int k = 0; k < 17; ++k) styles_.classes[k] = t.Style(syntax::StyleKey(static_cast<syntax::Class>(k)));
  return styles_;
}

void View::prepare() {
  syncSyntax();
  if (pin_ && (pin_->cursor != buf_->Cursor() || pin_->revision != buf_->Revision())) pin_.reset();
  if (!pin_) EnsureCursorVisible();
}

View::drawnView View::drawnAs() const {
  return drawnView{bounds_, top_, left_, gutterWidth(), buf_->TabWidth(), focused_, lineNumbers_,
                   highlight_.GetLanguage()};
}

void View::rowAs(int row, drawnRow& r, Position cursor, const std::optional<buffer::Range>& sel, syntax::Carry in) {
  const int l = top_ + row;
  r.line = l < buf_->LineCount() ? l : -1;
  r.mark = 0;
  r.current = false;
  r.cursorX = -1;
  r.sel.reset();
  r.in = 0;
  if (r.line < 0) return;
  if (lineNumbers_) {
    if (auto it = marks_.find(l); it != marks_.end() && it->second > 0 && it->second <= 4) r.mark = it->second;
  }
  r.current = l == cursor.Line;
  if (r.current && focused_) {
    int cx = (buf_->DisplayColumn(cursor.Line, cursor.Col) - left_).value;
    if (cx >= 0 && cx < textWidth()) r.cursorX = cx;
  }
  if (sel && sel->Start.Line <= l && l <= sel->End.Line) r.sel = sel;
  r.in = in;
}

void View::rowCarries(int rows) {
  if (highlight_.Enabled()) {
    highlight_.CarriesIn(Source(*buf_), top_, rows, rowCarries_);
  } else {
    rowCarries_.assign(static_cast<std::size_t>(std::max(rows, 0)), 0);
  }
}

int View::lineWidth(int line) const { return buf_->DisplayColumn(line, buf_->LineLen(line)).value; }

int View::hThumb(int widest) const { return ui::thumbOffset(bounds_.W, left_.value, textWidth(), widest); }

int View::thumbRow() const {
  const int len = bounds_.H - 1;
  if (len < 3) return -1;
  return ui::thumbOffset(len, top_, VisibleLines(), buf_->LineCount()) + 1;
}

bool View::Damage(std::vector<char>& rows) {
  prepare();
  const int n = VisibleLines();
  if (!drawnView_ || !(*drawnView_ == drawnAs()) || static_cast<int>(drawn_.size()) != n) return false;
  auto changes = buf_->ChangesSince(drawnRevision_);
  if (!changes) return false;
  // A line whose text changed, or any line from where lines came or went.
  auto edited = [&changes](int l) {
    for (const auto& c : *changes) {
      if (l >= c.line && (c.removed != c.added || l < c.line + c.removed)) return true;
    }
    return false;
  };
  auto mark = [&](int row) {
    int y = bounds_.Y + row;
    if (row >= 0 && y >= 0 && static_cast<std::size_t>(y) < rows.size()) rows[static_cast<std::size_t>(y)] = 1;
  };
  const Position cursor = buf_->Cursor();
  const auto sel = buf_->Selection();
  rowCarries(n);
  // The horizontal bar measures the widest line in view: a row drawn again
  // is measured now, the others are as wide as they were.
  int widest = 1;
  for (int row = 0; row < n; ++row) {
    rowAs(row, scratchRow_, cursor, sel, rowCarries_[static_cast<std::size_t>(row)]);
    const drawnRow& was = drawn_[static_cast<std::size_t>(row)];
    if (!(scratchRow_ == was) || (scratchRow_.line >= 0 && edited(scratchRow_.line))) {
      mark(row);
      if (scratchRow_.line >= 0) widest = std::max(widest, lineWidth(scratchRow_.line));
    } else if (was.line >= 0) {
      widest = std::max(widest, was.width);
    }
  }
  if (hThumb(widest) != drawnHThumb_) mark(n);
  // The vertical bar's thumb moves with the line count.
  if (int thumb = thumbRow(); thumb != drawnThumb_) {
    mark(thumb);
    mark(drawnThumb_);
  }
  return true;
}

void View::Draw(ui::Painter& parent, const theme::Theme& t) {
  prepare();
  ui::Painter p = parent.Sub(bounds_);
  const styles& ss = stylesOf(t);
  const term::Style text = ss.text, current = ss.current, selection = ss.selection, lineno = ss.lineno;
  const int gutter = gutterWidth(), width = textWidth(), rows = VisibleLines();
  // Each row is painted once, edge to edge, with the scroll bars taking the
  // last column and row; a view too small for them is cleared first.
  if (bounds_.W < 2 || bounds_.H < 3) p.Clear(text);
  const int tab = buf_->TabWidth();
  const Position cursor = buf_->Cursor();
  const auto sel = buf_->Selection();
  Source src(*buf_);
  const term::Style* classStyles = ss.classes;
  int widest = 1;
  drawn_.resize(static_cast<std::size_t>(rows));
  rowCarries(rows);
  for (int row = 0; row < rows; ++row) {
    int l = top_ + row;
    drawnRow& rec = drawn_[static_cast<std::size_t>(row)];
    if (!p.Paints(row)) {
      // Not asked for: it shows what it showed, and is as wide as it was.
      if (rec.line >= 0) widest = std::max(widest, rec.width);
      continue;
    }
    rowAs(row, rec, cursor, sel, rowCarries_[static_cast<std::size_t>(row)]);
    if (l >= buf_->LineCount()) {
      p.HLine(0, row, gutter + width, U' ', text);
      continue;
    }
    p.HLine(0, row, gutter, U' ', text);
    if (lineNumbers_) {
      std::string num = std::to_string(l + 1);
      p.Text(gutter - 1 - static_cast<int>(num.size()), row, num, lineno);
      if (auto it = marks_.find(l); it != marks_.end() && it->second > 0 && it->second <= 4)
        p.SetCell(gutter - 1, row, kGlyphs[it->second], ss.marks[it->second]);
    }
    term::Style lineStyle = l == cursor.Line ? current : text;
    if (l == cursor.Line) p.HLine(gutter, row, width, U' ', current);
    std::string_view bytes = buf_->LineView(l);
    // Decode only from the view's left edge to its right edge; the buffer
    // finds the left edge without walking a long line from its start.
    DisplayCol col;
    CharCol n;
    std::size_t i = 0;
    if (left_ > DisplayCol(0)) {
      buffer::Buffer::Place start = buf_->ScreenPlace(l, left_);
      col = start.Screen;
      n = start.Col;
      i = static_cast<std::size_t>(start.Byte.value);
    }
    // The colours are needed only as far as the right edge of the view, and
    // only for a line's first kColourColumns characters: past that (minified
    // files) text is drawn plain, so a keystroke never rescans megabytes.
    const syntax::Spans& spans = highlight_.Enabled()
                                     ? highlight_.LineSpans(src, l, std::min((left_ + width).value, kColourColumns))
                                     : syntax::Spans{};
    std::size_t si = 0;
    unicode::Cluster cl;
    while (i < bytes.size()) {
      if (col >= left_ + width) break;
      const int base = cl.Width;  // of the character a mark or selector joins
      char32_t c;
      const int w = buffer::step(bytes, i, col.value, tab, cl, c);
      const DisplayCol colEnd = col + w;
      if (w == 0 || c == unicode::VS16) {
        // A combining character (or a VS16 that widens) joins the one
        // before it, when all of that one is in view.
        int at = (col - left_).value - base;
        if (base > 0 && at >= 0 && (colEnd - left_).value <= width) p.Combine(gutter + at, row, c);
      } else if (colEnd > left_) {
        term::Style st = lineStyle;
        Position pos{l, n};
        if (sel && sel->Contains(pos)) {
          st = selection;
        } else if (!spans.empty()) {
          // Scanners emit spans left to right without overlap.
          while (si < spans.size() && spans[si].End <= n.value) ++si;
          if (n.value < kColourColumns && si < spans.size() && spans[si].Start <= n.value) {
            st = classStyles[static_cast<int>(spans[si].Class) % 17].Background(lineStyle.bg);
          }
        }
        int sx = (col - left_).value;
        if (c == U'\t' || sx < 0 || sx + w > width) {
          // A tab, or a wide character cut by an edge of the view: blanks.
          for (int x = std::max(sx, 0); x < std::min(sx + w, width); ++x) p.SetCell(gutter + x, row, U' ', st);
        } else {
          p.SetCell(gutter + sx, row, c, st);
        }
      }
      col = colEnd;
      ++n;
    }
    if (l != cursor.Line && (col - left_).value < width) {
      int from = std::max((col - left_).value, 0);
      p.HLine(gutter + from, row, width - from, U' ', text);
    }
    // Measured as Damage measures it, so that both see the same bar.
    rec.width = lineWidth(l);
    widest = std::max(widest, rec.width);
    if (i >= bytes.size()) {
      // The selected line break shows as one selected cell after the text.
      if (sel && l < sel->End.Line && !Position{l, n}.Before(sel->Start)) {
        int sx = (col - left_).value;
        if (sx >= 0 && sx < width) p.SetCell(gutter + sx, row, U' ', selection);
      }
    }
  }
  widest_ = widest;
  drawnView_ = drawnAs();
  drawnRevision_ = buf_->Revision();
  drawnThumb_ = thumbRow();
  drawnHThumb_ = hThumb(widest);
  const term::Style track = ss.track, thumb = ss.thumb;
  ui::DrawVScrollBar(p, bounds_.W - 1, 0, bounds_.H - 1, top_, rows, buf_->LineCount(), track, thumb);
  ui::DrawHScrollBar(p, 0, bounds_.H - 1, bounds_.W, left_.value, width, widest, track, thumb);
  if (focused_) {
    int cx = gutter + (buf_->DisplayColumn(cursor.Line, cursor.Col) - left_).value;
    int cy = cursor.Line - top_;
    if (cx >= gutter && cx < gutter + width && cy >= 0 && cy < rows) {
      p.Restyle(cx, cy, ss.cursor);
      p.ShowCursor(cx, cy);
    }
  }
}

bool View::HandlePaste(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) {
    buf_->ReplaceSelection(text);
  } else {
    std::string lf;
    lf.reserve(text.size());
    // In CR LF the CR is dropped and the LF copied; a CR alone or at the very end becomes LF. So
    // "a\r\nb\rc" is inserted as a, b and c on three lines.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        lf.push_back(text[i]);
      } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
        lf.push_back('\n');
      }
    }
    buf_->ReplaceSelection(lf);
  }
  EnsureCursorVisible();
  notifyChange();
  return true;
}

// For edits, which may move the cursor as well; cursorMoved is for moves that leave the text
// alone.
void View::notifyChange() {
  if (OnChange) OnChange();
  if (OnCursorMove) OnCursorMove();
}

void View::cursorMoved() {
  if (OnCursorMove) OnCursorMove();
}

bool View::HandleKey(const term::KeyEvent& ev) {
  // The order matters: the first handler to accept the key ends the chain. Shift+Delete has to
  // reach clipboardKey as a cut before editingKey would take it as a plain delete.
  return movementKey(ev) || clipboardKey(ev) || commandKey(ev) || editingKey(ev) || typingKey(ev);
}

void View::page(int direction) {
  int pg = std::max(VisibleLines(), 1);
  Position c = buf_->Cursor();
  buf_->SetCursor({c.Line + direction * pg, c.Col});
  top_ = std::clamp(top_ + direction * pg, 0, std::max(buf_->LineCount() - 1, 0));
}

bool View::movementKey(const term::KeyEvent& ev) {
  bool ctrl = ev.Has(term::ModCtrl);
  // Kept as a function so that the same move can run bare or, with Shift held, inside Extend.
  std::function<void()> move;
  auto& b = *buf_;
  switch (ev.key) {
    case Key::Up: move = [&] { b.MoveUp(); }; break;
    case Key::Down: move = [&] { b.MoveDown(); }; break;
    // The two lambdas have different types, so one is wrapped in std::function to give the
    // conditional a common type.
    case Key::Left: move = ctrl ? std::function<void()>([&] { b.MoveWordLeft(); }) : [&] { b.MoveLeft(); }; break;
    case Key::Right: move = ctrl ? std::function<void()>([&] { b.MoveWordRight(); }) : [&] { b.MoveRight(); }; break;
    case Key::Home: move = ctrl ? std::function<void()>([&] { b.MoveBufferStart(); }) : [&] { b.MoveLineStart(); }; break;
    case Key::End: move = ctrl ? std::function<void()>([&] { b.MoveBufferEnd(); }) : [&] { b.MoveLineEnd(); }; break;
    case Key::PgUp: move = [this] { page(-1); }; break;
    case Key::PgDn: move = [this] { page(1); }; break;
    default: return false;
  }
  if (ev.Has(term::ModShift)) {
    b.Extend(move);
  } else {
    move();
    b.ClearSelection();
  }
  EnsureCursorVisible();
  cursorMoved();
  return true;
}

bool View::clipboardKey(const term::KeyEvent& ev) {
  bool shift = ev.Has(term::ModShift), ctrl = ev.Has(term::ModCtrl);
  if (ev.key == Key::CtrlC || (ev.key == Key::Insert && ctrl)) {
    std::string s = buf_->SelectedText();
    if (!s.empty()) clipboard_->SetText(std::move(s));
  } else if (ev.key == Key::CtrlX || (ev.key == Key::Delete && shift)) {
    // The result is ignored: with nothing selected the key is still consumed, so Shift+Delete does
    // not fall through to deleting a character.
    Cut();
  } else if (ev.key == Key::CtrlV || (ev.key == Key::Insert && shift)) {
    Paste();
  } else if (ev.key == Key::CtrlA) {
    SelectAll();
  } else {
    return false;
  }
  EnsureCursorVisible();
  return true;
}

// The edit commands called here run notifyChange themselves, so this method only scrolls;
// editingKey and typingKey call the buffer directly and must notify on their own.
bool View::commandKey(const term::KeyEvent& ev) {
  switch (ev.key) {
    case Key::Tab:
      if (ev.Has(term::ModShift)) {
        Unindent();
      } else {
        Indent();
      }
      break;
    case Key::Backtab: Unindent(); break;
    case Key::CtrlSpace:
      if (OnCompletionRequest) OnCompletionRequest();
      break;
    case Key::CtrlN: InsertLine(); break;
    case Key::CtrlR: Redo(); break;
    case Key::CtrlY: DeleteLine(); break;
    case Key::CtrlZ: Undo(); break;
    default: return false;
  }
  EnsureCursorVisible();
  return true;
}

bool View::editingKey(const term::KeyEvent& ev) {
  switch (ev.key) {
    case Key::Backspace:
    case Key::Backspace2: buf_->Backspace(); break;
    case Key::Enter: newline(); break;
    case Key::Delete: buf_->Delete(); break;
    default: return false;
  }
  EnsureCursorVisible();
  notifyChange();
  return true;
}

bool View::typingKey(const term::KeyEvent& ev) {
  if (ev.key != Key::Rune || ev.Has(term::ModCtrl) || ev.Has(term::ModAlt)) return false;
  if (!typeCloser(ev.ch)) buf_->InsertRune(ev.ch);
  EnsureCursorVisible();
  notifyChange();
  if (ev.ch == U'.' && OnCompletionRequest) OnCompletionRequest();
  return true;
}

bool View::HandleMouse(const term::MouseEvent& ev) {
  // A held button keeps the role its press began with: once bar_ is set, later events go to the
  // bar, and once selecting_ is set, they go to the text even when the pointer crosses a bar. The
  // event without buttons ends both.
  if (ev.buttons & term::Button1) {
    if (bar_ != Bar::None) {
      dragBar(ev.x, ev.y);
    } else if (selecting_ || !pressBar(ev.x, ev.y)) {
      pressOrDrag(ev.x, ev.y);
    }
    return true;
  }
  if (ev.buttons & (term::WheelUp | term::WheelDown)) {
    ScrollBy(ev.buttons & term::WheelUp ? -3 : 3);
    // Without the pin the next Draw would scroll straight back to the cursor.
    pin();
    return true;
  }
  if (ev.buttons == term::ButtonNone) {
    selecting_ = false;
    bar_ = Bar::None;
  }
  return false;
}

void View::pin() { pin_ = pinned{buf_->Cursor(), buf_->Revision()}; }

void View::scrollColumnsTo(int col) {
  left_ = DisplayCol(std::clamp(col, 0, std::max(widest_ - textWidth(), 0)));
}

// The vertical bar is the last column above the bottom row, the horizontal
// one the bottom row. An arrow scrolls one line or column, the track one
// page, and the thumb follows the pointer until the release.
bool View::pressBar(int x, int y) {
  const ui::Rect b = bounds_;
  const int vlen = b.H - 1;
  if (x == b.Right() - 1 && y >= b.Y && y < b.Y + vlen && vlen >= 2) {
    ui::BarPart part = ui::HitBar(y - b.Y, vlen, top_, VisibleLines(), buf_->LineCount());
    if (part == ui::BarPart::Thumb) {
      bar_ = Bar::VThumb;
    } else {
      bar_ = Bar::Held;
      ScrollTo(ui::PressBar(part, top_, VisibleLines()));
    }
  } else if (y == b.Bottom() - 1 && x >= b.X && x < b.Right() && b.W >= 2) {
    ui::BarPart part = ui::HitBar(x - b.X, b.W, left_.value, textWidth(), widest_);
    if (part == ui::BarPart::Thumb) {
      bar_ = Bar::HThumb;
    } else {
      bar_ = Bar::Held;
      scrollColumnsTo(ui::PressBar(part, left_.value, textWidth()));
    }
  } else {
    return false;
  }
  pin();
  return true;
}

// No new pin is needed while dragging: the one set by pressBar holds because neither cursor nor
// text changes.
void View::dragBar(int x, int y) {
  if (bar_ == Bar::VThumb) {
    ScrollTo(ui::ThumbPosition(y - bounds_.Y, bounds_.H - 1, VisibleLines(), buf_->LineCount()));
  } else if (bar_ == Bar::HThumb) {
    scrollColumnsTo(ui::ThumbPosition(x - bounds_.X, bounds_.W, textWidth(), widest_));
  }
}

void View::pressOrDrag(int x, int y) {
  int line = std::clamp(y - bounds_.Y + top_, 0, buf_->LineCount() - 1);
  DisplayCol screen = std::max(left_ + (x - bounds_.X - gutterWidth()), DisplayCol(0));
  Position pos{line, buf_->CharColumn(line, screen)};
  if (selecting_) {
    buf_->SetCursorKeepingSelection(pos);
  } else {
    Clock::time_point t = now();
    if (lastClick_.count > 0 && lastClick_.at == pos && t - lastClick_.when <= std::chrono::milliseconds(400)) {
      ++lastClick_.count;
    } else {
      lastClick_.count = 1;
    }
    lastClick_.at = pos;
    lastClick_.when = t;
    if (lastClick_.count > 1) {
      buf_->SelectWord(pos);
    } else {
      buf_->SetCursor(pos);
      buf_->StartSelection();
    }
    selecting_ = true;
  }
  EnsureCursorVisible();
  cursorMoved();
}

bool View::Copy() {
  std::string s = buf_->SelectedText();
  if (s.empty()) return false;
  clipboard_->SetText(std::move(s));
  return true;
}

// Returns false and leaves the clipboard as it was when nothing is selected. Scrolling is left to
// clipboardKey or the next Draw.
bool View::Cut() {
  std::string s = buf_->SelectedText();
  if (s.empty()) return false;
  clipboard_->SetText(std::move(s));
  buf_->DeleteSelection();
  notifyChange();
  return true;
}

bool View::Paste() {
  if (clipboard_->Empty()) return false;
  buf_->Insert(clipboard_->Text());
  notifyChange();
  return true;
}

// Callbacks run only if the buffer had something to undo; Redo works the same way.
bool View::Undo() {
  if (!buf_->Undo()) return false;
  notifyChange();
  return true;
}

bool View::Redo() {
  if (!buf_->Redo()) return false;
  notifyChange();
  return true;
}

void View::InsertLine() {
  buf_->InsertLineAbove();
  EnsureCursorVisible();
  notifyChange();
}

void View::DeleteLine() {
  buf_->DeleteLine();
  EnsureCursorVisible();
  notifyChange();
}

void View::SelectAll() {
  buf_->SelectAll();
  cursorMoved();
}

void View::GoToLine(int n) {
  int l = n - 1;
  if (l < 0) {
    buf_->SetCursor({});
  } else if (l >= buf_->LineCount()) {
    buf_->MoveBufferEnd();
  } else {
    buf_->SetCursor({l, CharCol(0)});
  }
  EnsureCursorVisible();
  cursorMoved();
}

std::string View::WordBeforeCursor() const {
  Position c = buf_->Cursor();
  std::u32string l = buf_->LineRunes(c.Line);
  int end = std::min(c.Col.value, static_cast<int>(l.size())), s = end;
  while (s > 0 && buffer::Buffer::IsWordRune(l[static_cast<std::size_t>(s - 1)])) --s;
  return utf8::Encode(std::u32string_view(l).substr(static_cast<std::size_t>(s), static_cast<std::size_t>(end - s)));
}

void View::ReplaceWordBeforeCursor(std::string_view text) {
  Position c = buf_->Cursor();
  // Counted in characters to match Col; a byte count would reach too far back over non-ASCII
  // letters.
  int w = static_cast<int>(utf8::RuneCount(WordBeforeCursor()));
  buf_->ReplaceRange({c.Line, c.Col - w}, c, text);
  notifyChange();
}

void View::InsertSnippet(std::string_view text) {
  if (text.empty()) return;
  std::string_view cur = buf_->LineView(buf_->Cursor().Line);
  std::size_t n = 0;
  while (n < cur.size() && (cur[n] == ' ' || cur[n] == '\t')) ++n;
  std::string indent(cur.substr(0, n));
  std::vector<std::string> lines = Split(text, '\n');
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    // Later lines get the indentation of the cursor's line, so a snippet keeps its shape inside
    // nested code. The first continues at the cursor, and empty ones get no trailing blanks.
    if (i > 0 && !lines[i].empty()) out += indent;
    out += lines[i];
  }
  buf_->Insert(out);
  notifyChange();
}

void View::reindent(int first, int last, const std::function<std::string(std::string_view)>& transform) {
  std::string joined;
  for (int l = first; l <= last; ++l) {
    if (l > first) joined += '\n';
    joined += transform(buf_->LineView(l));
  }
  buf_->ReplaceRange({first, CharCol(0)}, {last, buf_->LineLen(last)}, joined);
  notifyChange();
}

// Without a selection a tab goes in at the cursor, not at the line's start; with one, each line it
// touches gets a leading tab, empty lines too.
void View::Indent() {
  auto sel = buf_->Selection();
  if (!sel) {
    buf_->Insert("\t");
    notifyChange();
    return;
  }
  reindent(sel->Start.Line, sel->End.Line, [](std::string_view l) { return "\t" + std::string(l); });
}

void View::Unindent() {
  auto sel = buf_->Selection();
  int first = sel ? sel->Start.Line : buf_->Cursor().Line;
  int last = sel ? sel->End.Line : first;
  reindent(first, last, [](std::string_view l) {
    // Removes one tab or else up to 8 spaces: a line with 10 leading spaces keeps 2, and one
    // without indentation stays as it is.
    if (!l.empty() && l[0] == '\t') return std::string(l.substr(1));
    std::size_t n = 0;
    while (n < l.size() && n < 8 && l[n] == ' ') ++n;
    return std::string(l.substr(n));
  });
}

}  // namespace velto::editor
