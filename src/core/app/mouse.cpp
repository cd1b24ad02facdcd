#include "core/app/mouse.h"

namespace velto::app {

using ui::Phase;

void MouseRouter::Route(const term::MouseEvent& ev, const std::shared_ptr<ui::Modal>& modal,
                        std::initializer_list<ui::Widget*> layers) {
  Phase phase = press_.Next(ev);
  if (phase == Phase::Drag || phase == Phase::Release || (phase == Phase::Wheel && press_.Held())) {
    auto held = modal_.lock();
    ui::Widget* layer = layer_;
    if (phase == Phase::Release) {
      modal_.reset();
      layer_ = nullptr;
    }
    if (held) {
      // A dialog gets the rest of its press only while it is still on top.
      if (held == modal) held->HandleMouse(ev);
    } else if (layer && !modal) {
      layer->HandleMouse(ev);
      last_ = ev;
    } else if (layer && phase == Phase::Release) {
      // A dialog opened during the drag: the layer that holds the press
      // sees the release where it last saw the pointer, so the drag ends
      // and nothing under the dialog is reached.
      term::MouseEvent end = last_;
      end.buttons = term::ButtonNone;
      layer->HandleMouse(end);
    }
    return;
  }
  if (phase == Phase::Press) {
    modal_.reset();
    layer_ = nullptr;
  }
  if (modal) {
    if (phase == Phase::Press) modal_ = modal;
    modal->HandleMouse(ev);
    return;
  }
  for (ui::Widget* w : layers) {
    if (!w->HandleMouse(ev)) continue;
    if (phase == Phase::Press) {
      layer_ = w;
      last_ = ev;
    }
    return;
  }
}

}  // namespace velto::app
