// Themes: named styles keyed by dotted names ("menu.bar"), loaded from TOML
// with inheritance; a key a theme lacks falls back along its dots to "default".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/term/color.h"

namespace velto::theme {

inline const Error ErrNotFound = NewError("theme: not found");

class Theme {
 public:
  Theme() = default;
  Theme(std::string name, std::string description, std::map<std::string, term::Style, std::less<>> styles)
      : name_(std::move(name)), description_(std::move(description)), styles_(std::move(styles)) {}

  // Style looks a key up with fallback: "a.b.c", "a.b", "a", then "default".
  term::Style Style(std::string_view key) const;
  const std::string& Name() const { return name_; }
  const std::string& Description() const { return description_; }
  const std::map<std::string, term::Style, std::less<>>& Styles() const { return styles_; }

 private:
  std::string name_;
  std::string description_;
  std::map<std::string, term::Style, std::less<>> styles_;
};

// Load finds a theme by name: a user file userDir/NAME.toml, else a built-in one.
Result<Theme> Load(const std::string& name, const std::string& userDir);
// Default is "velto-classic" looked up like any theme, or a minimal stand-in.
Theme Default(const std::string& userDir);
// Available lists the names that can be loaded, sorted.
std::vector<std::string> Available(const std::string& userDir);
// ParseColor reads a colour as theme files write it; nullopt for "keep".
Result<std::optional<term::Color>> ParseColor(std::string_view text);
// Parse builds a theme from TOML text (used for files and the built-ins).
Result<Theme> Parse(std::string_view text, const std::string& fallbackName, const std::string& userDir, int depth);

// The built-in theme files compiled into the program.
struct Embedded {
  std::string_view name;  // file name less ".toml"
  std::string_view text;
};
std::vector<Embedded> EmbeddedThemes();

}  // namespace velto::theme
