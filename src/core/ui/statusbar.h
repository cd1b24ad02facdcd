// StatusBar: the bottom row, with clickable key hints, a transient message
// that replaces them, and an extra text at the right.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
  bool sameItems() const;   // the items are those last drawn
  std::vector<StatusItem> items_;
  std::string message_;
  std::string extra_;
  // The theme's styles, looked up once per theme.
  struct styles {
    std::uint64_t theme = 0;
    term::Style base, hint, key;
  } styles_;
  // What the last draw showed, so that a partial frame paints only the
  // extra text again when nothing else changed.
  struct drawnRecord {
    std::uint64_t theme = 0;
    Rect bounds;
    std::string message;
    int shown = 0;  // items drawn
    bool operator==(const drawnRecord&) const = default;
  };
  std::optional<drawnRecord> drawn_;
  int drawnLimit_ = 0;
  std::vector<std::pair<std::string, std::string>> itemsDrawn_;  // key and label
  PressTracker press_;
  int pressed_ = -1;  // the item that took the held press
};

}  // namespace velto::ui
