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

}  // namespace velto::terminal
