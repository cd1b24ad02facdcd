// Dialog: a framed, shadowed modal box of controls with keyboard focus,
// a default button and hot letters; and the basic controls: Label, Button,
// InputLine and CheckBox.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/units.h"
#include "core/ui/modal.h"
#include "core/ui/painter.h"
#include "core/ui/pointer.h"
#include "core/ui/widget.h"

namespace velto::ui {

class Dialog : public Box, public Modal {
 public:
  explicit Dialog(std::string title);

  // Layout is the screen rectangle at (x, y) inside the dialog.
  Rect Layout(int x, int y, int w, int h) const { return {bounds_.X + x, bounds_.Y + y, w, h}; }
  void Add(std::shared_ptr<Focusable> control);
  void SetFocus(int i);
  int FocusIndex() const { return focus_; }
  const std::vector<std::shared_ptr<Focusable>>& Controls() const { return controls_; }
  void Close(int result) { result_ = result; }
  bool Done() const { return result_ != 0; }
  int Result() const override { return result_; }
  const std::string& Title() const { return title_; }
  void SetTitle(std::string t) { title_ = std::move(t); }
  void MoveTo(int x, int y);
  void CenterIn(Rect r) override;

  void Draw(Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;
  // HandlePaste gives the text to the focused control; a dialog swallows it.
  bool HandlePaste(std::string_view text) override;

  // OnKey sees every key first.
  std::function<bool(const term::KeyEvent&)> OnKey;

 private:
  void moveFocus(int step);
  bool handleRingKey(const term::KeyEvent& ev);
  bool handleArrowRingKey(const term::KeyEvent& ev);
  bool pressedDefaultButton(const term::KeyEvent& ev);
  void handleHotKey(const term::KeyEvent& ev);

  std::string title_;
  std::vector<std::shared_ptr<Focusable>> controls_;
  int focus_ = 0;
  int result_ = 0;
  PressTracker press_;
  std::weak_ptr<Focusable> captured_;  // the control that took the held press
};

class Label : public FocusBox {
 public:
  explicit Label(std::string text) : text_(std::move(text)) {}
  bool CanFocus() const override { return false; }
  void SetText(std::string t) { text_ = std::move(t); }
  const std::string& Text() const { return text_; }
  void Draw(Painter& p, const theme::Theme& t) override;

 private:
  std::string text_;
};

class Button : public FocusBox {
 public:
  Button(std::string label, std::function<void()> action) : label_(std::move(label)), action_(std::move(action)) {}
  const std::string& Label() const { return label_; }
  void Press() {
    if (action_) action_();
  }
  void Draw(Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;

  bool Default = false;
  // markDefault: the default button shows the focus mark while no other
  // button has the focus; the dialog says which before drawing.
  void markDefault(bool on) { markDefault_ = on; }

 private:
  std::string label_;
  std::function<void()> action_;
  bool markDefault_ = true;
  ClickTracker click_;
};

int ButtonWidth(std::string_view label);

class InputLine : public FocusBox {
 public:
  explicit InputLine(std::string_view text);
  std::string Text() const;
  void SetText(std::string_view text);
  int CursorIndex() const { return cursor_; }
  DisplayCol Offset() const { return offset_; }
  // AllSelected: the whole text is selected, as it is when the line gets
  // the focus with text in it; typing then replaces it, while Home, End and
  // the arrows keep it for editing.
  bool AllSelected() const { return allSelected_; }
  void SetFocused(bool on) override;
  void Draw(Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;
  bool HandlePaste(std::string_view text) override;

  std::function<void(const std::string&)> OnChange;

 private:
  void changed();
  bool replaceSelected(std::u32string_view with);
  std::u32string text_;
  int cursor_ = 0;
  DisplayCol offset_;  // the first column shown
  bool allSelected_ = false;
};

class CheckBox : public FocusBox {
 public:
  CheckBox(std::string label, bool checked) : label_(std::move(label)), checked_(checked) {}
  bool Checked() const { return checked_; }
  void SetChecked(bool on) { checked_ = on; }
  void Toggle();
  void Draw(Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;

  std::function<void(bool)> OnToggle;

 private:
  std::string label_;
  bool checked_;
  ClickTracker click_;
};

inline std::shared_ptr<Dialog> NewDialog(std::string title) { return std::make_shared<Dialog>(std::move(title)); }
inline std::shared_ptr<Label> NewLabel(std::string text) { return std::make_shared<Label>(std::move(text)); }
inline std::shared_ptr<Button> NewButton(std::string label, std::function<void()> action) {
  return std::make_shared<Button>(std::move(label), std::move(action));
}
inline std::shared_ptr<InputLine> NewInputLine(std::string_view text) { return std::make_shared<InputLine>(text); }
inline std::shared_ptr<CheckBox> NewCheckBox(std::string label, bool checked) {
  return std::make_shared<CheckBox>(std::move(label), checked);
}

}  // namespace velto::ui
