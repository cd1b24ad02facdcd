// The terminal input decoder: whatever bytes a terminal (or anything
// pretending to be one) sends, in whatever pieces.
#include <variant>

#include "core/term/input.h"
#include "fuzz/driver.h"

using namespace velto::term;
using velto::fuzz::Check;

int main(int argc, char** argv) {
  velto::fuzz::Harness h{
      "decoder",
      [](std::string_view in) {
        if (in.empty()) return;
        // The first byte chooses the screen size and how the input is cut.
        unsigned char ctl = static_cast<unsigned char>(in[0]);
        in.remove_prefix(1);
        int w = 1 + (ctl & 0x0f) * 13, hgt = 1 + (ctl >> 4) * 7;
        InputDecoder d;
        d.SetSize(w, hgt);
        std::vector<Event> evs;
        std::size_t step = 1 + (ctl % 7);
        for (std::size_t i = 0; i < in.size(); i += step) {
          d.Feed(in.substr(i, step), evs);
          if (ctl & 0x80) d.Flush(evs);  // a quiet pause after every piece
        }
        d.Flush(evs);
        Check(!d.Pending(), "nothing is held back after a flush");
        for (const auto& e : evs) {
          if (auto* m = std::get_if<MouseEvent>(&e)) {
            Check(m->x >= 0 && m->x < w && m->y >= 0 && m->y < hgt, "mouse positions lie on the screen");
          } else if (auto* k = std::get_if<KeyEvent>(&e)) {
            if (k->key == Key::Rune)
              Check(k->ch <= 0x10FFFF && !(k->ch >= 0xD800 && k->ch <= 0xDFFF), "typed characters are characters");
          }
        }
        // Everything at once decodes to the same events as in pieces, unless
        // a pause split an escape from what followed it.
        if (!(ctl & 0x80)) {
          InputDecoder whole;
          whole.SetSize(w, hgt);
          std::vector<Event> all;
          whole.Feed(in, all);
          whole.Flush(all);
          Check(all == evs, "decoding does not depend on how the bytes arrive");
        }
      },
      {"\x1b", "\x1b[", "\x1bO", "\x1b[<", ";", ":", "M", "m", "~", "u", "\x1b[200~", "\x1b[201~", "\x1b[27;5;",
       "\x1b[<0;", "\x1b[<32;", "\x1b[<64;", "1;5", "\xc3", "\xe2\x82", "\xf0\x9f\x8e", "\xff", "\x7f", "\x00",
       "?", ">", "\x1b[1;", "A", "Z"},
      2048,
  };
  return velto::fuzz::Main(argc, argv, h);
}
