// Project settings, themes, the window list, the project tree and the
// information boxes.
#include <fmt/format.h>

#include "core/app/app.h"
#include "core/app/dialogs.h"
#include "core/base/path.h"
#include "core/ui/painter.h"
#include "core/version/version.h"

namespace velto::app {

namespace {

constexpr const char* kArrow = " \u25b8 ";

}  // namespace

// Gives p as the user would write it from the working directory, for messages: with /a/b as that
// directory, /a/b/c.txt becomes c.txt. It never fails. When the directory cannot be told, or no
// relative form comes out, p returns unchanged.
std::string App::shortPath(const std::string& p) const {
  auto wd = path::Getwd();
  if (!wd) return p;
  auto abs = path::Abs(p);
  auto rel = path::Rel(*wd, abs ? *abs : p);
  if (!rel || rel->starts_with("/")) return p;
  return *rel;
}

// A working directory that cannot be told counts as having no settings.
bool App::HasProjectSettings() const {
  auto wd = path::Getwd();
  return wd && settings::Exists(profile_, *wd);
}

// An existing settings file is not an error here: it is opened just like a new one, and only the
// status message differs. Other failures are shown in a dialog and leave settingsPath_ as it was.
void App::CreateProjectSettings() {
  const std::string title = "Project settings";
  auto wd = path::Getwd();
  if (!wd) {
    ShowMessage(title, "Cannot tell which directory this is:\n" + wd.error().Text());
    return;
  }
  // The path in file is used even when st carries ErrExists, since the code below reports it,
  // remembers it and opens it.
  auto [file, st] = settings::Create(profile_, *wd, themeName_);
  if (!st && Is(st.error(), settings::ErrExists)) {
    Message("Already there: " + shortPath(file));
  } else if (!st) {
    ShowMessage(title, st.error().Text());
    return;
  } else {
    Message("Created " + shortPath(file));
  }
  // While this path is empty, rememberTheme writes nothing. From here on a chosen theme goes into
  // this file.
  settingsPath_ = file;
  Open(file);
}

void App::OpenProjectSettings() {
  auto wd = path::Getwd();
  if (wd && settings::Exists(profile_, *wd)) {
    Open(settings::Path(profile_, *wd));
    return;
  }
  ShowMessage("Project settings", "This project has no " + path::Join(profile_.ProjectDir(), "settings.toml") +
                                      " yet.\n\nOptions" + kArrow + "Create project settings makes one.");
}

// Takes the path of a saved file and does nothing unless it is the project's settings file, so an
// ordinary save passes through without effect.
void App::reapplySettings(const std::string& saved) {
  auto wd = path::Getwd();
  if (!wd) return;
  std::string file = settings::Path(profile_, *wd);
  auto a = path::Abs(saved), b = path::Abs(file);
  // Both sides are compared as absolute paths, so a relative spelling of the settings file still
  // matches. The raw strings are compared only when either conversion fails.
  bool same = a && b ? *a == *b : saved == file;
  if (!same) return;
  // A file that does not load leaves the autosave settings in force as they were, and the message
  // says so.
  auto s = settings::Load(profile_, *wd);
  if (!s) {
    Message("Saved, but not applied: " + s.error().Text());
    return;
  }
  settingsPath_ = file;
  autosave_.enabled = s->Autosave;
  // A delay of zero or less keeps the current one, so autosave never gets an empty interval from
  // the file.
  if (s->AutosaveDelay.count() > 0) autosave_.delay = s->AutosaveDelay;
  // An autosave already waiting must not fire after the file has switched autosave off.
  if (!autosave_.enabled) cancelAutosave();
  Message("Applied " + shortPath(file) + " \u2014 " +
          (autosave_.enabled ? "autosave on (" + FormatDuration(autosave_.delay) + ")" : "autosave off"));
}

// Without a settings file the theme simply lasts for the session, with no message. A failed write
// does leave a message, which ChooseTheme looks for before it writes its own.
void App::rememberTheme(const std::string& name) {
  if (settingsPath_.empty()) return;
  if (auto s = settings::SetTheme(settingsPath_, name); !s) {
    Message("Theme set for this session only: " + s.error().Text());
  }
}

void App::ChooseTheme() {
  std::vector<std::string> names = theme::Available(profile_.ThemeDir());
  int selected = 0;
  // A current theme that is not in the list leaves the first entry selected.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == themeName_) selected = static_cast<int>(i);
  auto c = NewChoiceDialog("Theme", names, selected, screenRect());
  pushModal(c.dialog, [this, list = c.list](int result) {
    if (result != ui::ResultOK || list->Selected() < 0) return;
    setTheme(list->SelectedItem());
    // setTheme comes first, and what is written is themeName_ as it stands after that call.
    rememberTheme(themeName_);
    // Keep a failure to write the settings on screen rather than the theme's name.
    if (status_.Message().empty()) Message("Theme: " + theme_.Name());
  });
}

// lines and order are filled side by side, so the index chosen in the dialog is also the index of
// the window to focus. With three windows the dialog opens on index 2, the last.
void App::ListWindows() {
  const auto& ws = desktop_.Windows();
  if (ws.empty()) return;
  std::vector<std::string> lines;
  std::vector<ui::Window*> order;
  for (const auto& w : ws) {
    lines.push_back(fmt::format("{}. {}", w->Number(), w->Title()));
    order.push_back(w.get());
  }
  auto c = NewChoiceDialog("Windows", lines, static_cast<int>(lines.size()) - 1, screenRect());
  pushModal(c.dialog, [this, list = c.list, order](int result) {
    if (result != ui::ResultOK || list->Selected() < 0) return;
    desktop_.Focus(order[static_cast<std::size_t>(list->Selected())]);
  });
}

void App::ShowLanguageStatus() {
  std::string text = language_.Status();
  if (!language_.Ready()) {
    text += "\n\nEditing and colouring work without it;\nonly completion needs a language server.";
  } else if (auto v = activeView()) {
    const std::string& p = v->Buffer().Path();
    if (p.empty()) {
      text += "\n\nThis window has no file yet, so the server\nhas nothing to answer about. Save it first.";
    } else if (!language_.Knows(p)) {
      text += "\nFile:   " + path::Base(p) + "\n\nThe server has not been told about it.";
    } else {
      text += "\nFile:   " + path::Base(p);
    }
  }
  ShowMessage("Language server", text);
}

void App::ShowAbout() {
  version::Info v = version::Current();
  std::string text = profile_.Name + " " + v.Number + "\n\nA Velto C-style editor for " + profile_.Language +
                     ",\nmade for people who live in the terminal.\n";
  if (!v.Commit.empty()) text += "\nCommit: " + v.Commit;
  if (!v.BuiltAt().empty()) text += "\nBuilt:  " + v.BuiltAt();
  text += "\nTheme:  " + theme_.Name();
  ShowMessage("About", text);
}

void App::ProjectTree() {
  if (treeWindow_) {
    desktop_.Focus(treeWindow_.get());
    return;
  }
  auto wd = path::Getwd();
  if (!wd) {
    ShowMessage("Project tree", "Cannot tell which directory this is:\n" + wd.error().Text());
    return;
  }
  auto t = filetree::New(*wd);
  if (!t) {
    ShowMessage("Project tree", t.error().Text());
    return;
  }
  // The name is read before the next line moves the tree into its view.
  std::string name = (*t)->Root().Name();
  treeView_ = std::make_shared<filetree::View>(std::move(*t));
  // A file picked in the tree goes through the same Open as other files.
  treeView_->OnOpen = [this](const std::string& p) { Open(p); };
  treeWindow_ = ui::NewWindow(name, treeView_);
  treeWindow_->SetGrow(ui::GrowWidth | ui::GrowHeight);
  treeWindow_->OnClose = [this] {
    closeTree();
    return true;
  };
  openWindow(treeWindow_);
}

// The window leaves the desktop before its pointer is dropped. Clearing treeWindow_ is what lets
// the next ProjectTree build a new tree instead of focusing the old one.
void App::closeTree() {
  if (treeWindow_) desktop_.Remove(treeWindow_.get());
  treeWindow_.reset();
  treeView_.reset();
}

}  // namespace velto::app
