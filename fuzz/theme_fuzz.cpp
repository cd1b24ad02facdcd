// The theme loader: any TOML text as a theme file, parents included.
#include "core/theme/theme.h"
#include "fuzz/driver.h"

int main(int argc, char** argv) {
  velto::fuzz::Harness h{
      "theme",
      [](std::string_view in) {
        auto t = velto::theme::Parse(in, "fuzz", "", 0);
        if (!t) {
          velto::fuzz::Check(!t.error().Text().empty(), "a refusal says why");
          return;
        }
        // A theme that loads answers every key, however deep, with fallback.
        (void)t->Style("default");
        (void)t->Style("window.frame.active");
        (void)t->Style("a.b.c.d.e.f.g.h.i.j.k");
        (void)t->Style("");
        (void)t->Style(".");
      },
      {"[colors]\n", "name = ", "description = ", "inherits = ", "\"velto-classic\"", "\"velto-dark\"",
       "\"monochrome\"", "\"../x\"", " = { fg = \"red\", bg = \"#00ff00\", bold = true }\n", "menu.bar", "\"menu.bar\"",
       ".", "{", "}", "[", "]", "=", "\"", "'", "\n", "#", "#zzzzzz", "default", "-", "navy", "Navy", "bold = false",
       "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a", "\\u001b", "[[colors]]"},
      8192,
  };
  return velto::fuzz::Main(argc, argv, h);
}
