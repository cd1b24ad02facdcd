#include "core/app/commands.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velto::app {

using term::Key;

namespace {

struct named {
  std::string_view text;
  Key key;
};

constexpr std::array kNamed{
    named{"Esc", Key::Esc},       named{"Enter", Key::Enter},   named{"Tab", Key::Tab},
    named{"Del", Key::Delete},    named{"Ins", Key::Insert},    named{"Home", Key::Home},
    named{"End", Key::End},       named{"PgUp", Key::PgUp},     named{"PgDn", Key::PgDn},
    named{"Space", Key::CtrlSpace}, named{"Left", Key::Left},   named{"Right", Key::Right},
    named{"Up", Key::Up},         named{"Down", Key::Down},
};

char32_t lowerASCII(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

}  // namespace

std::optional<term::KeyEvent> ParseKey(std::string_view text) {
  std::uint8_t mods = term::ModNone;
  for (;;) {
    if (text.starts_with("Shift-")) {
      mods |= term::ModShift;
      text.remove_prefix(6);
    } else if (text.starts_with("Ctrl-")) {
      mods |= term::ModCtrl;
      text.remove_prefix(5);
    } else if (text.starts_with("Alt-")) {
      mods |= term::ModAlt;
      text.remove_prefix(4);
    } else {
      break;
    }
  }
  if (text.empty()) return std::nullopt;
  if (text.size() >= 2 && text[0] == 'F' && text.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    int n = 0;
    for (char c : text.substr(1)) n = n * 10 + (c - '0');
    if (n < 1 || n > 12) return std::nullopt;
    return term::KeyEvent{term::FKey(n), 0, mods};
  }
  if (text.size() == 1) {
    char c = text[0];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Ctrl with a letter is a key code of its own, as the terminal delivers it.
    if (mods == term::ModCtrl && letter) return term::KeyEvent{term::CtrlKey(static_cast<char32_t>(c)), 0, term::ModNone};
    // Ctrl-/ is sent as Ctrl-_ (0x1F) by terminals.
    if (mods == term::ModCtrl && c == '/') return term::KeyEvent{Key::CtrlUnderscore, 0, term::ModNone};
    if (mods & term::ModCtrl) return std::nullopt;
    return term::KeyEvent{Key::Rune, lowerASCII(static_cast<char32_t>(c)), mods};
  }
  for (const auto& n : kNamed) {
    if (n.text != text) continue;
    // Ctrl-Space arrives as a key code of its own too.
    if (n.key == Key::CtrlSpace) {
      if (mods != term::ModCtrl) return std::nullopt;
      return term::KeyEvent{Key::CtrlSpace, 0, term::ModNone};
    }
    return term::KeyEvent{n.key, 0, mods};
  }
  return std::nullopt;
}

int WindowNumber(const term::KeyEvent& ev) {
  // Alt-0 is not a window number and stays free for a command.
  if (ev.key != Key::Rune || !ev.Has(term::ModAlt) || ev.ch < U'1' || ev.ch > U'9') return 0;
  return static_cast<int>(ev.ch - U'0');
}

void Commands::Add(Command c) {
  auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& k) { return k.Id == c.Id; });
  // Taken before push_back, which may invalidate the iterator. For a new id it equals the old
  // size, which is the slot the command is about to get.
  std::size_t index = static_cast<std::size_t>(it - commands_.begin());
  if (it == commands_.end()) {
    commands_.push_back(std::move(c));
  } else {
    *it = std::move(c);
  }
  // A replaced command loses its old key first, even when the new one has none.
  std::erase_if(bindings_, [&](const binding& b) { return b.index == index; });
  const Command& added = commands_[index];
  if (added.Key.empty()) return;
  // A key text that does not parse leaves the command in place, still shown with that text but not
  // bound.
  if (auto k = ParseKey(added.Key)) bindings_.push_back({*k, index, added.Via});
}

const Command* Commands::Find(std::string_view id) const {
  for (const auto& c : commands_)
    if (c.Id == id) return &c;
  return nullptr;
}

const Command* Commands::FindKey(std::string_view key) const {
  for (const auto& c : commands_)
    if (c.Key == key) return &c;
  return nullptr;
}

// A binding matches the key code; a letter with Alt matches in either case.
// A named key bound with Alt or Ctrl (Alt-Left) needs them held, so that
// the plain key stays the editor's. Other modifiers are not looked at,
// except Shift on a key that is bound both with and without it (F7 and
// Shift-F7).
const Command* Commands::ForKey(const term::KeyEvent& ev) const { return find(ev, true); }

const Command* Commands::Bound(const term::KeyEvent& ev) const { return find(ev, false); }

const Command* Commands::find(const term::KeyEvent& ev, bool appOnly) const {
  auto sameKey = [&](const term::KeyEvent& k) {
    if (k.key != ev.key) return false;
    if (k.key != Key::Rune) {
      std::uint8_t held = k.mods & (term::ModAlt | term::ModCtrl);
      return (ev.mods & held) == held;
    }
    return lowerASCII(k.ch) == lowerASCII(ev.ch) && (ev.mods & term::ModAlt) == (k.mods & term::ModAlt) &&
           (k.mods & term::ModAlt) != 0;
  };
  bool shift = ev.Has(term::ModShift);
  const Command* loose = nullptr;
  for (const auto& b : bindings_) {
    if ((appOnly && b.via != Route::App) || !sameKey(b.key)) continue;
    bool bshift = (b.key.mods & term::ModShift) != 0;
    if (bshift == shift) return &commands_[b.index];
    if (!bshift) loose = &commands_[b.index];  // Shift on a key bound only without it
  }
  return loose;
}

bool Commands::HandleKey(const term::KeyEvent& ev) {
  const Command* c = ForKey(ev);
  if (!c) return false;
  if (c->IsEnabled()) run(*c);
  return true;
}

bool Commands::Run(std::string_view id) {
  const Command* c = Find(id);
  if (!c || !c->IsEnabled()) return false;
  run(*c);
  return true;
}

std::optional<ui::MenuItem> Commands::Item(std::string label, std::string_view id) {
  const Command* c = Find(id);
  if (!c) return std::nullopt;
  ui::MenuItem m;
  m.Label = std::move(label);
  m.Shortcut = c->Key;
  // Captures a copy of the id, since a Command pointer would dangle once the vector grows.
  m.Action = [this, id = c->Id] { Run(id); };
  m.Enabled = [this, id = c->Id] {
    const Command* k = Find(id);
    return k && k->IsEnabled();
  };
  return m;
}

std::optional<ui::StatusItem> Commands::StatusItem(std::string label, std::string_view id) {
  const Command* c = Find(id);
  if (!c) return std::nullopt;
  return ui::StatusItem{c->Key, std::move(label), [this, id = c->Id] { Run(id); }};
}

void Commands::run(const Command& c) {
  // The action may add commands; run a copy so it outlives the table's storage.
  auto action = c.Action;
  // OnRun is told even when the command has no action. After the action starts, c may no longer be
  // valid and must not be used.
  if (OnRun) OnRun(c);
  if (action) action();
}

}  // namespace velto::app
