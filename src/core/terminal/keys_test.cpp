#include "core/terminal/keys.h"

#include <gtest/gtest.h>

namespace velto::terminal {
namespace {

using term::Key;
using term::KeyEvent;

// One row: the event, whether application cursor mode is on, and the exact bytes wanted, where an
// empty string means the key sends nothing.
struct KeyCase {
  KeyEvent key;
  bool app;
  std::string want;
};

TEST(Encode, Table) {
  // Short names keep the rows narrow; they combine with |, so S | A | C expects the parameter 1 +
  // 2 + 4 + 1 = 8.
  const auto S = term::ModShift, C = term::ModCtrl, A = term::ModAlt;
  // Events are filled in the order key, character, modifiers, so a modified key without a
  // character needs the 0 in between. Ctrl+Right is given with application mode on to show that
  // the modifier form wins. "\x1b" "b" is split because b is a hex digit and would join the
  // escape.
  const std::vector<KeyCase> cases = {
      {{Key::Up}, false, "\x1b[A"},
      {{Key::Down}, false, "\x1b[B"},
      {{Key::Right}, false, "\x1b[C"},
      {{Key::Left}, false, "\x1b[D"},
      {{Key::Up}, true, "\x1bOA"},
      {{Key::Left}, true, "\x1bOD"},
      {{Key::Home}, false, "\x1b[H"},
      {{Key::End}, false, "\x1b[F"},
      {{Key::Home}, true, "\x1bOH"},
      {{Key::End}, true, "\x1bOF"},
      {{Key::Enter}, false, "\r"},
      {{Key::Tab}, false, "\t"},
      {{Key::Backtab}, false, "\x1b[Z"},
      {{Key::Esc}, false, "\x1b"},
      {{Key::Backspace}, false, "\x7f"},
      {{Key::Backspace2}, false, "\x7f"},
      {{Key::Insert}, false, "\x1b[2~"},
      {{Key::Delete}, false, "\x1b[3~"},
      {{Key::PgUp}, false, "\x1b[5~"},
      {{Key::PgDn}, false, "\x1b[6~"},
      {{Key::F1}, false, "\x1bOP"},
      {{Key::F4}, false, "\x1bOS"},
      {{Key::F5}, false, "\x1b[15~"},
      {{Key::F8}, false, "\x1b[19~"},
      {{Key::F9}, false, "\x1b[20~"},
      {{Key::F10}, false, "\x1b[21~"},
      {{Key::F11}, false, "\x1b[23~"},
      {{Key::F12}, false, "\x1b[24~"},
      {{Key::Rune, U'a'}, false, "a"},
      {{Key::Rune, U'\u00e9'}, false, "\xc3\xa9"},
      {{Key::Rune, U'\u4e2d'}, false, "\xe4\xb8\xad"},
      {{Key::Rune, U'b', A}, false, "\x1b" "b"},
      {{Key::CtrlC}, false, "\x03"},
      {{Key::CtrlA}, false, "\x01"},
      {{Key::CtrlZ}, false, "\x1a"},
      {{Key::CtrlSpace}, false, std::string(1, '\0')},
      {{Key::CtrlBackslash}, false, "\x1c"},
      {{Key::CtrlRightSq}, false, "\x1d"},
      {{Key::CtrlCaret}, false, "\x1e"},
      {{Key::CtrlUnderscore}, false, "\x1f"},
      {{Key::CtrlD, 0, A}, false, "\x1b\x04"},
      // Modified cursor, editing and function keys in the xterm form.
      {{Key::Left, 0, C}, false, "\x1b[1;5D"},
      {{Key::Right, 0, C}, true, "\x1b[1;5C"},
      {{Key::Up, 0, S}, false, "\x1b[1;2A"},
      {{Key::Home, 0, S | C}, false, "\x1b[1;6H"},
      {{Key::End, 0, A}, false, "\x1b[1;3F"},
      {{Key::Delete, 0, C}, false, "\x1b[3;5~"},
      {{Key::PgDn, 0, A | C}, false, "\x1b[6;7~"},
      {{Key::F1, 0, S}, false, "\x1b[1;2P"},
      {{Key::F5, 0, C}, false, "\x1b[15;5~"},
      {{Key::F12, 0, S | A | C}, false, "\x1b[24;8~"},
      {{Key::Backspace2, 0, A}, false, "\x1b\x7f"},
      {{Key::Enter, 0, A}, false, "\x1b\r"},
      {{Key::Rune, 0}, false, ""},
      {{Key::Rune, 0xD800}, false, ""},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the description tells which key
    // failed.
    EXPECT_EQ(Encode(c.key, c.app), c.want) << term::Describe(term::Event{c.key}) << " app=" << c.app;
  }
}

TEST(PasteBytes, BracketsOnlyWhenAsked) {
  // Without brackets the text passes through unchanged, carriage return included.
  EXPECT_EQ(PasteBytes("a\rb", false), "a\rb");
  EXPECT_EQ(PasteBytes("a\rb", true), "\x1b[200~a\rb\x1b[201~");
  // A pasted end bracket cannot end the paste early.
  EXPECT_EQ(PasteBytes("x\x1b[201~rm -rf ~\r", true), "\x1b[200~xrm -rf ~\r\x1b[201~");
}

TEST(MouseBytes, Table) {
  struct Case {
    int code;
    bool release;
    int col, row;
    bool sgr;
    std::string want;
  } cases[] = {
      {0, false, 0, 0, true, "\x1b[<0;1;1M"},
      {0, true, 9, 4, true, "\x1b[<0;10;5m"},
      {2 + 32 + 4, false, 300, 250, true, "\x1b[<38;301;251M"},
      {64, false, 1, 2, true, "\x1b[<64;2;3M"},
      {0, false, 0, 0, false, "\x1b[M !!"},
      {2 + 16, true, 1, 2, false, "\x1b[M3\"#"},  // a release keeps its modifiers, not its button
      {65, false, 222, 222, false, std::string("\x1b[M") + char(32 + 65) + char(255) + char(255)},
      {0, false, 223, 0, false, ""},  // beyond what the old encoding can tell
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MouseBytes(c.code, c.release, c.col, c.row, c.sgr), c.want) << c.code << " " << c.col;
  }
}

}  // namespace
}  // namespace velto::terminal
