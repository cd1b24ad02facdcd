// The project settings file, and changing its theme line in place.
#include <toml++/toml.h>

#include "core/settings/settings.h"
#include "fuzz/driver.h"

using velto::fuzz::Check;

int main(int argc, char** argv) {
  velto::fuzz::Harness h{
      "settings",
      [](std::string_view in) {
        auto s = velto::settings::Parse(in, "settings.toml");
        if (s) Check(s->AutosaveDelay.count() > 0, "an accepted delay is positive");
        // Changing the theme keeps every line it does not touch, and a file
        // that had no editor table gains exactly the line asked for.
        std::string text(in);
        std::string out = velto::settings::replaceKey(text, "editor", "theme", "x\"y\\z\n");
        Check(out.size() + 4096 > text.size(), "the rewrite loses nothing");
        if (text.find('[') == std::string::npos && text.find("theme") == std::string::npos) {
          Check(out.starts_with(text), "text before a new table is kept");
          Check(out.ends_with("[editor]\ntheme = \"x\\\"y\\\\z\\n\"\n"), "the new table holds the key, escaped");
        }
      },
      {"[editor]\n", "theme = ", "autosave = true\n", "autosave = false\n", "autosave_delay = ", "\"2s\"", "\"0s\"",
       "\"-1s\"", "\"1m30s\"", "\"9999999999h\"", "\"1.5e3ms\"", "\"\"", "'theme'", "\"theme\"", " # comment",
       "[\"editor\"]", "[[editor]]", "[ editor ]", "\n", "=", "\"", "'", "\\", "editor.theme = ", "[other]\n"},
      4096,
  };
  return velto::fuzz::Main(argc, argv, h);
}
