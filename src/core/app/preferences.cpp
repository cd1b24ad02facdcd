#include "core/app/preferences.h"

#include "core/app/dialogs.h"
#include "core/app/language.h"
#include "core/base/path.h"
#include "core/base/unicode.h"
#include "core/version/version.h"

namespace velto::app {

namespace {

constexpr const char* kArrow = " \u25b8 ";

}  // namespace

Preferences::Preferences(Host& host, Documents& documents, Language& language)
    : host_(host), documents_(documents), language_(language) {
  Commands& c = host.Commands();
  c.Add({.Id = "options.theme", .Action = [this] { ChooseTheme(); }});
  c.Add({.Id = "options.createSettings",
         .Action = [this] { CreateProjectSettings(); },
         .Enabled = [this] { return !HasProjectSettings(); }});
  c.Add({.Id = "options.settings",
         .Action = [this] { OpenProjectSettings(); },
         .Enabled = [this] { return HasProjectSettings(); }});
  c.Add({.Id = "run.languageStatus", .Action = [this] { ShowLanguageStatus(); }});
  host.OnTick(TickStep::LanguageServerConsent, [this] { askLanguageServer(); });
  c.Add({.Id = "run.restartLanguage",
         .Action =
             [this] {
               language_.Restart();
               host_.Message(language_.Status());
             },
         .Enabled = [this] { return language_.Started(); }});
  c.Add({.Id = "help.about", .Action = [this] { ShowAbout(); }});
  documents.Saved.Connect([this](editor::View& v, bool, const std::string&) { reapplySettings(v.Buffer().Path()); });
}

void Preferences::Use(const settings::Settings& s, const std::string& path) {
  settingsPath_ = path;
  documents_.SetAutosave(s.Autosave, s.AutosaveDelay);
  host_.SetSystemClipboard(s.SystemClipboard);
}

// The path comes back unchanged when there is no project directory, when no relative form can be
// found, or when that form is still absolute. A path that cannot be made absolute is tried as it
// was given.
std::string Preferences::ShortPath(const std::string& p) const {
  const auto& wd = host_.ProjectDir();
  if (!wd) return p;
  auto abs = path::Abs(p);
  auto rel = path::Rel(*wd, abs ? *abs : p);
  if (!rel || rel->starts_with("/")) return p;
  return *rel;
}

bool Preferences::HasProjectSettings() const {
  const auto& wd = host_.ProjectDir();
  return wd && settings::Exists(*wd, host_.Profile());
}

void Preferences::CreateProjectSettings() {
  CreateProjectFile("Project settings", settings::ErrExists, [this](const std::string& dir) {
    auto made = settings::Create(dir, host_.Profile(), host_.ThemeName());
    // An existing file counts as well as a new one: either way the project has a settings file,
    // and later theme choices must be written to it. Any other failure leaves the stored path
    // alone.
    if (made.second || Is(made.second.error(), settings::ErrExists)) settingsPath_ = made.first;
    return made;
  });
}

void Preferences::CreateProjectFile(
    const std::string& title, const Error& exists,
    const std::function<std::pair<std::string, Status>(const std::string& dir)>& create) {
  const auto& wd = host_.ProjectDir();
  if (!wd) {
    host_.ShowMessage(title, "Cannot tell which directory this is:\n" + wd.error().Text());
    return;
  }
  auto [file, st] = create(*wd);
  // This test must come before the general failure branch, because an existing file also arrives
  // as an error. Both this case and success go on to open the file; other failures return first.
  if (!st && Is(st.error(), exists)) {
    host_.Message("Already there: " + ShortPath(file));
  } else if (!st) {
    host_.ShowMessage(title, st.error().Text());
    return;
  } else {
    host_.Message("Created " + ShortPath(file));
  }
  documents_.Open(file);
}

void Preferences::OpenProjectSettings() {
  const auto& wd = host_.ProjectDir();
  // Existence is checked again here although the command has the same test, so a direct call
  // without a file gets the explanation instead of an open.
  if (wd && settings::Exists(*wd, host_.Profile())) {
    documents_.Open(settings::Path(*wd, host_.Profile()));
    return;
  }
  host_.ShowMessage("Project settings", "This project has no " + path::Join(host_.Profile().ProjectDir(), "settings.toml") +
                                      " yet.\n\nOptions" + kArrow + "Create project settings makes one.");
}

void Preferences::reapplySettings(const std::string& saved) {
  const auto& wd = host_.ProjectDir();
  if (!wd) return;
  std::string file = settings::Path(*wd, host_.Profile());
  // Both sides are made absolute so that a relative and an absolute spelling of the same file
  // match. If either conversion fails, the strings are compared as they stand.
  auto a = path::Abs(saved), b = path::Abs(file);
  bool same = a && b ? *a == *b : saved == file;
  if (!same) return;
  auto s = settings::Load(*wd, host_.Profile());
  // A file that does not load leaves the settings already in force untouched; the save itself has
  // still happened.
  if (!s) {
    host_.Message("Saved, but not applied: " + s.error().Text());
    return;
  }
  // Use has to run before the message is built, since the message reads the autosave state back
  // from the documents.
  Use(*s, file);
  host_.Message("Applied " + ShortPath(file) + " \u2014 " +
          (documents_.AutosaveEnabled() ? "autosave on (" + FormatDuration(documents_.AutosaveDelay()) + ")" : "autosave off"));
}

void Preferences::rememberTheme(const std::string& name) {
  // An empty path means no settings file is known, so the theme is kept for this session without
  // any message.
  if (settingsPath_.empty()) return;
  if (auto s = settings::SetTheme(settingsPath_, name); !s) {
    host_.Message("Theme set for this session only: " + s.error().Text());
  }
}

void Preferences::ChooseTheme() {
  std::vector<std::string> names = theme::Available(host_.Profile().ThemeDir());
  // The first entry stays selected when the current theme is not among the available names.
  int selected = 0;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == host_.ThemeName()) selected = static_cast<int>(i);
  auto c = NewChoiceDialog("Theme", names, selected, host_.ScreenRect());
  host_.PushModal(c.dialog, [this, list = c.list](int result) {
    if (result != ui::ResultOK || list->Selected() < 0) return;
    host_.SetTheme(list->SelectedItem());
    // The name is read back from the host after SetTheme, so the file records the theme the host
    // reports rather than the list's text.
    rememberTheme(host_.ThemeName());
    // Keep a failure to write the settings on screen rather than the theme's name.
    if (host_.CurrentMessage().empty()) host_.Message("Theme: " + host_.Theme().Name());
  });
}

