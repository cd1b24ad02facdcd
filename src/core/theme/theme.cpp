#include "core/theme/theme.h"

#include <atomic>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <toml++/toml.h>

#include "core/base/regular_file.h"
#include "core/base/path.h"
#include "core/base/text.h"

namespace velto::theme {

namespace {

// Nothing records the names already visited, so this limit is what ends an inheritance loop. The
// first theme has depth 0, and the one at depth 16 may no longer inherit.
constexpr int kMaxDepth = 16;
// Style keys are a few parts long; a deeper one can only be an attack on the
// time and memory the loader spends per part.
constexpr int kMaxKeyParts = 32;
const term::Style kRootDefault{term::Color::Palette(15), term::Color::Palette(0), term::AttrNone};

using StyleMap = std::map<std::string, term::Style, std::less<>>;

// lookup is the fallback rule, for the styles being resolved and for a theme's own.
template <typename Map>
term::Style lookup(const Map& styles, std::string_view key) {
  for (;;) {
    if (auto it = styles.find(key); it != styles.end()) return it->second;
    auto dot = key.rfind('.');
    if (dot == std::string_view::npos) break;
    key = key.substr(0, dot);
  }
  if (auto it = styles.find(std::string_view("default")); it != styles.end()) return it->second;
  return term::Style{};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One entry as written, before its colours are parsed. An absent flag and one set to false look
// the same here, and an absent colour is an empty string, which ParseColor reads as "keep".
struct Entry {
  std::string fg, bg;
  bool bold = false, underline = false, italic = false, reverse = false, dim = false, blink = false;
};

struct File {
  std::string name, description, inherits;
  std::vector<std::pair<std::string, Entry>> colors;
};

std::string where(const toml::node& n) {
  const auto& src = n.source();
  return fmt::format("line {}, column {}", src.begin.line, src.begin.column);
}

// decodeEntries reads the colors table. A key written unquoted with dots
// (menu.bar = {...}) arrives as nested tables; it is read as the dotted key.
// With tablesOnly, the scalars of table belong to the entry above and are
// skipped (the nested tables are read in place, never copied).
Status decodeEntries(const toml::table& table, const std::string& prefix,
                     std::vector<std::pair<std::string, Entry>>& out, bool tablesOnly = false) {
  for (const auto& [k, v] : table) {
    if (tablesOnly && !v.is_table()) continue;
    std::string key = prefix + std::string(k.str());
    // 32 parts have 31 dots and pass; 32 dots mean 33 parts and fail. The test comes before the
    // recursion, so it also bounds how deep decodeEntries can nest.
    if (std::count(key.begin(), key.end(), '.') >= kMaxKeyParts) {
      // The key may be very long, so the message shows its first 64 bytes at most.
      std::string shown = key.substr(0, 64) + (key.size() > 64 ? "…" : "");
      return Fail(Errorf("{}: colors.{} has more than {} dotted parts", where(v), Quote(shown), kMaxKeyParts));
    }
    const toml::table* et = v.as_table();
    if (!et) return Fail(Errorf("{}: colors.{} must be a table", where(v), Quote(key)));
    Entry e;
    bool scalar = false;
    for (const auto& [fk, fv] : *et) {
      std::string_view field = fk.str();
      if (fv.is_table()) continue;  // a deeper dotted key, read below
      // Set before the field name is looked at, so even an ignored field makes the table count as
      // an entry.
      scalar = true;
      if (field == "fg" || field == "bg") {
        if (!fv.is_string()) return Fail(Errorf("{}: colors.{}.{} must be a string", where(fv), Quote(key), field));
        (field == "fg" ? e.fg : e.bg) = *fv.value<std::string>();
        continue;
      }
      bool* flag = field == "bold"        ? &e.bold
                   : field == "underline" ? &e.underline
                   : field == "italic"    ? &e.italic
                   : field == "reverse"   ? &e.reverse
                   : field == "dim"       ? &e.dim
                   : field == "blink"     ? &e.blink
                                          : nullptr;
      if (!flag) continue;  // keys the file format does not define are ignored
      if (!fv.is_boolean()) return Fail(Errorf("{}: colors.{}.{} must be a boolean", where(fv), Quote(key), field));
      *flag = *fv.value<bool>();
    }
    bool nested = false;
    for (const auto& [fk, fv] : *et) nested |= fv.is_table();
    // A table that holds only other tables is just a step in a dotted key. If menu.bar = {...}
    // also produced an entry for "menu", that blank entry would replace an inherited "menu" with
    // the default style. A wholly empty table does count as an entry.
    if (scalar || !nested) out.emplace_back(key, e);
    if (nested) {
      if (auto s = decodeEntries(*et, key + ".", out, true); !s) return s;
    }
  }
  return {};
}

Result<File> decode(std::string_view text) {
  toml::table t;
  try {
    t = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return Fail(Errorf("line {}, column {}: {}", e.source().begin.line, e.source().begin.column, e.description()));
  }
  File f;
  // A missing key is no error and leaves the field empty; Parse takes an empty inherits to mean no
  // parent.
  auto str = [&](const char* key, std::string& out) -> Status {
    const toml::node* n = t.get(key);
    if (!n) return {};
    if (!n->is_string()) return Fail(Errorf("{}: {} must be a string", where(*n), key));
    out = *n->value<std::string>();
    return {};
  };
  if (auto s = str("name", f.name); !s) return Fail(s.error());
  if (auto s = str("description", f.description); !s) return Fail(s.error());
  if (auto s = str("inherits", f.inherits); !s) return Fail(s.error());
  if (const toml::node* c = t.get("colors")) {
    const toml::table* ct = c->as_table();
    if (!ct) return Fail(Errorf("{}: colors must be a table", where(*c)));
    if (auto s = decodeEntries(*ct, "", f.colors); !s) return Fail(s.error());
  }
  return f;
}

int dots(std::string_view k) { return static_cast<int>(std::count(k.begin(), k.end(), '.')); }

Result<StyleMap> resolveStyles(std::vector<std::pair<std::string, Entry>> entries, StyleMap base) {
  if (!base.contains("default")) base["default"] = kRootDefault;
  // Fewer dots come first, so "menu" is finished before "menu.bar" builds on it, whatever their
  // order in the file. The name breaks ties to keep the result repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    int da = dots(a.first), db = dots(b.first);
    if (da != db) return da < db;
    return a.first < b.first;
  });
  for (const auto& [key, e] : entries) {
    auto dot = key.rfind('.');
    std::string parent = dot == std::string::npos ? "default" : key.substr(0, dot);
    // The start is the style of the parent key, not the value inherited for this same key. With
    // "menu" on teal, a "menu.item" that sets only fg = "red" becomes red on teal, and the
    // inherited "menu.item" is lost.
    term::Style st = lookup(base, parent);
    auto apply = [&](const std::string& text, bool fg) -> Status {
      auto c = ParseColor(text);
      if (!c) return Fail(Wrap(c.error(), "{}", fg ? "fg" : "bg"));
      if (*c) (fg ? st.fg : st.bg) = **c;
      return {};
    };
    if (auto s = apply(e.fg, true); !s) return Fail(Wrap(s.error(), "colors.{}", Quote(key)));
    if (auto s = apply(e.bg, false); !s) return Fail(Wrap(s.error(), "colors.{}", Quote(key)));
    // Flags are only ever added, so a key cannot switch off an attribute that its parent key has.
    if (e.bold) st.attrs |= term::AttrBold;
    if (e.underline) st.attrs |= term::AttrUnderline;
    if (e.italic) st.attrs |= term::AttrItalic;
    if (e.reverse) st.attrs |= term::AttrReverse;
    if (e.dim) st.attrs |= term::AttrDim;
    if (e.blink) st.attrs |= term::AttrBlink;
    base[key] = st;
  }
  return base;
}

Result<Theme> loadNamed(const std::string& name, const std::string& userDir, int depth);

Result<Theme> loadFileAt(const std::string& file, const std::string& userDir, int depth) {
  auto text = ReadRegularFile(file);
  if (!text) return Fail(Wrap(text.error(), "theme: read {}", file));
  // The file name less ".toml" serves as the theme's name when the text gives none.
  std::string base = path::Base(file);
  if (base.ends_with(".toml")) base.resize(base.size() - 5);
  auto t = Parse(*text, base, userDir, depth);
  if (!t) return Fail(Wrap(t.error(), "theme: {}", file));
  return t;
}

Result<Theme> loadNamed(const std::string& name, const std::string& userDir, int depth) {
  if (name.empty()) return Fail(Error(ErrNotFound.Text() + ": empty name", ErrNotFound));
  // The name becomes part of a path below, and it may come from another theme's inherits, so
  // separators and ".." are refused to keep the lookup inside userDir.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    return Fail(Error(fmt::format("{}: {} is not a plain theme name", ErrNotFound.Text(), Quote(name)), ErrNotFound));
  if (!userDir.empty()) {
    std::string file = path::Join(userDir, name + ".toml");
    struct stat st;
    // Once the user file exists its result is final: a broken one reports its error and does not
    // fall through to the built-in of the same name.
    if (::stat(file.c_str(), &st) == 0) return loadFileAt(file, userDir, depth);
  }
  // Mapped only after the user directory was tried, so a user's monochrome.toml still wins.
  std::string builtin = name == "monochrome" ? "monochrome-dark" : name;
  for (const auto& e : EmbeddedThemes()) {
    if (e.name != builtin) continue;
    auto t = Parse(e.text, builtin, userDir, depth);
    if (!t) return Fail(Wrap(t.error(), "theme: embedded {}", builtin));
    return t;
  }
  return Fail(Error(fmt::format("{}: {}", ErrNotFound.Text(), Quote(builtin)), ErrNotFound));
}

}  // namespace

