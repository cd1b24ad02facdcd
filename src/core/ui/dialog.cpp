#include "core/ui/dialog.h"

#include <algorithm>

#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/theme/theme.h"

namespace velto::ui {

using term::Key;

Dialog::Dialog(std::string title) : title_(std::move(title)) {}

void Dialog::Add(std::shared_ptr<Focusable> control) {
  controls_.push_back(std::move(control));
  bool first = controls_.size() == 1;
  // The search runs again while the current control refuses focus. With a label added first,
  // focus_ stays 0 and nothing is focused; adding a button next moves the focus to index 1.
  if (first || !controls_[static_cast<std::size_t>(focus_)]->CanFocus()) {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      if (controls_[i]->CanFocus()) {
        SetFocus(static_cast<int>(i));
        break;
      }
    }
  }
}

void Dialog::SetFocus(int i) {
  // Refusing before the loop below leaves the old focus intact when the index is bad or the
  // control cannot take it.
  if (i < 0 || i >= static_cast<int>(controls_.size()) || !controls_[static_cast<std::size_t>(i)]->CanFocus()) return;
  // The target is cleared as well, so focusing an input line that already has the focus selects
  // its whole text again.
  for (auto& c : controls_) c->SetFocused(false);
  focus_ = i;
  controls_[static_cast<std::size_t>(i)]->SetFocused(true);
}

void Dialog::MoveTo(int x, int y) {
  int dx = x - bounds_.X, dy = y - bounds_.Y;
  if (dx == 0 && dy == 0) return;
  bounds_ = bounds_.Move(dx, dy);
  // Controls hold screen rectangles, so each needs the same shift or it would be drawn and clicked
  // at its old place.
  for (auto& c : controls_) c->SetBounds(c->Bounds().Move(dx, dy));
}

// A 40x10 dialog in an 80x24 area at (0, 0) lands at (20, 7). One larger than the area gets a
// negative offset and sticks out on both sides.
void Dialog::CenterIn(Rect r) { MoveTo(r.X + (r.W - bounds_.W) / 2, r.Y + (r.H - bounds_.H) / 2); }

void Dialog::moveFocus(int step) {
  int n = static_cast<int>(controls_.size());
  if (n == 0) return;
  int i = focus_;
  for (int k = 0; k < n; ++k) {
    // Adding n before the second remainder keeps a backward step in range: from 0 with n = 3, -1
    // becomes 2. The n-th step comes back to the starting control, so the search ends even when
    // nothing can take the focus.
    i = ((i + step) % n + n) % n;
    if (controls_[static_cast<std::size_t>(i)]->CanFocus()) {
      SetFocus(i);
      return;
    }
  }
}

bool Dialog::handleRingKey(const term::KeyEvent& ev) {
  switch (ev.key) {
    case Key::Tab:
      moveFocus(ev.Has(term::ModShift) ? -1 : 1);
      return true;
    case Key::Backtab:
      moveFocus(-1);
      return true;
    case Key::Esc:
      result_ = ResultCancel;
      return true;
    default:
      return false;
  }
}

bool Dialog::handleArrowRingKey(const term::KeyEvent& ev) {
  if (ev.key == Key::Up) {
    moveFocus(-1);
    return true;
  }
  if (ev.key == Key::Down) {
    moveFocus(1);
    return true;
  }
  return false;
}

bool Dialog::pressedDefaultButton(const term::KeyEvent& ev) {
  if (ev.key != Key::Enter) return false;
  // Reached only when the focused control left Enter alone, so a focused button wins over the
  // default one. With several defaults, the first added is pressed.
  for (auto& c : controls_) {
    if (auto* b = dynamic_cast<Button*>(c.get()); b && b->Default) {
      b->Press();
      return true;
    }
  }
  return false;
}

void Dialog::handleHotKey(const term::KeyEvent& ev) {
  if (ev.key != Key::Rune) return;
  // Alt with the letter works everywhere; the letter alone only where no
  // input line has the focus, since there it is text.
  if (!ev.Has(term::ModAlt)) {
    if (ev.Has(term::ModCtrl) || ev.Has(term::ModMeta)) return;
    if (!controls_.empty() && dynamic_cast<InputLine*>(controls_[static_cast<std::size_t>(focus_)].get())) return;
  }
  // If two buttons share a letter, the first added wins. The focus moves before the press, so the
  // action already sees the new focus.
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    auto* b = dynamic_cast<Button*>(controls_[i].get());
    if (b && MatchesHotKey(b->Label(), ev.ch)) {
      SetFocus(static_cast<int>(i));
      b->Press();
      return;
    }
  }
}

