// The project settings file (.velto-js/settings.toml): the theme to start
// in and autosave. Reading, creating from the template, and changing the
// theme in place without disturbing comments or order.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/base/duration.h"
#include "core/base/error.h"
#include "core/profile/profile.h"

namespace velto::settings {

inline const Error ErrExists = NewError("settings: project settings already exist");
inline const Error ErrNotFound = NewError("settings: no project settings file");

struct Settings {
  std::string Theme;
  bool Autosave = false;
  Duration AutosaveDelay = std::chrono::seconds(2);
  // Copies and cuts also go to the desktop's clipboard, through the host
  // terminal (OSC 52).
  bool SystemClipboard = true;
};

std::string Path(const std::string& projectDir, const profile::Profile& p);
bool Exists(const std::string& projectDir, const profile::Profile& p);
Result<Settings> Load(const std::string& projectDir, const profile::Profile& p);
// Parse reads settings from the text of the file at path (named in errors).
Result<Settings> Parse(std::string_view text, const std::string& path);
// Create writes a new file from the template; it answers the path in both
// cases, and fails with ErrExists when there is one already.
std::pair<std::string, Status> Create(const std::string& projectDir, const profile::Profile& p,
                                      const std::string& themeName);
Status SetTheme(const std::string& path, const std::string& themeName);

// replaceKey sets key in table to value in TOML text, line by line, keeping
// everything else byte for byte.
std::string replaceKey(const std::string& text, const std::string& table, const std::string& key,
                       const std::string& value);

}  // namespace velto::settings
