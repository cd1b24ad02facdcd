#include "core/settings/settings.h"

#include <vector>

#include "core/base/text.h"
#include "core/projectfile/kind.h"

namespace velto::settings {

namespace {

// "\r" counts as a blank so that a header in a file with CRLF line ends still ends in "]" once
// trimmed.
constexpr std::string_view kBlanks = " \t\r";

// Escaping the quote and the backslash keeps a value from ending the string early: q"b\s is
// written as "q\"b\\s".
std::string quoteTOML(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// tableName answers the table a header line names, or nothing.
std::optional<std::string> tableName(std::string_view line) {
  std::string_view t = Trim(line, kBlanks);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  // Brackets, blanks and quotes are stripped alike, so [editor], [ "editor" ] and [[editor]] all
  // give editor.
  auto strip = [](char c) { return c == '[' || c == ']' || c == ' ' || c == '\t' || c == '"' || c == '\''; };
  while (!t.empty() && strip(t.front())) t.remove_prefix(1);
  while (!t.empty() && strip(t.back())) t.remove_suffix(1);
  return std::string(t);
}

bool setsKey(std::string_view line, const std::string& key) {
  std::string_view t = Trim(line, kBlanks);
  for (const std::string& form : {key, "\"" + key + "\"", "'" + key + "'"}) {
    // The "=" must come right after the key or its blanks: for the key theme, the line themes =
    // "a" leaves s = "a" and is turned down.
    if (t.starts_with(form) && Trim(t.substr(form.size()), kBlanks).starts_with("=")) return true;
  }
  return false;
}

// commentOf finds a "#" outside quotes in a value part.
std::optional<std::string_view> commentOf(std::string_view v) {
  char quote = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quote) {
      // A backslash escapes only in a double-quoted string; skipping the next character keeps \"
      // from counting as the end. TOML's single-quoted strings have no escapes.
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return Trim(v.substr(i), kBlanks);
    }
  }
  return std::nullopt;
}

}  // namespace

const projectfile::Kind<Settings> kind({.Name = "settings.toml",
                                        .Template = &profile::Templates::Settings,
                                        .Decode = Parse,
                                        .UserDir = {},
                                        .Exists = ErrExists});

std::string Path(const std::string& projectDir, const profile::Profile& p) { return kind.Path(projectDir, p); }

bool Exists(const std::string& projectDir, const profile::Profile& p) { return kind.Exists(projectDir, p); }

Result<Settings> Load(const std::string& projectDir, const profile::Profile& p) {
  std::string file = Path(projectDir, p);
  auto got = kind.Load(file);
  if (!got) return Fail(got.error());
  // An empty result without an error means there is no file. The new error adds the path to the
  // text and still compares as ErrNotFound under Is.
  if (!*got) return Fail(Error(ErrNotFound.Text() + ": " + file, ErrNotFound));
  return **got;
}

Result<Settings> Parse(std::string_view text, const std::string& file) {
  auto doc = projectfile::ParseTOML(text, file);
  if (!doc) return Fail(Wrap(doc.error(), "reading {}", file));
  const toml::table& t = *doc;
  Settings s;
  const toml::node* editor = t.get("editor");
  if (!editor) return s;
  const toml::table* et = editor->as_table();
  if (!et) return Fail(Errorf("reading {}: editor must be a table", file));
  using projectfile::Where;
  if (const toml::node* n = et->get("theme")) {
    if (!n->is_string()) return Fail(Errorf("reading {}: {}: editor.theme must be a string", file, Where(*n)));
    s.Theme = *n->value<std::string>();
  }
  if (const toml::node* n = et->get("autosave")) {
    if (!n->is_boolean()) return Fail(Errorf("reading {}: {}: editor.autosave must be true or false", file, Where(*n)));
    s.Autosave = *n->value<bool>();
  }
  if (const toml::node* n = et->get("autosave_delay")) {
    if (!n->is_string()) {
      return Fail(Errorf("reading {}: {}: editor.autosave_delay must be a string such as \"2s\"", file, Where(*n)));
    }
    std::string v = *n->value<std::string>();
    auto d = ParseDuration(v);
    if (!d) return Fail(Errorf("reading {}: autosave_delay {} is not a duration such as \"2s\"", file, Quote(v)));
    if (d->count() <= 0) return Fail(Errorf("reading {}: autosave_delay must be positive, not {}", file, Quote(v)));
    s.AutosaveDelay = *d;
  }
  if (const toml::node* n = et->get("system_clipboard")) {
    if (!n->is_boolean()) {
      return Fail(Errorf("reading {}: {}: editor.system_clipboard must be true or false", file, Where(*n)));
    }
    s.SystemClipboard = *n->value<bool>();
  }
  return s;
}

std::pair<std::string, Status> Create(const std::string& projectDir, const profile::Profile& p,
                                      const std::string& themeName) {
  return kind.Create(projectDir, p, {themeName, "2s"});
}

Status SetTheme(const std::string& file, const std::string& themeName) {
  auto text = projectfile::ReadFile(file);
  if (!text) return Fail(Wrap(text.error(), "reading {}", file));
  return projectfile::Write(file, replaceKey(*text, "editor", "theme", themeName));
}

std::string replaceKey(const std::string& text, const std::string& table, const std::string& key,
                       const std::string& value) {
  std::string quoted = quoteTOML(value);
  std::vector<std::string> lines = Split(text, '\n');
  auto join = [&] {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    return out;
  };
  std::string current;
  std::optional<std::size_t> header;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto name = tableName(lines[i])) {
      current = *name;
      // The first header is kept for the insertion below, while the search for the key goes on
      // through later headers of the same name.
      if (current == table && !header) header = i;
      continue;
    }
    if (current != table || !setsKey(lines[i], key)) continue;
    std::size_t eq = lines[i].find('=');
    if (eq == std::string::npos) return join();
    // The text up to the first "=" stays: theme = "old"  # keep me becomes theme = "new" # keep
    // me, with one blank before the comment.
    std::string rewritten = lines[i].substr(0, eq + 1) + " " + quoted;
    if (auto c = commentOf(std::string_view(lines[i]).substr(eq + 1))) rewritten += " " + std::string(*c);
    lines[i] = rewritten;
    return join();
  }
  if (header) {
    // Right after its header the new key is sure to belong to the table; further down another
    // header could already have begun.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header) + 1, key + " = " + quoted);
    return join();
  }
  std::string out = text;
  if (!out.empty() && out.back() != '\n') out += '\n';
  // A blank line sets the new table off from earlier content, but text of blanks alone gets none.
  // "[other]\nx = 1" first gains its missing line end, then the empty line.
  if (out.find_first_not_of(" \t\r\n") != std::string::npos) out += '\n';
  out += "[" + table + "]\n" + key + " = " + quoted + "\n";
  return out;
}

}  // namespace velto::settings
