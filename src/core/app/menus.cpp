#include "core/app/app.h"
#include "core/base/utf8.h"

namespace velto::app {

using ui::Menu;
using ui::MenuItem;

namespace {

MenuItem item(std::string label, std::string shortcut, std::function<void()> action,
              std::function<bool()> enabled = nullptr) {
  MenuItem m;
  m.Label = std::move(label);
  m.Shortcut = std::move(shortcut);
  m.Action = std::move(action);
  m.Enabled = std::move(enabled);
  return m;
}

}  // namespace

// allMenus builds the bar. Menus list only the commands the program has.
std::vector<Menu> App::allMenus() {
  auto window = [this] { return hasWindow(); };
  std::vector<Menu> menus;
  menus.push_back(Menu{"~F~ile",
                       {
                           item("~N~ew", "F4", [this] { NewFile(); }),
                           item("~O~pen…", "F3", [this] { OpenFile(); }),
                           item("~S~ave", "F2", [this] { SaveFile(); }, window),
                           item("Save ~a~s…", "", [this] { SaveFileAs(); }, window),
                           MenuItem::Sep(),
                           item("~C~lose", "Ctrl-W", [this] { CloseFile(); }, window),
                           MenuItem::Sep(),
                           item("E~x~it", "Alt-X", [this] { Quit(); }),
                       },
                       nullptr});
  menus.push_back(Menu{"~E~dit",
                       {
                           item("~U~ndo", "Ctrl-Z", [this] { Undo(); }, window),
                           item("~R~edo", "Ctrl-R", [this] { Redo(); }, window),
                           MenuItem::Sep(),
                           item("~I~nsert line", "Ctrl-N", [this] { InsertLine(); }, window),
                           item("~D~elete line", "Ctrl-Y", [this] { DeleteLine(); }, window),
                           MenuItem::Sep(),
                           item("Cu~t~", "Shift-Del", [this] { Cut(); }, window),
                           item("~C~opy", "Ctrl-Ins", [this] { Copy(); }, window),
                           item("~P~aste", "Shift-Ins", [this] { Paste(); }, window),
                           MenuItem::Sep(),
                           item("Select ~a~ll", "Ctrl-A", [this] { SelectAll(); }, window),
                       },
                       nullptr});
  menus.push_back(Menu{"~S~earch",
                       {
                           item("~F~ind…", "Ctrl-F", [this] { Find(); }, window),
                           item("Find ~n~ext", "F7", [this] { FindNext(); }, window),
                           item("Find ~p~revious", "Shift-F7", [this] { FindPrevious(); }, window),
                           MenuItem::Sep(),
                           item("~G~o to line…", "Ctrl-G", [this] { GoToLine(); }, window),
                       },
                       nullptr});
  menus.push_back(Menu{"~R~un", {item("~L~anguage server status", "", [this] { ShowLanguageStatus(); })}, nullptr});
  menus.push_back(Menu{"~C~ode", {}, nullptr});
  menus.push_back(Menu{"~O~ptions",
                       {
                           item("~T~heme\u2026", "", [this] { ChooseTheme(); }),
                           item("~L~ine numbers", "", [this] { ToggleLineNumbers(); }, window),
                           MenuItem::Sep(),
                           item("~C~reate project settings", "", [this] { CreateProjectSettings(); },
                                [this] { return !HasProjectSettings(); }),
                           item("~P~roject settings\u2026", "", [this] { OpenProjectSettings(); },
                                [this] { return HasProjectSettings(); }),
                       },
                       nullptr});
  menus.push_back(Menu{"~W~indow",
                       {
                           item("~N~ext", "F6", [this] { desktop_.Next(); }, window),
                           MenuItem::Sep(),
                           item("~P~roject tree", "F9", [this] { ProjectTree(); }),
                           MenuItem::Sep(),
                           item("~T~ile", "", [this] { desktop_.Tile(); }, window),
                           item("~C~ascade", "", [this] { desktop_.Cascade(); }, window),
                           item("~M~aximise", "",
                                [this] {
                                  if (auto w = desktop_.Active()) desktop_.ToggleMaximize(*w);
                                },
                                window),
                           MenuItem::Sep(),
                           item("~L~ist\u2026", "Alt-0", [this] { ListWindows(); }, window),
                       },
                       nullptr});
  menus.push_back(Menu{"S~n~ippets", {}, nullptr});
  menus.push_back(Menu{"~A~gent", {}, nullptr});
  menus.push_back(Menu{profile_.ToolsMenu, {}, nullptr});
  menus.push_back(Menu{"~H~elp",
                       {item("~K~eyboard", "", [this] { ShowKeyboardHelp(); }),
                        item("~A~bout", "", [this] { ShowAbout(); })},
                       nullptr});
  return menus;
}

void App::ShowKeyboardHelp() {
  ShowMessage("Keyboard",
              "F2 Save     F3 Open     F4 New\n"
              "F6 Next window          F7 Find next\n"
              "F10 Menu    F12 Go to definition\n"
              "Ctrl-F Find     Ctrl-G Go to line\n"
              "Ctrl-Space Completion\n"
              "Alt-1\u20269 Window          Alt-X Exit");
}

}  // namespace velto::app
