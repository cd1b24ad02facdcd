/*
 * Reads a project's tools from a TOML file and turns a tool's command, with {{label}} places for
 * values, into shell text. Load goes through kind, which is given decode; decode checks each tool,
 * and Load then fills in missing menus. decode, Placeholders and Fill share parsePlaceholders, so
 * a command that decode accepts also parses when it is filled. The quote tracking there and
 * ShellQuote depend on each other: a single-quoted value is one word only where no quote is
 * already open.
 */
#include "core/tools/tools.h"

#include <algorithm>

#include "core/base/path.h"
#include "core/base/text.h"
#include "core/projectfile/kind.h"

namespace velto::tools {

namespace {

// Built from the same list that decode checks against, so the message follows any change to it:
// "popup, terminal, editor".
std::string joinOutputs() {
  std::string out;
  for (const auto& o : Outputs) out += (out.empty() ? "" : ", ") + o;
  return out;
}

}  // namespace

namespace {

// shellQuotes follows the shell's quoting through text: quote is the quote
// character that is open ('\'', '"' or none), and escaped says that a
// backslash outside single quotes ended the text, taking the character after.
struct shellQuotes {
  char quote = 0;
  bool escaped = false;
  void scan(std::string_view text) {
    for (char c : text) {
      // The order of these tests matters: a pending escape takes its character first, and single
      // quotes come before the backslash because a backslash is plain inside them. In "\"" the
      // first quote opens, the backslash hides the second and the third closes.
      if (escaped) {
        escaped = false;
      } else if (quote == '\'') {
        if (c == '\'') quote = 0;
      } else if (c == '\\') {
        escaped = true;
      } else if (quote == '"') {
        if (c == '"') quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      }
    }
  }
};

}  // namespace

Result<std::vector<Placeholder>> parsePlaceholders(std::string_view command) {
  std::vector<Placeholder> out;
  std::size_t pos = 0;
  // Lives outside the loop so that each scan goes on from the state the earlier text left. Labels
  // are not scanned, so the apostrophe in {{it's}} opens nothing.
  shellQuotes quotes;
  while (true) {
    std::size_t open = command.find("{{", pos);
    if (open == std::string_view::npos) return out;
    std::size_t close = command.find("}}", open + 2);
    if (close == std::string_view::npos) return Fail(Errorf("{} is never closed", Quote(command.substr(open))));
    std::string_view inner = command.substr(open + 2, close - open - 2);
    std::string_view label = TrimSpace(inner);
    bool raw = false;
    if (label.ends_with("...")) {
      raw = true;
      label = TrimSpace(label.substr(0, label.size() - 3));
    }
    if (label.empty()) {
      // A doubled brace in the format prints one, so this gives {{, the untrimmed inner text and
      // }}.
      return Fail(Errorf("{{{{{}}}}} asks for a value but does not say what it is", inner));
    }
    // The value comes in single quotes: inside other quotes (or after a
    // backslash) those are plain characters, and the value would be read
    // as shell code.
    quotes.scan(command.substr(pos, open - pos));
    if (quotes.quote || quotes.escaped) {
      return Fail(Errorf("{} is inside quotes: a placeholder must stand outside quotes",
                         command.substr(open, close + 2 - open)));
    }
    out.push_back(Placeholder{std::string(label), raw, open, close + 2});
    pos = close + 2;
  }
}

std::string ShellQuote(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<Placeholder> Tool::Placeholders() const {
  auto all = parsePlaceholders(Command);
  if (!all) return {};
  std::vector<Placeholder> out;
  for (auto& ph : *all) {
    bool seen = false;
    // Only labels are compared, so {{a}} {{a...}} is listed once with the first one's Raw, while
    // Fill goes by each occurrence's own.
    for (const auto& o : out) seen = seen || o.Label == ph.Label;
    if (!seen) out.push_back(std::move(ph));
  }
  return out;
}

std::string Tool::Fill(const std::map<std::string, std::string>& values) const {
  auto all = parsePlaceholders(Command);
  if (!all) return Command;
  std::string out;
  std::size_t pos = 0;
  for (const auto& ph : *all) {
    // The offsets refer to Command, not to out, so a value that itself contains {{x}} is copied as
    // it is and not expanded.
    out.append(Command, pos, ph.start - pos);
    auto it = values.find(ph.Label);
    // A label without a value counts as empty: '' when quoted, nothing at all when raw.
    std::string_view v = it == values.end() ? std::string_view() : std::string_view(it->second);
    out += ph.Raw ? std::string(v) : ShellQuote(v);
    pos = ph.end;
  }
  out.append(Command, pos);
  return out;
}

std::string DefaultMenu(const profile::Profile& p) {
  std::string out;
  for (char c : p.ToolsMenu) {
    if (c != '~') out += c;
  }
  return out;
}

namespace {

// decode reads the tools of a file in file order; a tool without a menu
// is given the default one when it is loaded.
Result<File> decode(std::string_view text, const std::string& file) {
  File f;
  auto doc = projectfile::ParseTOML(text, file);
  if (!doc) return Fail(Wrap(doc.error(), "reading {}", file));
  auto tables = projectfile::TablesOf(*doc, "tool");
  if (!tables) return Fail(Wrap(tables.error(), "reading {}", file));
  std::size_t n = 0;
  for (const toml::table* t : *tables) {
    ++n;
    Tool tool;
    for (auto [key, field] : {std::pair{"name", &tool.Name}, std::pair{"command", &tool.Command},
                              std::pair{"output", &tool.Output}, std::pair{"menu", &tool.Menu}}) {
      auto v = projectfile::StringField(*t, key, "tool", n);
      if (!v) return Fail(Wrap(v.error(), "reading {}", file));
      *field = std::move(*v);
    }
    // A missing key arrives as an empty string, so leaving name out and writing name = "" fail
    // alike.
    if (tool.Name.empty()) return Fail(Errorf("reading {}: tool {} has no name", file, n));
    if (tool.Command.empty()) return Fail(Errorf("reading {}: tool {} has no command", file, Quote(tool.Name)));
    // An empty output passes and stays empty; anything else must match exactly, so "Popup" is
    // refused.
    if (!tool.Output.empty() && std::find(Outputs.begin(), Outputs.end(), tool.Output) == Outputs.end()) {
      return Fail(Errorf("reading {}: tool {} has output {}; want one of {}", file, Quote(tool.Name),
                         Quote(tool.Output), joinOutputs()));
    }
    // Parsed only for its error: Placeholders and Fill cannot report one, so a bad command has to
    // be stopped here.
    if (auto ph = parsePlaceholders(tool.Command); !ph) {
      return Fail(Wrap(ph.error(), "reading {}: tool {}", file, Quote(tool.Name)));
    }
    f.Tools.push_back(std::move(tool));
  }
  return f;
}

const projectfile::Kind<File> kind({.Name = "tools.toml",
                                    .Template = &profile::Templates::Tools,
                                    .Decode = decode,
                                    .UserDir = {},
                                    .Exists = ErrExists});

}  // namespace

std::string Path(const std::string& projectDir, const profile::Profile& p) { return kind.Path(projectDir, p); }

bool Exists(const std::string& projectDir, const profile::Profile& p) { return kind.Exists(projectDir, p); }

Result<File> Load(const std::string& projectDir, const profile::Profile& p) {
  auto got = kind.Load(Path(projectDir, p));
  if (!got) return Fail(got.error());
  // A missing file leaves the optional empty, and the caller still gets a File with DefaultMenu
  // set.
  File f = got->value_or(File{});
  f.DefaultMenu = DefaultMenu(p);
  for (auto& t : f.Tools) {
    if (t.Menu.empty()) t.Menu = f.DefaultMenu;
  }
  return f;
}

std::pair<std::string, Status> Create(const std::string& projectDir, const profile::Profile& p) {
  return kind.Create(projectDir, p);
}

}  // namespace velto::tools