bool Dialog::HandleKey(const term::KeyEvent& ev) {
  // The order sets priority: OnKey can override even Tab and Esc, and those never reach the
  // focused control. Arrows, Enter and hot letters come after it, so a control can use them
  // itself.
  bool handled = (OnKey && OnKey(ev)) || handleRingKey(ev);
  if (!handled && !controls_.empty()) {
    auto focused = controls_[static_cast<std::size_t>(focus_)];  // the control may close the dialog
    // The Focused check matters when no control can take the focus, since focus_ then still points
    // at the first one.
    handled = focused->Focused() && focused->HandleKey(ev);
  }
  handled = handled || handleArrowRingKey(ev) || pressedDefaultButton(ev);
  if (!handled) handleHotKey(ev);
  return true;  // a dialog swallows every key
}

bool Dialog::HandlePaste(std::string_view text) {
  if (!controls_.empty()) {
    auto focused = controls_[static_cast<std::size_t>(focus_)];
    if (focused->Focused()) focused->HandlePaste(text);
  }
  return true;  // never a button press, whatever was pasted
}

// The control that takes a press gets every event up to its release and no
// other control sees any of them, so a drag from the body over a button
// presses nothing.
bool Dialog::HandleMouse(const term::MouseEvent& ev) {
  Phase phase = press_.Next(ev);
  if (phase == Phase::Drag || phase == Phase::Release || (phase == Phase::Wheel && press_.Held())) {
    auto c = captured_.lock();
    if (phase == Phase::Release) captured_.reset();
    // The control is looked up again because a handler may have run since the press; if it is
    // gone, the event is swallowed.
    if (c && std::find(controls_.begin(), controls_.end(), c) != controls_.end()) c->HandleMouse(ev);
    return true;
  }
  // A press on the bare body leaves this empty, so the drag that follows reaches no control.
  if (phase == Phase::Press) captured_.reset();
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    auto c = controls_[i];
    if (!c->Bounds().Contains(ev.x, ev.y)) continue;
    if (phase == Phase::Press) {
      captured_ = c;
      // Focus comes before the event itself: an input line first selects its text, then its own
      // handler drops the selection and places the cursor.
      if (Primary(ev) && c->CanFocus()) SetFocus(static_cast<int>(i));
    }
    return c->HandleMouse(ev);
  }
  return true;
}

void Dialog::Draw(Painter& parent, const theme::Theme& t) {
  DrawShadow(parent.AtScreen(), bounds_, t.Style("shadow"));
  Painter p = parent.Sub(bounds_);
  p.Clear(t.Style("dialog.body"));
  DrawFrame(p, p.Size(), FrameKind::Double, t.Style("dialog.frame"));
  if (!title_.empty()) {
    std::u32string text = U" " + unicode::Fit(utf8::Decode(title_), bounds_.W - 4) + U" ";
    int x = std::max((bounds_.W - unicode::DisplayWidth(text)) / 2, 1);
    p.Text(x, 0, text, t.Style("dialog.title"));
  }
  // One focus mark: the default button's only while no other button has
  // the focus.
  bool buttonFocused = !controls_.empty() && controls_[static_cast<std::size_t>(focus_)]->Focused() &&
                       dynamic_cast<Button*>(controls_[static_cast<std::size_t>(focus_)].get()) != nullptr;
  for (auto& c : controls_) {
    if (auto* b = dynamic_cast<Button*>(c.get())) b->markDefault(!buttonFocused);
    c->Draw(parent, t);
  }
}

void Label::Draw(Painter& parent, const theme::Theme& t) {
  Painter p = parent.Sub(bounds_);
  p.TextLimited(0, 0, bounds_.W, text_, t.Style("dialog.label"));
}

// Two columns go before the label, for the focus mark and a gap, and two after. A 6-column label
// gives 10; held down, it shifts to columns 3 to 8 and still leaves one free.
int ButtonWidth(std::string_view label) { return LabelWidth(label) + 4; }

