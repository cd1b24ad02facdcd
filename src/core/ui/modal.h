// Modal is what the application's modal stack holds: a widget with a
// result that is 0 while it is open (1 OK, 2 Cancel, 3 No).
#pragma once

#include "core/ui/widget.h"

namespace velto::ui {

enum Result : int { ResultNone = 0, ResultOK = 1, ResultCancel = 2, ResultNo = 3 };

class Modal : public virtual Widget {
 public:
  virtual int Result() const = 0;
  // CenterIn moves the dialog to the middle of r, keeping its size.
  virtual void CenterIn(Rect r) = 0;
};

}  // namespace velto::ui
