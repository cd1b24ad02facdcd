/*
 * Fills the Snippets menu from the project's snippets and inserts the chosen one into the active
 * view. The host calls back for the menu's items, and each call loads the snippets again and
 * groups them for the active buffer's language, so edits to the file show up without a restart.
 * Creating the file goes through the shared routine in Preferences, which also opens it and
 * reports the outcome.
 */
#include "core/app/snippets.h"

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/app/preferences.h"
#include "core/base/path.h"
#include "core/snippets/snippets.h"
#include "core/syntax/syntax.h"

namespace velto::app {

Snippets::Snippets(Host& host, Documents& documents, Preferences& preferences)
    : host_(host), documents_(documents), preferences_(preferences) {
  Commands& c = host.Commands();
  c.Add({.Id = "snippets.create",
         .Action = [this] { CreateSnippets(); },
         .Enabled = [this] { return !HasProjectSnippets(); }});
  c.Add({.Id = "snippets.open",
         .Action = [this] { OpenSnippets(); },
         .Enabled = [this] { return HasProjectSnippets(); }});
  host.SetMenuItems(DynamicMenu::Snippets, [this](std::vector<ui::MenuItem>& items) { items = SnippetItems(); });
}

// The first line is passed along with the path, so a buffer can be recognised by its content too.
// Without an active view the language is empty.
std::string Snippets::language() const {
  auto v = host_.ActiveView();
  if (!v) return "";
  const auto& b = v->Buffer();
  std::string first = b.LineCount() > 0 ? b.Line(0) : std::string();
  return syntax::LanguageOf(b.Path(), first);
}

std::vector<ui::MenuItem> Snippets::SnippetItems() {
  std::vector<ui::MenuItem> items;
  const auto& wd = host_.ProjectDir();
  // A missing project directory is turned into the same kind of error as a failed load, so one
  // branch below covers both.
  auto all = wd ? snippets::Load(*wd, host_.Profile()) : Result<std::vector<snippets::Snippet>>(Fail(wd.error()));
  if (!all) {
    ui::MenuItem none;
    none.Label = "Cannot read snippets";
    none.Enabled = [] { return false; };
    items.push_back(std::move(none));
  } else {
    for (auto& g : snippets::Groups(*all, language())) {
      ui::MenuItem group;
      group.Label = g.Name;
      for (auto& s : g.Snippets) {
        ui::MenuItem it;
        it.Label = s.Name;
        // The body is moved into the handler, which owns it after the loaded list is gone.
        it.Action = [this, body = std::move(s.Body)] { InsertSnippet(body); };
        it.Enabled = [this] { return host_.HasWindow(); };
        group.Items.push_back(std::move(it));
      }
      items.push_back(std::move(group));
    }
  }
  // The separator is added only below real groups, not after the disabled error entry or at the
  // top of an empty menu.
  if (!items.empty() && all) items.push_back(ui::MenuItem::Sep());
  for (auto [label, id] :
       {std::pair{"~C~reate snippets file", "snippets.create"}, std::pair{"~O~pen snippets file", "snippets.open"}}) {
    // A command that yields no item is skipped. These entries are added even when loading failed,
    // so the file can still be reached for repair.
    if (auto it = host_.Commands().Item(label, id)) items.push_back(std::move(*it));
  }
  return items;
}

void Snippets::InsertSnippet(const std::string& body) {
  auto v = host_.ActiveView();
  if (!v) return;
  // The completion list is closed before the text changes under it.
  host_.HideCompletion();
  v->InsertSnippet(body);
  host_.Message("Snippet inserted");
}

bool Snippets::HasProjectSnippets() const {
  const auto& wd = host_.ProjectDir();
  return wd && snippets::Exists(*wd, host_.Profile());
}

void Snippets::CreateSnippets() {
  preferences_.CreateProjectFile("Snippets", snippets::ErrExists,
                                 [this](const std::string& dir) { return snippets::Create(dir, host_.Profile()); });
}

void Snippets::OpenSnippets() {
  const auto& wd = host_.ProjectDir();
  // A missing directory and a missing file both end in the message below.
  if (wd && snippets::Exists(*wd, host_.Profile())) {
    documents_.Open(snippets::ProjectPath(*wd, host_.Profile()));
    return;
  }
  host_.ShowMessage("Snippets", "This project has no " + path::Join(host_.Profile().ProjectDir(), "snippets.toml") +
                                    " yet.\n\nSnippets \u25b8 Create snippets file makes one.");
}

}  // namespace velto::app
