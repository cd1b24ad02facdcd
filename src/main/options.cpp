/*
 * Turns the program's arguments into an options value and prints the usage text, both driven by
 * one table of flags. parseFlags reads options from the front, looks each up in the table and
 * stores it through set; the first argument that is no option starts the file list. The first
 * error or help request ends parsing at once, with the files not filled in.
 */
#include "main/options.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace velto::cli {

namespace {

// A new flag needs a row in kFlags and a branch in set, which matches by the same name.
struct flagDef {
  const char* name;
  bool isBool;
  const char* help;
};

// In the order the usage lists them.
const flagDef kFlags[] = {
    {"list-themes", true, "print the available themes and exit"},
    {"load-config", false,
     "copy the .velto-js directory found at this repository URL into the working directory, then exit"},
    {"no-lsp", true, "do not start a language server"},
    {"theme", false, "colour theme to start with (default from the project, else velto-classic)"},
    {"version", true, "print the version and exit"},
};

// Accepts just these spellings, so "yes" or "tRUE" fails. On failure out is left as it was.
bool parseBool(const std::string& s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

// String flags read text and boolean ones read b; the caller passes a filler for the other.
void set(options& o, const std::string& name, const std::string& text, bool b) {
  if (name == "theme") o.theme = text;
  else if (name == "load-config") o.loadConfig = text;
  else if (name == "list-themes") o.listThemes = b;
  else if (name == "no-lsp") o.noLSP = b;
  else if (name == "version") o.version = b;
}

}  // namespace

std::string usage(const std::string& program) {
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const auto& f : kFlags) {
    out += fmt::format("  -{}{}\n    \t{}\n", f.name, f.isBool ? "" : " string", f.help);
  }
  return out;
}

ParseResult parseFlags(const std::vector<std::string>& args) {
  ParseResult r;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i];
    // A lone "-" is too short to be an option and counts as a file.
    if (a.size() < 2 || a[0] != '-') break;
    std::size_t dashes = 1;
    if (a[1] == '-') {
      ++dashes;
      if (a.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    // At most two dashes are removed, so "---x" leaves "-x" and is refused.
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      r.kind = ParseResult::Kind::Error;
      r.error = fmt::format("bad flag syntax: {}", a);
      return r;
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // Splits at the first =, so -theme=a=b gives the value "a=b". hasValue tells -theme= with an
    // empty value from -theme with none.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const flagDef* def = nullptr;
    for (const auto& f : kFlags)
      if (name == f.name) def = &f;
    if (!def) {
      if (name == "h" || name == "help") {
        r.kind = ParseResult::Kind::Help;
        return r;
      }
      r.kind = ParseResult::Kind::Error;
      r.error = fmt::format("flag provided but not defined: -{}", name);
      return r;
    }
    // A boolean flag never takes the next argument: in "-no-lsp false", false is the first file.
    if (def->isBool) {
      bool b = true;
      if (hasValue && !parseBool(value, b)) {
        r.kind = ParseResult::Kind::Error;
        r.error = fmt::format("invalid boolean value {} for -{}: parse error", Quote(value), name);
        return r;
      }
      set(r.opts, name, "", b);
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) {
        r.kind = ParseResult::Kind::Error;
        r.error = fmt::format("flag needs an argument: -{}", name);
        return r;
      }
      // Taken even if it starts with a dash, so "-theme -no-lsp" sets the theme to "-no-lsp".
      value = args[i++];
    }
    set(r.opts, name, value, false);
  }
  r.opts.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

}  // namespace velto::cli
