// Terminal events: keys, mouse, paste brackets, resizes and wake-ups.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace velto::term {

enum class Key : std::uint16_t {
  Rune,
  Enter, Esc, Tab, Backtab, Backspace, Backspace2, Delete, Insert,
  Home, End, PgUp, PgDn, Up, Down, Left, Right,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  CtrlSpace,
  CtrlA, CtrlB, CtrlC, CtrlD, CtrlE, CtrlF, CtrlG, CtrlH, CtrlI, CtrlJ, CtrlK, CtrlL, CtrlM,
  CtrlN, CtrlO, CtrlP, CtrlQ, CtrlR, CtrlS, CtrlT, CtrlU, CtrlV, CtrlW, CtrlX, CtrlY, CtrlZ,
  CtrlBackslash, CtrlRightSq, CtrlCaret, CtrlUnderscore,
};

enum Mod : std::uint8_t { ModNone = 0, ModShift = 1, ModCtrl = 2, ModAlt = 4, ModMeta = 8 };

// CtrlKey is the key code of Ctrl with a letter ('a'..'z', either case).
constexpr Key CtrlKey(char32_t letter) {
  if (letter >= 'A' && letter <= 'Z') letter += 32;
  return static_cast<Key>(static_cast<std::uint16_t>(Key::CtrlA) + (letter - 'a'));
}
constexpr Key FKey(int n) { return static_cast<Key>(static_cast<std::uint16_t>(Key::F1) + n - 1); }

struct KeyEvent {
  Key key = Key::Rune;
  char32_t ch = 0;  // the character, for Key::Rune
  std::uint8_t mods = ModNone;

  bool Has(Mod m) const { return (mods & m) != 0; }
  bool operator==(const KeyEvent&) const = default;
};

enum Button : std::uint8_t {
  ButtonNone = 0,
  Button1 = 1,  // primary
  Button2 = 2,  // secondary
  Button3 = 4,  // middle
  WheelUp = 8,
  WheelDown = 16,
};

struct MouseEvent {
  int x = 0, y = 0;
  std::uint8_t buttons = ButtonNone;  // empty: release or motion
  std::uint8_t mods = ModNone;
  bool operator==(const MouseEvent&) const = default;
};

// A bracketed paste arrives as a start and an end; the end carries the
// pasted bytes as the terminal sent them (UTF-8, line breaks unchanged),
// shared, since a paste may be large and events are copied.
struct PasteEvent {
  bool start = true;  // false: end of the paste
  std::shared_ptr<const std::string> body;

  const std::string& Text() const;
  bool operator==(const PasteEvent& o) const { return start == o.start && Text() == o.Text(); }
};
// PasteEnd is the end of a paste that brought text.
PasteEvent PasteEnd(std::string text);

struct ResizeEvent {
  int w = 0, h = 0;
  bool operator==(const ResizeEvent&) const = default;
};

struct WakeEvent {
  std::chrono::steady_clock::time_point when{};
  bool operator==(const WakeEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, ResizeEvent, WakeEvent>;

// Describe gives a short readable name of an event, for tests and messages.
std::string Describe(const Event& ev);

}  // namespace velto::term