void Preferences::askLanguageServer() {
  // The project's own server is a stranger's program: the user sees which, once.
  std::string program = language_.Question();
  if (program.empty()) return;
  std::string text = "Start the language server installed in this project?\n\n  " +
                     unicode::Sanitize(program, unicode::Policy::Shown);
  host_.PushModal(NewAllowDialog("Language server", text, "~Y~es", host_.ScreenRect(), "~N~o"),
                  [this, program](int result) { language_.Allow(program, result == ui::ResultOK); });
}

void Preferences::ShowLanguageStatus() {
  std::string text = language_.Status();
  if (!language_.Ready()) {
    text += "\n\nEditing and colouring work without it; completion\nand the Code menu need a language server. It is\nlooked for in the project's node_modules/.bin,\non PATH and in Node's tool directories.";
  } else if (auto v = host_.ActiveView()) {
    const std::string& p = v->Buffer().Path();
    if (p.empty()) {
      text += "\n\nThis window has no file yet, so the server\nhas nothing to answer about. Save it first.";
    } else if (!language_.Knows(p)) {
      text += "\nFile:   " + path::Base(p) + "\n\nThe server has not been told about it.";
    } else {
      text += "\nFile:   " + path::Base(p);
    }
  }
  host_.ShowMessage("Language server", text);
}

void Preferences::ShowAbout() {
  version::Info v = version::Current();
  std::string text = host_.Profile().Name + " " + v.Number + "\n\nA Velto C-style editor for " + host_.Profile().Language +
                     ",\nmade for people who live in the terminal.\n";
  // Commit and build time are left out when the build did not supply them, so no empty labels
  // appear.
  if (!v.Commit.empty()) text += "\nCommit: " + v.Commit;
  if (!v.BuiltAt().empty()) text += "\nBuilt:  " + v.BuiltAt();
  text += "\nTheme:  " + host_.Theme().Name();
  host_.ShowMessage("About", text);
}

}  // namespace velto::app
