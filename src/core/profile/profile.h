// Profile names the product and everything derived from it: directories,
// environment variables, the language server and the file templates.
#pragma once

#include <string>
#include <vector>

namespace velto::profile {

struct Server {
  std::string Command;
  std::vector<std::string> Args;
  std::string InstallHint;
  std::vector<std::string> Dirs;  // searched in order; empty entries are skipped
};

// Templates are TOML texts with printf-style placeholders (%s, %q, %[n]s),
// filled with Fill.
struct Templates {
  std::string Settings;  // %q theme, %q autosave delay
  std::string Snippets;  // %s default group, %s user snippets file
  std::string Tools;     // no placeholders
  std::string Agents;    // %[1]s project directory name, %[2]s user agents file
};

struct Profile {
  std::string Name;
  std::string Slug;
  std::string Language;
  std::string ToolsMenu;
  std::vector<std::string> RootMarkers;
  profile::Server Server;
  profile::Templates Templates;

  std::string envPrefix() const;
  std::string DirEnvVar() const { return envPrefix() + "_DIR"; }
  std::string ThemeDirEnvVar() const { return envPrefix() + "_THEME_DIR"; }
  std::string SnippetDirEnvVar() const { return envPrefix() + "_SNIPPET_DIR"; }
  std::string ProjectDir() const { return "." + Slug; }
  // UserDir: $<DirEnvVar>, else the user's configuration directory joined
  // with the slug; empty when none can be determined.
  std::string UserDir() const;
  std::string ThemeDir() const;
  std::string SnippetDir() const;
  // StateDir is $XDG_STATE_HOME, else $HOME/.local/state, joined with the
  // slug; empty when neither is set.
  std::string StateDir() const;
  // BackupDir keeps a file's old bytes while it is rewritten in place where
  // its own directory takes no new file: StateDir joined with "backup".
  std::string BackupDir() const;
  // RecoveryDir keeps the unsaved text of buffers when the editor is told
  // to end: StateDir joined with "recovery".
  std::string RecoveryDir() const;
};

// UserConfigDir is $XDG_CONFIG_HOME, else $HOME/.config; empty when neither is set.
std::string UserConfigDir();

// Fill substitutes printf-style verbs in a template: %s the text, %q the
// text quoted, %[n]s and %[n]q the n-th argument (1-based), %% a percent sign.
std::string Fill(const std::string& tpl, const std::vector<std::string>& args);

}  // namespace velto::profile
