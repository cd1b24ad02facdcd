// SimScreen keeps the cells in memory so that widgets and the whole
// application can be driven and inspected by tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/term/input.h"
#include "core/term/screen.h"

namespace velto::term {

class SimScreen : public GridScreen {
 public:
  explicit SimScreen(int w = 80, int h = 25);

  Status Init() override;
  void Fini() override;
  void EnableMouse() override { mouse_ = true; }
  void EnablePaste() override { paste_ = true; }
  void Show() override { ++frames_; }
  void Sync() override { ++frames_; ++syncs_; }
  // PollEvent returns the queued events in order. When the queue is empty it
  // returns nothing at once, unless blocking was asked for, in which case it
  // waits for a posted event or for Close.
  std::optional<Event> PollEvent() override;
  void PostEvent(Event ev) override;
  bool EventsPending() const override { return Pending() > 0; }
  void SetClipboard(const std::string& text) override { clipboard_ = text; }

  // Test controls.
  void SetSize(int w, int h);  // queues a ResizeEvent
  void InjectKey(Key k, char32_t ch = 0, std::uint8_t mods = ModNone);
  void InjectRune(char32_t ch, std::uint8_t mods = ModNone) { InjectKey(Key::Rune, ch, mods); }
  void InjectText(std::u32string_view text);
  void InjectMouse(int x, int y, std::uint8_t buttons, std::uint8_t mods = ModNone);
  void InjectPaste(std::u32string_view text);
  // InjectInput runs raw terminal bytes through the real input decoder and
  // queues what it makes; InputQuiet is the quiet time after them.
  void InjectInput(std::string_view bytes);
  void InputQuiet();
  void SetBlocking(bool on);
  void Close();  // the event source ends
  std::size_t Pending() const;

  // Inspection.
  std::string Row(int y) const;  // the row's characters as UTF-8
  std::string Text() const;      // every row, each followed by "\n"
  Style StyleAt(int x, int y) const { return grid_.Get(x, y).style; }
  char32_t RuneAt(int x, int y) const { return grid_.Get(x, y).ch; }
  const CursorState& Cursor() const { return cursor_; }
  const std::string& Clipboard() const { return clipboard_; }
  bool Initialised() const { return init_; }
  bool MouseEnabled() const { return mouse_; }
  bool PasteEnabled() const { return paste_; }
  int Frames() const { return frames_; }
  int Syncs() const { return syncs_; }

 private:
  std::string clipboard_;
  bool init_ = false, mouse_ = false, paste_ = false;
  int frames_ = 0, syncs_ = 0;
  InputDecoder decoder_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  bool blocking_ = false, closed_ = false;
};

}  // namespace velto::term
