// Text helpers that reproduce the formatting conventions the program's
// messages rely on: %q quoting and padding counted in code points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Quote writes s as a double-quoted literal with escapes (the %q verb).
std::string Quote(std::string_view s);
// EscapeControls writes s for a terminal: control characters, other
// characters that do not print, and invalid bytes as Quote's escapes; the rest
// as it is.
std::string EscapeControls(std::string_view s);
// PadRight pads s with spaces to width code points (the %-Ns verb).
std::string PadRight(std::string_view s, std::size_t width);
// EqualFoldASCII compares a and b ignoring the case of ASCII letters (header
// names, file keys).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Split cuts s at every sep; n separators give n + 1 parts (so "" gives one).
std::vector<std::string> Split(std::string_view s, char sep);

// Wrap breaks s into lines of at most width terminal columns: at its line
// feeds, then at the last space that fits (the spaces at a break go), or
// inside a word longer than a line. A line that fits is kept as it is.
std::vector<std::string> Wrap(std::string_view s, int width);

}  // namespace velto
