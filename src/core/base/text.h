// Text helpers that reproduce the formatting conventions the program's
// messages rely on: %q quoting and padding counted in code points.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace velto {

// Quote writes s as a double-quoted literal with escapes (the %q verb).
std::string Quote(std::string_view s);
// EscapeControls writes s for a terminal: control characters, other
// characters that do not print, and invalid bytes as Quote's escapes; the rest
// as it is.
std::string EscapeControls(std::string_view s);
// PercentDecode reads the %XX escapes of a part of a URL; a "%" without two
// hexadecimal digits after it fails with "invalid URL escape" and the escape.
Result<std::string> PercentDecode(std::string_view s);
// PadRight pads s with spaces to width code points (the %-Ns verb).
std::string PadRight(std::string_view s, std::size_t width);
// EqualFoldASCII compares a and b ignoring the case of ASCII letters (header
// names, file keys).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// TrimSpace cuts ASCII white space (space, \t, \n, \v, \f, \r) from both
// ends of s; Trim cuts the characters of cut.
std::string_view TrimSpace(std::string_view s);
std::string_view Trim(std::string_view s, std::string_view cut);
// LowerASCII lower-cases the ASCII letters of s (file extensions, keys);
// Lower lower-cases every letter that has a one-to-one lower case.
std::string LowerASCII(std::string_view s);
std::string Lower(std::string_view s);
// Plural is "1 word" or "N words".
std::string Plural(std::size_t n, std::string_view word);

// Split cuts s at every sep; n separators give n + 1 parts (so "" gives one).
std::vector<std::string> Split(std::string_view s, char sep);

// SplitLines cuts text at its line feeds: a final line feed ends the last
// line rather than starting an empty one ("a\nb\n" and "a\nb" both give
// "a", "b"; "" gives none).
std::vector<std::string_view> SplitLines(std::string_view text);

// CountLineFeeds counts the '\n' bytes of s, 64 bytes a step: pastes, files
// and edits are counted with it, whatever the length of their lines.
std::size_t CountLineFeeds(std::string_view s);

// Wrap breaks s into lines of at most width terminal columns (a wide
// character takes two, a combining mark none): at its line feeds, then at the
// last space that fits (the spaces at a break go), or inside a word only when
// it alone is wider than a line. A character keeps its marks on its line, and
// one wider than the line stands alone. A line that fits is kept as it is.
std::vector<std::string> Wrap(std::string_view s, int width);
// WrapSpans is where Wrap's lines lie in s, as byte offsets [first, second):
// a line's text is s's bytes there (Wrap gives them with every byte that is
// not UTF-8 as U+FFFD), for text whose parts are drawn each in its own way.
std::vector<std::pair<std::size_t, std::size_t>> WrapSpans(std::string_view s, int width);

}  // namespace velto
