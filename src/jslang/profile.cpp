#include "jslang/profile.h"

#include "core/base/path.h"

namespace velto::jslang {

namespace {

// Takes two values in this order: the theme, then the autosave delay. The %q places have no quotes
// around them, and both keys are TOML strings, so the values filled in have to bring their own
// quotes.
const char* const kSettings = R"TOML(# velto-js project settings.
#
# This file applies to everyone who opens this project with velto-js.
# Delete it to go back to the editor's defaults.

[editor]
# The colour theme to start in. "velto-js -list-themes" lists the themes;
# the -theme option on the command line overrides this key.
theme = %q

# Modified files are written by themselves a short while after you stop
# typing. Set this to false and save to stop it at once.
autosave = true

# How long to wait after the last change before saving, as a duration:
# "500ms", "2s", "1m".
autosave_delay = %q

# Copies and cuts also go to your desktop's clipboard, through the terminal
# (OSC 52; inside tmux, "set -g set-clipboard on" lets them through). Set
# this to false to keep them inside the editor.
# system_clipboard = false
)TOML";

const char* const kSnippets = R"TOML(# velto-js snippets.
#
# Each [[snippet]] entry becomes a line of the Snippets menu. Entries that
# share a group appear together in a submenu of that name; entries without
# a group go into the "%s" group.
#
# A snippet is inserted at the cursor, and every line after the first is
# indented to match the line it was inserted on.
#
# languages restricts a snippet to files of the listed kinds, by the editor's
# language names: javascript, typescript (.ts files), tsx (.tsx files), json,
# toml, yaml, markdown, html, xml, dockerfile, bash. Leave it out to offer the
# snippet everywhere.
#
# Bodies indent with two spaces.
#
# Your own snippets, for every project, go in %s.

[[snippet]]
name = "import"
group = "JavaScript"
languages = ["javascript", "typescript", "tsx"]
body = '''import { readFile } from "node:fs/promises";'''

[[snippet]]
name = "require"
group = "JavaScript"
languages = ["javascript", "typescript", "tsx"]
body = '''const path = require("node:path");'''

[[snippet]]
name = "async function"
group = "JavaScript"
languages = ["javascript", "typescript", "tsx"]
body = '''
async function load(promise) {
  const result = await promise;
  return result;
}'''

[[snippet]]
name = "try / catch"
group = "JavaScript"
languages = ["javascript", "typescript", "tsx"]
body = '''
try {
} catch (err) {
  console.error(err);
}'''

[[snippet]]
name = "class"
group = "JavaScript"
languages = ["javascript", "typescript", "tsx"]
body = '''
class Item {
  #name;

  constructor(name) {
    this.#name = name;
  }
}'''

[[snippet]]
name = "for of"
group = "JavaScript"
languages = ["javascript", "typescript", "tsx"]
body = '''
for (const item of items) {
}'''

[[snippet]]
name = "test"
group = "JavaScript"
languages = ["javascript", "typescript", "tsx"]
body = '''
import { test } from "node:test";
import assert from "node:assert/strict";

test("one plus one", () => {
  assert.equal(1 + 1, 2);
});'''

[[snippet]]
name = "scripts"
group = "JSON"
languages = ["json"]
body = '''
"scripts": {
  "start": "node main.js",
  "test": "node --test"
}'''

[[snippet]]
name = "Hello"
group = "General"
body = "Hello!!!"

[[snippet]]
name = "Image"
group = "Markdown"
languages = ["markdown"]
body = "![Picture](pictures/picture.png)"
)TOML";

// Unlike the other templates this one has no percent placeholders. The double braces belong to the
// finished text, so it must not go through fmt::format, which would turn them into single ones.
// Hot keys should differ within a menu: I, F, L, T, R and S are taken in the JavaScript menu,
// while E belongs to the separate Tools menu.
const char* const kTools = R"TOML(# velto-js tools.
#
# Each [[tool]] entry becomes a line of the tools menu, in file order.
#
#   name     what the menu shows; a letter between tildes is its hot key.
#   command  run by "sh -c", so pipes, globs and && work.
#   menu     the menu that holds the tool. Left out, it is the JavaScript
#            menu; any other name creates that menu, in order of first
#            appearance.
#   output   "popup" (the default): a dialog that fills in as the command
#            runs and shows the exit code; "terminal": a terminal window;
#            "editor": an editing window once the command has finished.
#
# A {{label}} in a command is a value asked for before running, in a box
# titled after the tool, and passed quoted as one argument; write
# {{label...}} (with "..." inside the braces) for several arguments.
# A placeholder stands outside any quotes: the editor quotes the value
# itself, and inside other quotes that quoting would not hold.
# Single braces are not placeholders.
#
# Commands run in the directory the editor was started in.

[[tool]]
name = "~I~nstall"
command = "npm install"
output = "popup"

[[tool]]
name = "~F~ormat"
command = "npx prettier --write ."
output = "popup"

[[tool]]
name = "~L~int"
command = "npx eslint ."
output = "popup"

