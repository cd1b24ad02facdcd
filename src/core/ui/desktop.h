// The desktop and its framed windows: stacking (last = top = active),
// numbering, focus, dragging, tiling, cascading, maximising, and following
// the desktop when the terminal changes size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ui/painter.h"
#include "core/ui/pointer.h"
#include "core/ui/widget.h"

namespace velto::ui {

inline constexpr int MinWindowW = 12, MinWindowH = 4;

enum Grow : std::uint8_t { GrowNone = 0, GrowWidth = 2, GrowHeight = 4 };

class Window : public Box {
 public:
  Window(std::string title, std::shared_ptr<Widget> content);

  const std::string& Title() const { return title_; }
  void SetTitle(std::string t) { title_ = std::move(t); }
  int Number() const { return number_; }
  void SetNumber(int n) { number_ = n; }
  bool Active() const { return active_; }
  void SetActive(bool on) { active_ = on; }
  bool Closable() const { return closable_; }
  void SetClosable(bool on) { closable_ = on; }
  std::uint8_t GrowFlags() const { return grow_; }
  void SetGrow(std::uint8_t g) { grow_ = g; }
  const std::shared_ptr<Widget>& Content() const { return content_; }
  bool Maximized() const { return maximized_; }
  Rect RestoreBounds() const { return restore_; }
  void Maximize(Rect r);
  void Restore();
  void Unmaximize() { maximized_ = false; }
  Rect InteriorBounds() const { return {bounds_.X + 1, bounds_.Y + 1, bounds_.W - 2, bounds_.H - 2}; }
  bool Dragging() const { return drag_.mode != 0; }

  void SetBounds(Rect r) override;
  void Draw(Painter& p, const theme::Theme& t) override;
  // Damage: the frame's top row when its title, number or boxes changed,
  // its bottom row when the content's note changed, every row while the
  // content's scroll bar is in the frame, the rows inside when the content
  // changed there or cannot tell; the rest of the frame and the shadow
  // change only with the window's place or its being active, which a
  // partial frame never sees change.
  bool Damage(std::vector<char>& rows) override;
  bool HandleMouse(const term::MouseEvent& ev) override;
  // followDesktop moves and resizes the window for a desktop change.
  void followDesktop(Rect from, Rect to);

  std::function<bool()> OnClose;
  std::function<void()> OnMaximize;

 private:
  Rect fitRect(Rect r, Rect from, Rect to) const;
  void place(Rect r);
  struct DragState {
    int mode = 0;  // 0 none, 1 moving, 2 resizing
    int startX = 0, startY = 0;
    Rect origin;
    int lastX = 0, lastY = 0;  // where the pointer was last seen
  };
  // What took the press that is held: the content, a box of the frame
  // (acting on release), a drag, or nothing (the plain frame).
  enum class Held { Nothing, Content, CloseBox, MaximiseBox, Drag };
  bool onCloseBox(int x, int y) const;
  bool onMaximiseBox(int x, int y) const;
  void applyDrag(const term::MouseEvent& ev);
  std::string title_;
  int number_ = 0;
  bool active_ = false;
  bool closable_ = true;
  std::uint8_t grow_ = GrowWidth | GrowHeight;
  std::shared_ptr<Widget> content_;
  bool maximized_ = false;
  Rect restore_;
  DragState drag_;
  // home: the window's own bounds (its restore bounds while maximised) and
  // the desktop they were given on. Desktop changes are measured from
  // there, so a window gets them back when the desktop does.
  Rect home_, homeDesk_;
  bool homeKnown_ = false;
  PressTracker press_;
  Held held_ = Held::Nothing;
  // The top row as last drawn.
  struct drawnTop {
    std::string title;
    int number = 0;
    bool closable = false, maximized = false, maximizable = false;
    bool operator==(const drawnTop&) const = default;
  };
  drawnTop topNow() const { return {title_, number_, closable_, maximized_, OnMaximize != nullptr}; }
  std::optional<drawnTop> drawnTop_;
  Marks drawnMarks_;  // the content's frame marks, as last drawn
};

// NewWindow: closable, grows both ways; its bounds are set by the opener.
std::shared_ptr<Window> NewWindow(std::string title, std::shared_ptr<Widget> content);

class Desktop : public Box {
 public:
  void Add(const std::shared_ptr<Window>& w);
  bool Remove(const Window* w);
  bool Focus(const Window* w);
  bool FocusNumber(int n);
  void Next();
  void Tile();
  void Cascade();
  void ToggleMaximize(Window& w);
  int Count() const { return static_cast<int>(windows_.size()); }
  const std::vector<std::shared_ptr<Window>>& Windows() const { return windows_; }
  std::shared_ptr<Window> Active() const { return windows_.empty() ? nullptr : windows_.back(); }

  void SetBounds(Rect r) override;
  void Draw(Painter& p, const theme::Theme& t) override;
  // Damage: what the windows report; the pattern between them changes only
  // with their places.
  bool Damage(std::vector<char>& rows) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;
  bool HandlePaste(std::string_view text) override;

 private:
  void refresh();
  std::shared_ptr<Window> windowAt(int x, int y) const;
  std::vector<std::shared_ptr<Window>> windows_;
  PressTracker press_;
  std::weak_ptr<Window> captured_;  // the window that took the held press
};

}  // namespace velto::ui
