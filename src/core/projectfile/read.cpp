/*
 * Reads project files and picks typed values out of their TOML, turning bad input into errors that
 * give line and column. The field helpers look keys up through FindKey, so they accept any ASCII
 * letter case.
 */
#include "core/projectfile/read.h"

#include "core/base/regular_file.h"
#include "core/base/text.h"

namespace velto::projectfile {

// Project files come with the repository: only a regular file is read, and
// only up to a bound (a FIFO would block, a link to /dev/zero never end).
Result<std::string> ReadFile(const std::string& path) { return ReadRegularFile(path); }

Result<toml::table> ParseTOML(std::string_view text, const std::string& path) {
  try {
    return toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    return Fail(Errorf("line {}, column {}: {}", e.source().begin.line, e.source().begin.column, e.description()));
  }
}

std::string Where(const toml::node& n) {
  return fmt::format("line {}, column {}", n.source().begin.line, n.source().begin.column);
}

// An exact match wins; otherwise the first key in the table's order that matches without regard to
// case. The pointer leads into t and is valid as long as that node is.
const toml::node* FindKey(const toml::table& t, std::string_view key) {
  if (const toml::node* n = t.get(key)) return n;
  for (const auto& [k, v] : t) {
    if (EqualFoldASCII(k.str(), key)) return &v;
  }
  return nullptr;
}

Result<std::vector<const toml::table*>> TablesOf(const toml::table& t, std::string_view key) {
  std::vector<const toml::table*> out;
  const toml::node* n = FindKey(t, key);
  // A missing key is no error and gives an empty list.
  if (!n) return out;
  const toml::array* arr = n->as_array();
  if (!arr) return Fail(Errorf("{}: {} must be a list of [[{}]] tables", Where(*n), key, key));
  for (const toml::node& e : *arr) {
    const toml::table* tt = e.as_table();
    if (!tt) return Fail(Errorf("{}: {} must be a list of [[{}]] tables", Where(e), key, key));
    out.push_back(tt);
  }
  return out;
}

// A missing key gives an empty string, the same as an empty value. kind and n appear just in the
// message, such as "tool 2: name must be a string".
Result<std::string> StringField(const toml::table& t, std::string_view key, std::string_view kind, std::size_t n) {
  const toml::node* v = FindKey(t, key);
  if (!v) return std::string();
  if (!v->is_string()) return Fail(Errorf("{}: {} {}: {} must be a string", Where(*v), kind, n, key));
  return *v->value<std::string>();
}

}  // namespace velto::projectfile
