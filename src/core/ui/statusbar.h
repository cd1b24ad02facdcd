// StatusBar: the bottom row, with clickable key hints, a transient message
// that replaces them, and an extra text at the right.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/ui/painter.h"
#include "core/ui/pointer.h"
#include "core/ui/widget.h"

namespace velto::ui {

struct StatusItem {
  std::string Key;
  std::string Label;
  std::function<void()> Action;
  int width() const;
};

class StatusBar : public Box {
 public:
  void SetItems(std::vector<StatusItem> items) { items_ = std::move(items); }
  const std::vector<StatusItem>& Items() const { return items_; }
  void SetMessage(std::string text) { message_ = std::move(text); }
  const std::string& Message() const { return message_; }
  void SetExtra(std::string text) { extra_ = std::move(text); }
  const std::string& Extra() const { return extra_; }

  void Draw(Painter& p, const theme::Theme& t) override;
  bool HandleMouse(const term::MouseEvent& ev) override;

 private:
  int limit() const;       // first column the items may not reach
  int itemAt(int x) const;  // index of the drawn item at screen column x, or -1
  std::vector<StatusItem> items_;
  std::string message_;
  std::string extra_;
  PressTracker press_;
  int pressed_ = -1;  // the item that took the held press
};

}  // namespace velto::ui
