// One character cell as every grid of cells in the editor holds it: the
// screen's back buffer, the painter's, and (without the mark) the built-in
// terminal emulator's.
#pragma once

#include "core/term/color.h"

namespace velto::term {

// A character two columns wide fills its cell and the next, which holds
// WideTail in place of a character; nothing is ever drawn over one half of
// it. A cell holds WideTail exactly when the cell before it is a wide
// character's first half.
inline constexpr char32_t WideTail = 0xFFFFFFFF;

// A cell holds one character and at most one combining mark after it.
struct Cell {
  char32_t ch = U' ';
  Style style;
  char32_t mark = 0;  // a combining character drawn with ch, or 0
  bool operator==(const Cell&) const = default;
};

}  // namespace velto::term
