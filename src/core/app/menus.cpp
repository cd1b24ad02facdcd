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
  menus.push_back(Menu{"~F~ile", {item("E~x~it", "Alt-X", [this] { quit(); })}, nullptr});
  menus.push_back(Menu{"~E~dit", {}, nullptr});
  menus.push_back(Menu{"~S~earch", {}, nullptr});
  menus.push_back(Menu{"~R~un", {}, nullptr});
  menus.push_back(Menu{"~C~ode", {}, nullptr});
  menus.push_back(Menu{"~O~ptions", {}, nullptr});
  menus.push_back(Menu{"~W~indow",
                       {
                           item("~N~ext", "F6", [this] { desktop_.Next(); }, window),
                           MenuItem::Sep(),
                           item("~T~ile", "", [this] { desktop_.Tile(); }, window),
                           item("~C~ascade", "", [this] { desktop_.Cascade(); }, window),
                           item("~M~aximise", "",
                                [this] {
                                  if (auto w = desktop_.Active()) desktop_.ToggleMaximize(*w);
                                },
                                window),
                       },
                       nullptr});
  menus.push_back(Menu{"S~n~ippets", {}, nullptr});
  menus.push_back(Menu{"~A~gent", {}, nullptr});
  menus.push_back(Menu{profile_.ToolsMenu, {}, nullptr});
  menus.push_back(Menu{"~H~elp", {item("~K~eyboard", "", [this] { ShowKeyboardHelp(); })}, nullptr});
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
