// Parser turns the bytes a child writes to its terminal into changes of a
// Screen: UTF-8 text, C0 controls, escape and control sequences, and the
// operating-system strings that carry the window title. It keeps its state
// across writes, so a sequence may be split anywhere between reads. It never
// answers queries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/terminal/screen.h"

namespace velto::terminal {

class Parser {
 public:
  static constexpr int MaxParams = 32;
  static constexpr std::size_t MaxString = 4096;
  // Titles are cut to this many code points.
  static constexpr std::size_t MaxTitle = 256;
  // A clipboard string (OSC 52) may be this long, its text in base64.
  static constexpr std::size_t MaxClipboard = 1 << 20;

  explicit Parser(terminal::Screen& screen);  // NewParser

  // Write feeds every byte in order; it never fails.
  std::size_t Write(std::string_view bytes);
  const std::string& Title() const { return title_; }
  // TitleChanges counts the times the title changed: a window that shows
  // it looks again only when the count has moved.
  std::uint64_t TitleChanges() const { return titleChanges_; }
  bool TakeBell() { return std::exchange(bell_, false); }
  // TakeClipboard gives the text the child last set the clipboard to, once.
  std::optional<std::string> TakeClipboard() { return std::exchange(clipboard_, std::nullopt); }
  terminal::Screen& Screen() { return *screen_; }
  const terminal::Screen& Screen() const { return *screen_; }

 private:
  enum class State : std::uint8_t { Ground, Escape, CSI, String, StringEscape, Skip };

  void step(unsigned char b);
  void ground(unsigned char b);
  void control(unsigned char b);  // C0 bytes other than ESC
  void text(unsigned char b);
  void flushPartial();
  void escape(unsigned char b);
  void csi(unsigned char b);
  void execute(unsigned char final);
  void privateMode(bool set);
  void sgr();
  void applyString();
  void clipboardString();
  void beginEscape();
  std::uint32_t param(int i, std::uint32_t def) const;

  terminal::Screen* screen_;
  State state_ = State::Ground;
  std::array<std::uint32_t, MaxParams> params_{};
  int nparams_ = 0;
  std::uint32_t sub_ = 0;  // bit i: parameter i was introduced by a colon
  unsigned char private_ = 0;
  unsigned char intermediate_ = 0;
  bool ignore_ = false;  // the sequence is malformed and will be dropped
  std::string osc_;
  bool oscDropped_ = false;
  unsigned char partial_[4] = {};
  int npartial_ = 0;
  int need_ = 0;  // bytes the partial character needs in all, 0 for a bad run
  std::string title_;
  std::uint64_t titleChanges_ = 0;
  bool bell_ = false;
  std::optional<std::string> clipboard_;
};

}  // namespace velto::terminal
