// Preferences holds the project settings file (creating, opening and
// applying it), the theme choice, and the information boxes.
#pragma once

#include <string>

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/settings/settings.h"

namespace velto::app {

class Language;

class Preferences {
 public:
  Preferences(Host& host, Documents& documents, Language& language);

  // Use takes the project settings file's path and applies its values.
  void Use(const settings::Settings& s, const std::string& path);
  const std::string& SettingsPath() const { return settingsPath_; }

  void ChooseTheme();
  void CreateProjectSettings();
  // CreateProjectFile writes a project file with create (given the working
  // directory), says in the status line whether it was created or already
  // there (exists), and opens it; other failures are shown titled title.
  void CreateProjectFile(const std::string& title, const Error& exists,
                         const std::function<std::pair<std::string, Status>(const std::string& dir)>& create);
  void OpenProjectSettings();
  bool HasProjectSettings() const;
  void ShowLanguageStatus();
  void ShowAbout();
  // ShortPath is path relative to the working directory when inside it.
  std::string ShortPath(const std::string& path) const;

 private:
  void reapplySettings(const std::string& path);
  // askLanguageServer asks before a server installed in the project starts.
  void askLanguageServer();
  void rememberTheme(const std::string& name);

  Host& host_;
  Documents& documents_;
  Language& language_;
  std::string settingsPath_;
};

}  // namespace velto::app
