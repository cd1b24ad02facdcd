// The terminal windows' escape-sequence parser: whatever a child writes to
// its terminal, the screen stays consistent.
#include <fmt/format.h>

#include "core/base/unicode.h"
#include "core/terminal/parser.h"
#include "fuzz/driver.h"

using namespace velto::terminal;
using velto::fuzz::Check;

int main(int argc, char** argv) {
  velto::fuzz::Harness h{
      "terminal_parser",
      [](std::string_view in) {
        if (in.empty()) return;
        // The first byte picks the screen's size and the size of each write; the rest is what the
        // child writes. With 0x21 the screen gets 1 + 1*9 = 10 and 1 + 2*3 = 7, and step is 1 + 33
        // % 5 = 4.
        unsigned char ctl = static_cast<unsigned char>(in[0]);
        in.remove_prefix(1);
        Screen s(1 + (ctl & 0x0f) * 9, 1 + (ctl >> 4) * 3);
        s.SetMaxScrollback(50);
        Parser p(s);
        std::size_t step = 1 + ctl % 5;
        // Pieces of 1 to 5 bytes cut escape sequences and UTF-8 characters across calls, so the
        // parser has to keep its state between writes. substr shortens the last piece.
        for (std::size_t i = 0; i < in.size(); i += step) p.Write(in.substr(i, step));
        auto size = s.Size();
        auto c = s.Cursor();
        Check(c.Row >= 0 && c.Row < size.Height && c.Col >= 0 && c.Col < size.Width, "the cursor is on the screen");
        Check(s.ScrollTop() >= 0 && s.ScrollTop() <= s.ScrollBottom() && s.ScrollBottom() < size.Height,
              "the scroll region lies on the screen");
        Check(s.ScrollbackLen() <= s.MaxScrollback(), "the scrollback is bounded");
        Check(p.Title().size() <= 4 * Parser::MaxTitle, "the title is bounded");
        for (int r = 0; r < size.Height; ++r) {
          const Line& l = s.Line(r);
          Check(static_cast<int>(l.size()) == size.Width, "every line is as wide as the screen");
          for (std::size_t i = 0; i < l.size(); ++i) {
            // A tail is valid only directly after a non-tail cell whose character is two columns
            // wide. The check further down asks the reverse, so a wide character in the last
            // column, or one half of a pair overwritten alone, fails.
            if (l[i].Tail()) {
              Check(i > 0 && !l[i - 1].Tail() && velto::unicode::CharWidth(l[i - 1].Rune) == 2, "wide tails");
              continue;
            }
            Check(l[i].Rune <= 0x10FFFF, "cells hold characters");
            if (velto::unicode::CharWidth(l[i].Rune) == 2) Check(i + 1 < l.size() && l[i + 1].Tail(), "wide heads");
          }
        }
      },
      {"\x1b[", "\x1b]", "\x1bP", "\x1b\\", "\x07", ";", "?", "m", "H", "J", "K", "r", "h", "l", "@", "P", "L", "M",
       "S", "T", "X", "\x1b[?1049h", "\x1b[?1049l", "\x1b[1;999r", "\x1b]0;title\x07", "\x1b" "7", "\x1b" "8", "\x1bM",
       "\x1b" "D", "\x1b" "c", "38;2;1;2;3", "48;5;200", "58;2;1;2;3", "58:5:9", "\xe4\xb8\xad", "\xf0\x9f\x8e\x89",
       "\xcc\x81", "\r\n", "\t", "\b",
       "99999", "2147483647", "\x9b", "\xff"},
      4096,
  };
  return velto::fuzz::Main(argc, argv, h);
}
