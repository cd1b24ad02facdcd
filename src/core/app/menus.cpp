// The menu bar, the status line and the keyboard help, built from the
// command table: a menu item names a command by id and shows its key, and
// an item whose command is not (yet) registered is left out.
#include <functional>
#include <span>

#include "core/app/app.h"
#include "core/base/text.h"

namespace velto::app {

using ui::Menu;
using ui::MenuItem;

namespace {

// An entry of a menu's layout: a label and a command id; no id is a
// separator. window: the item is enabled only with a window open, whatever
// the command's key does without one.
struct entry {
  const char* label;
  const char* id;
  bool window = false;
};
constexpr entry sep{nullptr, nullptr};

constexpr entry kFile[] = {
    {"~N~ew", "file.new"}, {"~O~pen…", "file.open"}, {"~S~ave", "file.save"}, {"Save ~a~s…", "file.saveAs"}, sep,
    {"~C~lose", "file.close"}, sep, {"E~x~it", "file.exit"},
};
constexpr entry kEdit[] = {
    {"~U~ndo", "edit.undo"}, {"~R~edo", "edit.redo"}, sep, {"~I~nsert line", "edit.insertLine"},
    {"~D~elete line", "edit.deleteLine"}, sep, {"Cu~t~", "edit.cut"}, {"~C~opy", "edit.copy"},
    {"~P~aste", "edit.paste"}, sep, {"Select ~a~ll", "edit.selectAll"}, sep,
    {"Toggle co~m~ment", "edit.toggleComment"},
};
constexpr entry kSearch[] = {
    {"~F~ind…", "search.find"}, {"Find ~n~ext", "search.next"}, {"Find ~p~revious", "search.previous"},
    {"~R~eplace…", "search.replace"}, sep, {"Find in f~i~les…", "search.findInFiles"},
    {"Replace in fil~e~s…", "search.replaceInFiles"}, {"Next resul~t~", "search.nextResult"},
    {"Previous res~u~lt", "search.previousResult"}, sep,
    {"~G~o to line…", "search.goToLine"}, {"Go to fi~l~e…", "search.goToFile"}, sep, {"~B~ack", "search.back"},
    {"F~o~rward", "search.forward"},
};
constexpr entry kRun[] = {
    {"~C~ompletion", "run.completion"}, sep, {"~L~anguage server status", "run.languageStatus"},
    {"~R~estart language server", "run.restartLanguage"},
};
constexpr entry kCode[] = {
    {"~D~escribe symbol", "code.describe", true}, sep, {"~G~o to definition", "code.definition"},
    {"Go to ~t~ype definition", "code.typeDefinition"}, {"Find ~i~mplementations…", "code.implementations"},
    {"Find ~r~eferences…", "code.references"}, sep, {"Symbol in ~f~ile…", "code.fileSymbols"},
    {"Symbol in ~p~roject…", "code.projectSymbols"}, sep, {"Re~n~ame symbol…", "code.rename"},
    {"F~o~rmat document", "code.format"}, {"~Q~uick fix…", "code.quickFix"}, sep, {"Pro~b~lems…", "code.problems"},
};
constexpr entry kOptions[] = {
    {"~T~heme…", "options.theme"}, {"~L~ine numbers", "options.lineNumbers"}, sep,
    {"~C~reate project settings", "options.createSettings"}, {"~P~roject settings…", "options.settings"},
};
constexpr entry kWindow[] = {
    {"~N~ext", "window.next"}, sep, {"New ~t~erminal", "window.terminal"}, {"~P~roject tree", "window.tree"}, sep,
    {"~T~ile", "window.tile"}, {"~C~ascade", "window.cascade"}, {"~M~aximise", "window.maximise"}, sep,
    {"~L~ist…", "window.list"},
};
constexpr entry kHelp[] = {
    {"~K~eyboard", "help.keyboard"},
    {"~A~bout", "help.about"},
};

// The status line's items: label and command; the key text is the command's.
constexpr entry kStatus[] = {
    {"Describe", "code.describe"}, {"Save", "file.save"},  {"Open", "file.open"},  {"Window", "window.next"},
    {"Next", "search.next"},       {"Menu", "menu.open"},  {"Exit", "file.exit"},
};

// The keyboard help, a line per row: each cell is a command's key and a
// label, padded to its width in code points (the last of a line is not).
// Alt with a digit is no command: its key is written out.
struct helpCell {
  const char* label;
  const char* id;
  std::size_t width = 0;
  const char* key = nullptr;  // instead of the command's
};
constexpr helpCell kHelpFiles[] = {{"Save", "file.save", 12}, {"Open", "file.open", 12}, {"New", "file.new"}};
constexpr helpCell kHelpNext[] = {{"Next window", "window.next", 24}, {"Find next", "search.next"}};
constexpr helpCell kHelpMenu[] = {{"Menu", "menu.open", 12}, {"Go to definition", "code.definition"}};
constexpr helpCell kHelpSearch[] = {{"Find", "search.find", 16}, {"Go to line", "search.goToLine"}};
constexpr helpCell kHelpReplace[] = {{"Replace", "search.replace", 16}, {"Go to file", "search.goToFile"}};
constexpr helpCell kHelpResults[] = {{"Find in files", "search.findInFiles", 24},
                                     {"Next result", "search.nextResult", 20},
                                     {"Previous result", "search.previousResult"}};
constexpr helpCell kHelpJumps[] = {{"Back", "search.back", 16}, {"Forward", "search.forward", 20},
                                   {"Comment", "edit.toggleComment"}};
constexpr helpCell kHelpCompletion[] = {{"Completion", "run.completion"}};
constexpr helpCell kHelpClipboard[] = {{"Copy", "edit.copy", 16}, {"Paste", "edit.paste"}};
constexpr helpCell kHelpEdits[] = {{"Rename", "code.rename", 18}, {"Format", "code.format", 16}, {"Quick fix", "code.quickFix"}};
constexpr helpCell kHelpWindows[] = {{"Window", nullptr, 24, "Alt-1\u20269"}, {"Exit", "file.exit"}};
constexpr std::span<const helpCell> kKeyboard[] = {kHelpFiles,   kHelpNext,    kHelpMenu,  kHelpSearch,
                                                   kHelpReplace, kHelpResults, kHelpJumps, kHelpCompletion,
                                                   kHelpEdits,   kHelpClipboard, kHelpWindows};
// What the help says after the keys: a terminal's program keeps its keys.
constexpr const char* kHelpTerminal =
    "In a terminal window its program gets Ctrl keys and Alt-arrows (Ctrl-P, Alt-Left, Ctrl-/ are the shell's): "
    "the menus reach every command there. Dragging selects its text (with Shift when the program takes the "
    "mouse); its last line says how to go on once the program has ended.";

constexpr std::span<const entry> kMenuLayouts[] = {kFile,    kEdit,   kSearch, kRun,   kCode,
                                                    kOptions, kWindow, kHelp,   kStatus};

}  // namespace

std::vector<std::string_view> LaidOutCommands() {
  std::vector<std::string_view> ids;
  for (auto layout : kMenuLayouts)
    for (const auto& e : layout)
      if (e.id) ids.push_back(e.id);
  for (auto row : kKeyboard)
    for (const auto& c : row)
      if (c.id) ids.push_back(c.id);
  return ids;
}

// items makes a menu's items from its layout, leaving out commands that do
// not exist and the separators that would then stand at an edge or twice.
static std::vector<MenuItem> items(app::Commands& commands, std::span<const entry> layout,
                                   const std::function<bool()>& hasWindow) {
  std::vector<MenuItem> out;
  for (const auto& e : layout) {
    if (!e.id) {
      if (!out.empty() && !out.back().Separator) out.push_back(MenuItem::Sep());
      continue;
    }
    auto m = commands.Item(e.label, e.id);
    if (!m) continue;
    if (e.window) m->Enabled = [hasWindow, enabled = std::move(m->Enabled)] { return hasWindow() && enabled(); };
    out.push_back(std::move(*m));
  }
  if (!out.empty() && out.back().Separator) out.pop_back();
  return out;
}

std::vector<Menu> App::allMenus() {
  auto fixed = [this](const char* label, std::span<const entry> layout) {
    return Menu{label, items(commands_, layout, [this] { return HasWindow(); }), nullptr};
  };
  // A menu filled on opening by the feature that owns it.
  auto dynamic = [this](std::string label, DynamicMenu which) {
    Menu m{std::move(label), {}, nullptr};
    if (auto it = menuItems_.find(which); it != menuItems_.end()) {
      auto fill = it->second;
      m.OnOpen = [fill](Menu& menu) {
        menu.Items.clear();
        fill(menu.Items);
      };
      fill(m.Items);
    }
    return m;
  };
  std::vector<Menu> menus;
  menus.push_back(fixed("~F~ile", kFile));
  menus.push_back(fixed("~E~dit", kEdit));
  menus.push_back(fixed("~S~earch", kSearch));
  menus.push_back(fixed("~R~un", kRun));
  menus.push_back(fixed("~C~ode", kCode));
  menus.push_back(fixed("~O~ptions", kOptions));
  menus.push_back(fixed("~W~indow", kWindow));
  menus.push_back(dynamic("S~n~ippets", DynamicMenu::Snippets));
  menus.push_back(dynamic("~A~gent", DynamicMenu::Agent));
  menus.push_back(dynamic(profile_.ToolsMenu, DynamicMenu::Tools));
  Menu help = fixed("~H~elp", kHelp);
  if (extraMenus_) {
    std::set<char32_t> taken = TakenHotKeys(menus);
    taken.merge(TakenHotKeys({help}));
    // Nor the keys that Alt runs: the commands bound to one (Alt-X, Alt-0),
    // and the digits that pick a window (WindowNumber).
    for (const auto& c : commands_.All()) {
      auto k = ParseKey(c.Key);
      if (k && k->key == term::Key::Rune && (k->mods & term::ModAlt) != 0) taken.insert(k->ch);
    }
    for (char32_t d = U'1'; d <= U'9'; ++d) taken.insert(d);
    for (auto& m : extraMenus_(std::move(taken))) menus.push_back(std::move(m));
  }
  menus.push_back(std::move(help));
  return menus;
}

std::vector<ui::StatusItem> App::statusItems() {
  std::vector<ui::StatusItem> out;
  for (const auto& e : kStatus)
    if (auto s = commands_.StatusItem(e.label, e.id)) out.push_back(std::move(*s));
  return out;
}

void App::SetMenuItems(DynamicMenu menu, std::function<void(std::vector<ui::MenuItem>&)> fn) {
  menuItems_[menu] = std::move(fn);
}

void App::RebuildMenus() {
  menu_.SetMenus(allMenus());
  status_.SetItems(statusItems());
}

std::string App::KeyboardHelp() const {
  std::string text;
  for (auto row : kKeyboard) {
    std::string line;
    for (const auto& cell : row) {
      const Command* c = cell.id ? commands_.Find(cell.id) : nullptr;
      std::string key = cell.key ? cell.key : c ? c->Key : "";
      if (key.empty()) continue;  // a command not registered, or without a key
      line += PadRight(key + " " + cell.label, cell.width);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text + "\n\n" + kHelpTerminal;
}

void App::ShowKeyboardHelp() { ShowMessage("Keyboard", KeyboardHelp()); }

}  // namespace velto::app