void Button::Draw(Painter& parent, const theme::Theme& t) {
  Painter p = parent.Sub(bounds_);
  term::Style st = t.Style(focused_ ? "button.focused" : "button");
  p.Clear(st);
  p.SetCell(0, 0, focused_ || (Default && markDefault_) ? U'►' : U' ', st);
  // Held down under the pointer, the label sits one column in.
  DrawLabel(p, click_.ShownPressed() ? 3 : 2, 0, label_, st, t.Style("button.shortcut"));
}

bool Button::HandleKey(const term::KeyEvent& ev) {
  if (!focused_) return false;
  if (ev.key == Key::Enter || (ev.key == Key::Rune && ev.ch == U' ' && ev.mods == 0)) {
    Press();
    return true;
  }
  return false;
}

// A button acts on the release of a press it took, when the pointer is
// back on it; passing over it with the button held does nothing.
bool Button::HandleMouse(const term::MouseEvent& ev) {
  bool inside = hit(ev);
  // Events outside are taken only while a press is held, so the tracker still learns of a release
  // elsewhere.
  if (!inside && !click_.Held()) return false;
  if (click_.Next(ev, inside)) Press();
  return true;
}

// The cursor counts decoded characters, not bytes or columns. It is set from text_, which must
// stay declared before it in the class.
InputLine::InputLine(std::string_view text) : text_(utf8::Decode(text)), cursor_(static_cast<int>(text_.size())) {}

std::string InputLine::Text() const { return utf8::Encode(text_); }

void InputLine::SetFocused(bool on) {
  if (on && !focused_) allSelected_ = !text_.empty();
  if (!on) allSelected_ = false;
  focused_ = on;
}

// replaceSelected puts with in place of the selected text; false when
// nothing is selected.
bool InputLine::replaceSelected(std::u32string_view with) {
  if (!allSelected_) return false;
  allSelected_ = false;
  text_ = with;
  cursor_ = static_cast<int>(text_.size());
  // Back to the start; the next Draw scrolls again if the cursor is out of view.
  offset_ = DisplayCol(0);
  changed();
  return true;
}

void InputLine::SetText(std::string_view text) {
  allSelected_ = false;
  text_ = utf8::Decode(text);
  cursor_ = static_cast<int>(text_.size());
  offset_ = DisplayCol(0);
  // OnChange runs even if the text is the same, so a handler that calls SetText on this line
  // enters itself again.
  changed();
}

void InputLine::changed() {
  if (OnChange) OnChange(Text());
}

bool InputLine::HandlePaste(std::string_view text) {
  if (!focused_) return false;
  // One line: line breaks at the end go, those inside become spaces.
  std::u32string in = utf8::Decode(text);
  while (!in.empty() && (in.back() == U'\n' || in.back() == U'\r')) in.pop_back();
  std::u32string line;
  line.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // The line feed that follows supplies the space, so a CR LF pair becomes one space, not two.
    if (c == U'\r' && i + 1 < in.size() && in[i + 1] == U'\n') continue;
    line.push_back(c == U'\r' || c == U'\n' ? U' ' : c);
  }
  // A paste of nothing but line breaks ends here and leaves any selection in place.
  if (line.empty() || replaceSelected(line)) return true;
  text_.insert(static_cast<std::size_t>(cursor_), line);
  cursor_ += static_cast<int>(line.size());
  changed();
  return true;
}

bool InputLine::HandleKey(const term::KeyEvent& ev) {
  if (!focused_) return false;
  int n = static_cast<int>(text_.size());
  switch (ev.key) {
    case Key::Left:
    case Key::Right:
    case Key::Home:
    case Key::End: allSelected_ = false; break;
    default: break;
  }
  switch (ev.key) {
    case Key::Backspace:
    case Key::Backspace2:
      if (replaceSelected(U"")) return true;
      if (cursor_ > 0) {
        text_.erase(static_cast<std::size_t>(cursor_ - 1), 1);
        --cursor_;
        changed();
      }
      return true;
    case Key::Delete:
      if (replaceSelected(U"")) return true;
      if (cursor_ < n) {
        text_.erase(static_cast<std::size_t>(cursor_), 1);
        changed();
      }
      return true;
    case Key::CtrlU:
      SetText("");
      return true;
    case Key::Left:
      cursor_ = std::max(cursor_ - 1, 0);
      return true;
    case Key::Right:
      cursor_ = std::min(cursor_ + 1, n);
      return true;
    case Key::Home:
      cursor_ = 0;
      return true;
    case Key::End:
      cursor_ = n;
      return true;
    case Key::Rune:
      // Left unhandled so that the dialog can match Alt with a letter to a button.
      if (ev.Has(term::ModCtrl) || ev.Has(term::ModAlt)) return false;
      if (replaceSelected(std::u32string(1, ev.ch))) return true;
      text_.insert(static_cast<std::size_t>(cursor_), 1, ev.ch);
      ++cursor_;
      changed();
      return true;
    default:
      return false;
  }
}

