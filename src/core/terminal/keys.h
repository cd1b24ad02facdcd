// The byte sequences that terminal programs expect for keys, in the xterm
// encodings (with the xterm modifier parameter on cursor, editing and
// function keys).
#pragma once

#include <string>
#include <string_view>

#include "core/term/event.h"

namespace velto::terminal {

// Encode gives the bytes for key; empty when the key has no encoding.
std::string Encode(const term::KeyEvent& key, bool applicationCursor);

// PasteBytes wraps pasted text in the paste brackets when the program asked
// for them (mode 2004), so that a shell does not run pasted lines one by
// one; the text may not close the brackets itself.
std::string PasteBytes(std::string_view text, bool bracketed);

// MouseBytes encodes a mouse report for a child that asked for them: code
// is the button (0 primary, 1 middle, 2 secondary, 64 wheel up, 65 wheel
// down), plus 32 for a motion and 4, 8, 16 for Shift, Alt, Ctrl; release
// says that the button went up. col and row count from 0. In the SGR
// encoding (mode 1006) any place can be told; in the old one only up to
// column and row 223, else nothing is sent.
std::string MouseBytes(int code, bool release, int col, int row, bool sgr);

}  // namespace velto::terminal
