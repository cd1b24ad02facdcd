/*
 * Turns input events into short readable text and carries pasted text. Describe tests the event's
 * alternatives in turn, and for a key it writes the modifiers in a fixed order before the key's
 * name or its quoted character.
 */
#include "core/term/event.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace velto::term {

namespace {

const char* keyName(Key k) {
  static const char* names[] = {
      "Rune", "Enter", "Esc", "Tab", "Backtab", "Backspace", "Backspace2", "Delete", "Insert", "Home", "End",
      "PgUp", "PgDn", "Up", "Down", "Left", "Right", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
      "F10", "F11", "F12", "Ctrl-Space"};
  auto i = static_cast<std::size_t>(k);
  if (i < std::size(names)) return names[i];
  static const char* ctrl[] = {"Ctrl-A", "Ctrl-B", "Ctrl-C", "Ctrl-D", "Ctrl-E", "Ctrl-F", "Ctrl-G", "Ctrl-H",
                               "Ctrl-I", "Ctrl-J", "Ctrl-K", "Ctrl-L", "Ctrl-M", "Ctrl-N", "Ctrl-O", "Ctrl-P",
                               "Ctrl-Q", "Ctrl-R", "Ctrl-S", "Ctrl-T", "Ctrl-U", "Ctrl-V", "Ctrl-W", "Ctrl-X",
                               "Ctrl-Y", "Ctrl-Z", "Ctrl-\\", "Ctrl-]", "Ctrl-^", "Ctrl-_"};
  // The control names continue the numbering of the first table, whose 30 entries make value 31
  // "Ctrl-B". Both tables must follow the order of Key.
  i -= std::size(names);
  return i < std::size(ctrl) ? ctrl[i] : "?";
}

}  // namespace

// Returns a reference, so an event without a body needs a lasting empty string to refer to.
const std::string& PasteEvent::Text() const {
  static const std::string none;
  return body ? *body : none;
}

// The text sits behind a shared pointer, so copying the event doesn't copy a long paste.
PasteEvent PasteEnd(std::string text) { return PasteEvent{false, std::make_shared<const std::string>(std::move(text))}; }

std::string Describe(const Event& ev) {
  if (auto* k = std::get_if<KeyEvent>(&ev)) {
    std::string s;
    if (k->mods & ModCtrl) s += "Ctrl-";
    if (k->mods & ModAlt) s += "Alt-";
    if (k->mods & ModMeta) s += "Meta-";
    if (k->mods & ModShift) s += "Shift-";
    if (k->key == Key::Rune) return s + "'" + utf8::EncodeRune(k->ch) + "'";
    return s + keyName(k->key);
  }
  if (auto* m = std::get_if<MouseEvent>(&ev)) return fmt::format("Mouse({},{} b{} m{})", m->x, m->y, m->buttons, m->mods);
  if (auto* p = std::get_if<PasteEvent>(&ev)) return p->start ? "PasteStart" : "PasteEnd " + Quote(p->Text());
  if (auto* r = std::get_if<ResizeEvent>(&ev)) return fmt::format("Resize({}x{})", r->w, r->h);
  // Whatever matched no branch ends here, so a new kind of event needs its own test above.
  return "Wake";
}

}  // namespace velto::term