bool InputLine::HandleMouse(const term::MouseEvent& ev) {
  if (!hit(ev)) return false;
  // This holds for every event with the button down, so dragging within the line moves the cursor
  // along.
  if (ev.buttons & term::Button1) {
    allSelected_ = false;
    // A click on either half of a wide character puts the cursor before it.
    cursor_ = unicode::CharAt(text_, DisplayCol(ev.x - bounds_.X) + offset_).value;
  }
  return true;
}

void InputLine::Draw(Painter& parent, const theme::Theme& t) {
  Painter p = parent.Sub(bounds_);
  p.Clear(t.Style(focused_ ? "input.focused" : "input"));
  const DisplayCol w(bounds_.W);
  const DisplayCol at = unicode::ColumnOf(text_, CharCol(cursor_));
  if (w.value > 0) {
    if (at < offset_) offset_ = at;
    // With a width of 10 and the cursor at column 10, the offset becomes 1 and the cursor shows in
    // the last column, 9.
    if (at >= offset_ + w) offset_ = at - w + DisplayCol(1);
  }
  term::Style st = t.Style(allSelected_ ? "input.selection" : focused_ ? "input.focused" : "input");
  // Characters cut by either edge show as blanks.
  int x = 0;
  unicode::Cluster cl;
  for (char32_t c : text_) {
    int base = cl.Width;
    int cw = cl.Add(c);
    int sx = x - offset_.value;
    if (sx >= w.value) break;
    if (cw > 0 && c != unicode::VS16) {
      if (sx >= 0 && sx + cw <= w.value) {
        p.SetCell(sx, 0, c, st);
      } else if (sx + cw > 0) {
        // A wide character starting at column 4 with an offset of 5 has sx = -1, so only column 0
        // is blanked.
        p.Fill({std::max(sx, 0), 0, std::min(sx + cw, w.value) - std::max(sx, 0), 1}, U' ', st);
      }
    } else if (base > 0 && sx - base >= 0 && sx + cw <= w.value) {
      // x has already passed the base character, so stepping back by its width finds its cell. A
      // mark whose base is cut off is dropped with it.
      p.Combine(sx - base, 0, c);
    }
    x += cw;
  }
  if (focused_) p.ShowCursor((at - offset_).value, 0);
}

void CheckBox::Toggle() {
  // The state flips before the callback, which may therefore read Checked. SetChecked does not
  // call it.
  checked_ = !checked_;
  if (OnToggle) OnToggle(checked_);
}

void CheckBox::Draw(Painter& parent, const theme::Theme& t) {
  Painter p = parent.Sub(bounds_);
  term::Style st = t.Style(focused_ ? "checkbox.focused" : "checkbox");
  p.Clear(st);
  p.SetCell(0, 0, U'[', st);
  p.SetCell(1, 0, checked_ ? U'×' : U' ', st);
  p.Text(2, 0, "] ", st);
  // Both styles are the same, so no letter stands out: the dialog's hot letters reach only
  // buttons.
  DrawLabel(p, 4, 0, label_, st, st);
}

bool CheckBox::HandleKey(const term::KeyEvent& ev) {
  if (!focused_) return false;
  // Space ticks; Enter is left to the dialog's default button.
  if (ev.key == Key::Rune && ev.ch == U' ' && ev.mods == 0) {
    Toggle();
    return true;
  }
  return false;
}

bool CheckBox::HandleMouse(const term::MouseEvent& ev) {
  bool inside = hit(ev);
  // As with a button, a held press keeps the box listening outside its bounds until the release.
  if (!inside && !click_.Held()) return false;
  if (click_.Next(ev, inside)) Toggle();
  return true;
}

}  // namespace velto::ui
