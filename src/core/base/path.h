// Lexical path helpers with the semantics the program's file names rely on:
// Clean resolves "." and ".." lexically, Base("") is ".".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace velto::path {

std::string Clean(std::string_view p);
std::string Join(std::initializer_list<std::string_view> parts);
inline std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }
std::string Base(std::string_view p);
std::string Dir(std::string_view p);
std::string Ext(std::string_view p);
// Within tells whether p is dir or lies below it, by their names (no links
// followed): "/a/bc" is not within "/a/b"; every absolute path is within "/".
bool Within(std::string_view p, std::string_view dir);
inline bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }
Result<std::string> Abs(std::string_view p);
Result<std::string> Rel(std::string_view base, std::string_view target);
// CanonicalPath is p made absolute with symbolic links resolved; the part
// of the path that does not exist yet is appended as it is.
std::string CanonicalPath(std::string_view p);
// Getwd is the current working directory.
Result<std::string> Getwd();
// HomeDir is $HOME, or empty when unset.
std::string HomeDir();
// Getenv is the variable's value, empty when unset.
std::string Getenv(const char* name);

}  // namespace velto::path