namespace {
std::atomic<std::uint64_t> themesMade{0};
}  // namespace

Theme::Theme() : id_(++themesMade) {}

Theme::Theme(std::string name, std::string description, std::map<std::string, term::Style, std::less<>> styles)
    : id_(++themesMade),
      name_(std::move(name)), description_(std::move(description)), styles_(std::move(styles)),
      index_(styles_.begin(), styles_.end()) {}

term::Style Theme::Style(std::string_view key) const { return lookup(index_, key); }

// There are three outcomes: a colour, an empty optional meaning that the caller keeps what it has,
// or an error. "default" matches in any letter case, while ColorFromName gets the text with its
// case unchanged.
Result<std::optional<term::Color>> ParseColor(std::string_view text) {
  std::string_view t = TrimSpace(text);
  std::string l = LowerASCII(t);
  if (l.empty() || l == "default" || l == "-") return std::optional<term::Color>();
  if (auto c = term::ColorFromName(t)) return std::optional<term::Color>(*c);
  if (t.size() == 7 && t[0] == '#') {
    std::uint32_t v = 0;
    bool ok = true;
    for (std::size_t i = 1; i < 7; ++i) {
      int d = hexDigit(t[i]);
      if (d < 0) ok = false;
      v = v * 16 + static_cast<std::uint32_t>(std::max(d, 0));
    }
    if (ok) return std::optional<term::Color>(term::Color::RGB(v));
  }
  return Fail(Errorf("unknown colour {}", Quote(text)));
}

