// Telling a press from a drag, and what a press on a scroll bar means.
//
// Terminals report every motion with a button held the same way as the
// press that started it. A widget that takes presses keeps a PressTracker
// and reads each event's Phase from it: only the first event with a button
// down is a press; the following ones, up to the event with no button, are
// a drag and then its release. Whoever takes a press keeps every event up to
// the release (the capture), so a tracker sees whole sequences.
#pragma once

#include "core/term/event.h"

namespace velto::ui {

enum class Phase { Press, Drag, Release, Hover, Wheel };

class PressTracker {
 public:
  Phase Next(const term::MouseEvent& ev);
  bool Held() const { return held_; }
  // Reset forgets a press: call it when a press was not taken, since the
  // rest of that drag goes elsewhere.
  void Reset() { held_ = false; }

 private:
  bool held_ = false;
};

// ClickTracker is the rule of buttons, check boxes and status items: a
// primary press on the control, then its release on the same control, is a
// click; in between, the control shows pressed while the pointer is on it.
class ClickTracker {
 public:
  // Next reads ev, inside telling whether the pointer is on the control;
  // true on the release that completes a click.
  bool Next(const term::MouseEvent& ev, bool inside);
  bool Held() const { return press_.Held(); }
  bool ShownPressed() const { return armed_ && over_; }

 private:
  PressTracker press_;
  bool armed_ = false, over_ = false;
};

// Primary: the event has the primary button down.
inline bool Primary(const term::MouseEvent& ev) { return (ev.buttons & term::Button1) != 0; }

// The parts of a scroll bar of a given length, as DrawVScrollBar and
// DrawHScrollBar draw it: an arrow at each end, the track between, the
// thumb on the track.
enum class BarPart { LineBack, PageBack, Thumb, PageForward, LineForward };

// HitBar names the part at cell (0 = the first arrow) of a bar showing
// position, span and total.
BarPart HitBar(int cell, int length, int position, int span, int total);
// PressBar is the position a press on a bar's arrow or track scrolls to:
// an arrow moves one, the track one span toward the press. On the thumb it
// answers the position unchanged. Not clamped.
int PressBar(BarPart part, int position, int span);
// ThumbPosition is the position that puts the thumb on cell (clamped to
// the track): dragging the thumb scrolls to it.
int ThumbPosition(int cell, int length, int span, int total);

}  // namespace velto::ui
