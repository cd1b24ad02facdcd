// MouseRouter: the application's half of the pointer capture. A press goes
// to the first layer that takes it (the top dialog, which takes everything,
// or else the menu bar, the status line and the desktop); every motion and
// the release that follow go to that layer alone, wherever the pointer is.
#pragma once

#include <initializer_list>
#include <memory>

#include "core/term/event.h"
#include "core/ui/modal.h"
#include "core/ui/pointer.h"

namespace velto::app {

class MouseRouter {
 public:
  // Route hands ev on: to modal when there is one, else to the layers in
  // order. The layers outlive the router.
  void Route(const term::MouseEvent& ev, const std::shared_ptr<ui::Modal>& modal,
             std::initializer_list<ui::Widget*> layers);

 private:
  ui::PressTracker press_;
  std::weak_ptr<ui::Modal> modal_;  // the dialog that took the held press
  ui::Widget* layer_ = nullptr;     // or the layer that did
  term::MouseEvent last_;           // the last event the holder saw
};

}  // namespace velto::app
