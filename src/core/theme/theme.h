// Themes: named styles keyed by dotted names ("menu.bar"), loaded from TOML
// with inheritance; a key a theme lacks falls back along its dots to "default".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.h"
#include "core/term/color.h"

namespace velto::theme {

inline const Error ErrNotFound = NewError("theme: not found");

class Theme {
 public:
  Theme();
  Theme(std::string name, std::string description, std::map<std::string, term::Style, std::less<>> styles);

  // Style looks a key up with fallback: "a.b.c", "a.b", "a", then "default".
  term::Style Style(std::string_view key) const;
  // Id is the same for copies of one theme and differs between any two
  // themes made: what is derived from a theme's styles may be kept by it.
  std::uint64_t Id() const { return id_; }
  const std::string& Name() const { return name_; }
  const std::string& Description() const { return description_; }
  const std::map<std::string, term::Style, std::less<>>& Styles() const { return styles_; }

 private:
  std::uint64_t id_;
  std::string name_;
  std::string description_;
  std::map<std::string, term::Style, std::less<>> styles_;
  // The same styles hashed: every frame looks up dozens of keys.
  struct keyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };
  std::unordered_map<std::string, term::Style, keyHash, std::equal_to<>> index_;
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