Result<Theme> Parse(std::string_view text, const std::string& fallbackName, const std::string& userDir, int depth) {
  auto f = decode(text);
  if (!f) return Fail(Wrap(f.error(), "invalid TOML"));
  StyleMap base;
  if (f->inherits.empty()) {
    base["default"] = kRootDefault;
  } else {
    if (depth >= kMaxDepth) {
      return Fail(Errorf("inherits: chain deeper than {}, probably a loop", kMaxDepth));
    }
    auto parent = loadNamed(f->inherits, userDir, depth + 1);
    if (!parent) return Fail(Wrap(parent.error(), "inherits {}", Quote(f->inherits)));
    base = parent->Styles();
  }
  auto styles = resolveStyles(std::move(f->colors), std::move(base));
  if (!styles) return Fail(styles.error());
  // Only styles are inherited; name and description come from this text alone.
  return Theme(f->name.empty() ? fallbackName : f->name, f->description, std::move(*styles));
}

Result<Theme> Load(const std::string& name, const std::string& userDir) { return loadNamed(name, userDir, 0); }

Theme Default(const std::string& userDir) {
  if (auto t = Load("velto-classic", userDir)) return *t;
  return Theme("velto-classic", "", StyleMap{{"default", kRootDefault}});
}

std::vector<std::string> Available(const std::string& userDir) {
  std::set<std::string> names;
  for (const auto& e : EmbeddedThemes()) names.insert(std::string(e.name));
  if (!userDir.empty()) {
    std::error_code ec;
    std::filesystem::directory_iterator it(userDir, ec);
    // A directory that is missing or cannot be read sets ec, and the loop ends without an
    // exception, leaving the names found so far.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code ec2;
      if (it->is_directory(ec2)) continue;
      std::string n = it->path().filename().string();
      // The size test drops a file called just ".toml", whose theme name would be empty.
      if (n.size() > 5 && n.ends_with(".toml")) names.insert(n.substr(0, n.size() - 5));
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace velto::theme