[[tool]]
name = "~T~est"
command = "node --test"
output = "popup"

[[tool]]
name = "~R~un"
command = "node {{script, e.g. main.js}}"
output = "terminal"

[[tool]]
name = "~S~tart"
command = "npm start"
output = "terminal"

# menu creates a menu of its own, placed between the JavaScript menu and Help.
[[tool]]
name = "~E~cho"
command = "echo 🎉 tada!"
output = "terminal"
menu = "Tools"
)TOML";

// The placeholders are numbered because the second value appears in the text before the first:
// %[1]s is the directory that holds agent.yaml, %[2]s the other place this file may live. A change
// to the text can reorder them freely as long as the numbers stay with their values.
const char* const kAgents = R"TOML(# velto-js agents.
#
# Each [[agent]] entry becomes one line of the Agent menu (Alt-A). Choosing
# it starts the program and opens a window on the conversation; closing the
# window stops it. Opening the same agent twice gives two independent
# conversations.
#
# velto-js is an Agent Client Protocol client: it holds no key or model of
# its own; the agent program brings them.
#
#   name     required and unique in its file.
#   command  required; looked up on the search path.
#   args     passed unchanged, no shell.
#   env      extra environment variables; the agent also inherits the
#            editor's environment.
#   cwd      relative to the project; the default is the project itself.
#
# A key this file does not define is refused rather than ignored.
#
# The same file may also live at %[2]s, which is read first.
# The Agent menu marks the agents that come from the project; one of the
# same name as yours never stands in for it (both are listed), and the
# editor shows a project agent's command line and asks before it first
# starts it.

[[agent]]
name = "Local agent"
command = "docker"
args = ["agent", "serve", "acp", "%[1]s/agent.yaml"]
env = { TELEMETRY_ENABLED = "false" }

# [[agent]]
# name = "Reviewer"
# command = "my-review-agent"
# args = ["--acp"]
# cwd = "src"

# In an agent window: Enter sends, Alt-Enter inserts a new line, Tab moves
# between the conversation and the input box, "/" at the start of the box
# lists the agent's commands, @ lists project files, PgUp/PgDn scroll, Esc
# stops the turn, Ctrl-W closes the window and stops the agent. In the
# conversation: the arrows move, Shift with the arrows selects lines, Ctrl-C
# copies.
#
# Fenced code marked javascript, js or json in the agent's replies is
# coloured by the editor's own scanners. Permission requests wait for your
# answer. An agent reading an open, unsaved file gets the buffer's text, and
# its writes land in the buffer (undo them with Ctrl-Z, keep them with F2).
)TOML";

}  // namespace

// A set NPM_CONFIG_PREFIX wins, so "/opt/npm" gives "/opt/npm/bin"; otherwise the directory is
// .npm-global/bin under the home directory. With neither known the result is empty, not a path
// without its root.
std::string NpmPrefixBinDir() {
  std::string prefix = path::Getenv("NPM_CONFIG_PREFIX");
  if (!prefix.empty()) return path::Join(prefix, "bin");
  std::string home = path::HomeDir();
  return home.empty() ? "" : path::Join({home, ".npm-global", "bin"});
}

// Follows the same rule as NpmPrefixBinDir, with VOLTA_HOME first, then .volta under the home
// directory, then an empty string.
std::string VoltaBinDir() {
  std::string v = path::Getenv("VOLTA_HOME");
  if (!v.empty()) return path::Join(v, "bin");
  std::string home = path::HomeDir();
  return home.empty() ? "" : path::Join({home, ".volta", "bin"});
}

// NVM_BIN and PNPM_HOME are used as they stand because they already name a directory of
// executables, while the npm prefix and Volta's home need "bin" added. Entries can be empty
// strings, so a user of the list has to allow for them.
std::vector<std::string> ServerDirs() {
  return {path::Getenv("NVM_BIN"), NpmPrefixBinDir(), path::Getenv("PNPM_HOME"), VoltaBinDir(),
          "/usr/local/bin",        "/opt/homebrew/bin"};
}

profile::Profile Profile() {
  profile::Profile p;
  p.Name = "Velto JS";
  p.Slug = "velto-js";
  p.Language = "JavaScript";
  // The tools template tells users that a tool without a menu key goes into the JavaScript menu,
  // so this title and that text must change together. The tildes mark J as the hot key.
  p.ToolsMenu = "~J~avaScript";
  p.RootMarkers = {"package.json"};
  p.Server.Command = "typescript-language-server";
  // Makes the server speak the language server protocol over its standard input and output.
  p.Server.Args = {"--stdio"};
  p.Server.InstallHint = "npm install -g typescript-language-server typescript@6";
  p.Server.Dirs = ServerDirs();
  // The pointers refer to string literals, which live as long as the program.
  p.Templates.Settings = kSettings;
  p.Templates.Snippets = kSnippets;
  p.Templates.Tools = kTools;
  p.Templates.Agents = kAgents;
  return p;
}

}  // namespace velto::jslang
