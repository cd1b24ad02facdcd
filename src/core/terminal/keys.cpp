#include "core/terminal/keys.h"

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace velto::terminal {

using term::Key;
using term::KeyEvent;

namespace {

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 (Meta counts as Alt).
int modParam(const KeyEvent& k) {
  // Zero means no modifier and tells callers to use the short form. Shift with Ctrl gives 1 + 4 +
  // 1 = 6.
  int m = 0;
  if (k.Has(term::ModShift)) m |= 1;
  if (k.Has(term::ModAlt) || k.Has(term::ModMeta)) m |= 2;
  if (k.Has(term::ModCtrl)) m |= 4;
  return m == 0 ? 0 : m + 1;
}

bool alt(const KeyEvent& k) { return k.Has(term::ModAlt) || k.Has(term::ModMeta); }

// cursorKey: ESC [ X, or ESC O X in application mode, or ESC [ 1 ; m X with modifiers.
std::string cursorKey(char final, const KeyEvent& k, bool app) {
  // Modifiers win over application mode, as the ESC O form has no place for a parameter.
  int m = modParam(k);
  if (m) return fmt::format("\x1b[1;{}{}", m, final);
  return std::string(app ? "\x1bO" : "\x1b[") + final;
}

// tildeKey: ESC [ n ~, or ESC [ n ; m ~ with modifiers.
std::string tildeKey(int n, const KeyEvent& k) {
  int m = modParam(k);
  if (m) return fmt::format("\x1b[{};{}~", n, m);
  return fmt::format("\x1b[{}~", n);
}

std::string withAlt(const KeyEvent& k, std::string s) { return alt(k) ? "\x1b" + s : s; }

}  // namespace

std::string Encode(const KeyEvent& k, bool app) {
  switch (k.key) {
    case Key::Up: return cursorKey('A', k, app);
    case Key::Down: return cursorKey('B', k, app);
    case Key::Right: return cursorKey('C', k, app);
    case Key::Left: return cursorKey('D', k, app);
    case Key::Home: return cursorKey('H', k, app);
    case Key::End: return cursorKey('F', k, app);
    case Key::Enter: return withAlt(k, "\r");
    case Key::Tab: return withAlt(k, "\t");
    case Key::Backtab: return "\x1b[Z";
    case Key::Esc: return withAlt(k, "\x1b");
    case Key::Backspace:
    case Key::Backspace2: return withAlt(k, "\x7f");
    case Key::Insert: return tildeKey(2, k);
    case Key::Delete: return tildeKey(3, k);
    case Key::PgUp: return tildeKey(5, k);
    case Key::PgDn: return tildeKey(6, k);
    case Key::F1:
    case Key::F2:
    case Key::F3:
    case Key::F4: {
      // This needs F1 to F4 to be consecutive in the enum: F3 gives 'P' + 2 = 'R'.
      char c = static_cast<char>('P' + (static_cast<int>(k.key) - static_cast<int>(Key::F1)));
      int m = modParam(k);
      if (m) return fmt::format("\x1b[1;{}{}", m, c);
      return std::string("\x1bO") + c;
    }
    // The numbers skip 16 and 22, so they are listed rather than computed.
    case Key::F5: return tildeKey(15, k);
    case Key::F6: return tildeKey(17, k);
    case Key::F7: return tildeKey(18, k);
    case Key::F8: return tildeKey(19, k);
    case Key::F9: return tildeKey(20, k);
    case Key::F10: return tildeKey(21, k);
    case Key::F11: return tildeKey(23, k);
    case Key::F12: return tildeKey(24, k);
    case Key::Rune: {
      // Zero, surrogates and values past U+10FFFF give no bytes, even with Alt held, so no lone
      // ESC is sent.
      if (k.ch == 0 || k.ch > 0x10FFFF || (k.ch >= 0xD800 && k.ch <= 0xDFFF)) return {};
      return withAlt(k, utf8::EncodeRune(k.ch));
    }
    // The length is given because a "\0" literal would convert to an empty string.
    case Key::CtrlSpace: return withAlt(k, std::string(1, '\0'));
    case Key::CtrlBackslash: return withAlt(k, "\x1c");
    case Key::CtrlRightSq: return withAlt(k, "\x1d");
    case Key::CtrlCaret: return withAlt(k, "\x1e");
    case Key::CtrlUnderscore: return withAlt(k, "\x1f");
    default:
      // Relies on CtrlA to CtrlZ being consecutive: CtrlC gives 1 + 2 = 3.
      if (k.key >= Key::CtrlA && k.key <= Key::CtrlZ) {
        char c = static_cast<char>(1 + static_cast<int>(k.key) - static_cast<int>(Key::CtrlA));
        return withAlt(k, std::string(1, c));
      }
      return {};
  }
}

std::string PasteBytes(std::string_view text, bool bracketed) {
  if (!bracketed) return std::string(text);
  // A pasted end bracket would end the paste early and run what follows.
  std::string body(text);
  static constexpr std::string_view end = "\x1b[201~";
  // Each search starts again from the front, since an erase can join its two sides into a new end
  // bracket: ESC[2, ESC[201~, 01~ becomes ESC[201~ once the middle is gone.
  for (std::size_t at; (at = body.find(end)) != std::string::npos;) body.erase(at, end.size());
  return "\x1b[200~" + body + std::string(end);
}

std::string MouseBytes(int code, bool release, int col, int row, bool sgr) {
  if (col < 0 || row < 0) return {};
  if (sgr) return fmt::format("\x1b[<{};{};{}{}", code, col + 1, row + 1, release ? 'm' : 'M');
  // The old encoding tells a release without its button.
  if (release) code = (code & 28) | 3;
  if (col > 222 || row > 222) return {};
  std::string out = "\x1b[M";
  out += static_cast<char>(32 + code);
  out += static_cast<char>(33 + col);
  out += static_cast<char>(33 + row);
  return out;
}

}  // namespace velto::terminal
