#include "core/term/input.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/base/utf8.h"

namespace velto::term {

namespace {

// keyForByte maps a single byte below 0x80 to its key event.
KeyEvent keyForByte(unsigned char b) {
  switch (b) {
    case 0x00: return {Key::CtrlSpace, 0, ModNone};
    case 0x08: return {Key::Backspace, 0, ModNone};
    case 0x09: return {Key::Tab, 0, ModNone};
    case 0x0D: return {Key::Enter, 0, ModNone};
    case 0x1B: return {Key::Esc, 0, ModNone};
    case 0x1C: return {Key::CtrlBackslash, 0, ModNone};
    case 0x1D: return {Key::CtrlRightSq, 0, ModNone};
    case 0x1E: return {Key::CtrlCaret, 0, ModNone};
    case 0x1F: return {Key::CtrlUnderscore, 0, ModNone};
    case 0x7F: return {Key::Backspace2, 0, ModNone};
    default: break;
  }
  if (b >= 0x01 && b <= 0x1A) return {CtrlKey(static_cast<char32_t>('a' + b - 1)), 0, ModNone};
  return {Key::Rune, b, ModNone};
}

std::uint8_t modsFromParam(int p) {
  if (p < 2) return ModNone;
  int bits = p - 1;
  std::uint8_t m = ModNone;
  if (bits & 1) m |= ModShift;
  if (bits & 2) m |= ModAlt;
  if (bits & 4) m |= ModCtrl;
  if (bits & 8) m |= ModMeta;
  return m;
}

std::vector<int> parseParams(std::string_view s) {
  std::vector<int> out;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find_first_of(";:", i);
    if (j == std::string_view::npos) j = s.size();
    int v = 0;
    std::from_chars(s.data() + i, s.data() + j, v);
    out.push_back(v);
    // Sub-parameters after ':' are skipped.
    if (j < s.size() && s[j] == ':') {
      j = s.find(';', j);
      if (j == std::string_view::npos) j = s.size();
    }
    i = j + 1;
  }
  return out;
}

// keyFromCodepoint builds the event for a CSI-u style key report; nothing
// for a number that is no character.
std::optional<KeyEvent> keyFromCodepoint(int cp, std::uint8_t mods) {
  if (cp <= 0) return std::nullopt;
  switch (cp) {
    case 9: return KeyEvent{mods & ModShift ? Key::Backtab : Key::Tab, 0, static_cast<std::uint8_t>(mods & ~ModShift)};
    case 13: return KeyEvent{Key::Enter, 0, mods};
    case 27: return KeyEvent{Key::Esc, 0, mods};
    case 127: return KeyEvent{Key::Backspace2, 0, mods};
    default: break;
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  char32_t c = static_cast<char32_t>(cp);
  if ((mods & ModCtrl) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
    return KeyEvent{CtrlKey(c), 0, static_cast<std::uint8_t>(mods & ~ModCtrl)};
  if ((mods & ModCtrl) && c == ' ') return KeyEvent{Key::CtrlSpace, 0, static_cast<std::uint8_t>(mods & ~ModCtrl)};
  return KeyEvent{Key::Rune, c, mods};
}

constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace

void InputDecoder::Feed(std::string_view bytes, std::vector<Event>& out, Clock::time_point now) {
  fedAt_ = now;
  if (skipping_) bytes.remove_prefix(skipRunaway(bytes));
  buf_.append(bytes);
  std::size_t pos = 0;
  while (pos < buf_.size()) {
    std::string_view rest = std::string_view(buf_).substr(pos);
    std::size_t n = pasting_ ? takePaste(rest, out) : decodeOne(rest, false, out);
    if (n == 0) break;
    pos += n;
  }
  buf_.erase(0, pos);
  // A runaway sequence: give up on it rather than grow, and drop the rest of
  // it as it arrives (it is never typed as text).
  if (buf_.size() > kMaxSequence) {
    skipping_ = buf_.size() > 1 && buf_[1] == '[';
    buf_.clear();
  }
}

std::size_t InputDecoder::skipRunaway(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c <= 0x3F) {
      ++i;
      continue;
    }
    skipping_ = false;
    return c >= 0x40 && c <= 0x7E ? i + 1 : i;  // the final byte goes too; anything else starts afresh
  }
  return i;
}

std::size_t InputDecoder::takePaste(std::string_view s, std::vector<Event>& out) {
  std::size_t end = s.find(kPasteEnd);
  if (end != std::string_view::npos) {
    paste_.append(s.substr(0, end));
    endPaste(out);
    return end + kPasteEnd.size();
  }
  // Keep back what may be the start of the end marker.
  std::size_t keep = 0;
  for (std::size_t k = std::min(s.size(), kPasteEnd.size() - 1); k > 0; --k) {
    if (kPasteEnd.starts_with(s.substr(s.size() - k))) {
      keep = k;
      break;
    }
  }
  std::size_t take = s.size() - keep;
  paste_.append(s.substr(0, take));
  while (paste_.size() >= pasteLimit_) {
    // Hand over a piece, cut where no character is split; the rest of the
    // paste stays text.
    std::size_t cut = pasteLimit_;
    while (cut > pasteLimit_ - 4 && utf8::IsContinuation(paste_[cut])) --cut;
    std::string rest = paste_.substr(cut);
    paste_.resize(cut);
    endPaste(out);
    pasting_ = true;
    out.push_back(PasteEvent{true, nullptr});
    paste_ = std::move(rest);
  }
  return take;
}

void InputDecoder::endPaste(std::vector<Event>& out) {
  pasting_ = false;
  out.push_back(PasteEnd(std::move(paste_)));
  paste_.clear();
}

void InputDecoder::Flush(std::vector<Event>& out) {
  if (pasting_) {
    // The end marker never came: what did come is text all the same.
    paste_.append(buf_);
    buf_.clear();
    endPaste(out);
    return;
  }
  std::size_t pos = 0;
  while (pos < buf_.size()) {
    std::size_t n = decodeOne(std::string_view(buf_).substr(pos), true, out);
    pos += n == 0 ? buf_.size() - pos : n;
  }
  buf_.clear();
}

std::size_t InputDecoder::decodeOne(std::string_view s, bool final, std::vector<Event>& out) {
  auto b = static_cast<unsigned char>(s[0]);
  if (b != 0x1B) {
    if (b < 0x80) {
      out.push_back(keyForByte(b));
      return 1;
    }
    if (!utf8::FullRune(s) && !final) return 0;
    utf8::Decoded d = utf8::DecodeRune(s);
    out.push_back(KeyEvent{Key::Rune, d.rune, ModNone});
    return static_cast<std::size_t>(d.size);
  }
  if (s.size() == 1) {
    if (!final) return 0;
    out.push_back(KeyEvent{Key::Esc, 0, ModNone});
    return 1;
  }
  auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 == '[') {
    if (s.size() == 2 && final) {  // ESC [ alone is Alt-[
      out.push_back(KeyEvent{Key::Rune, U'[', ModAlt});
      return 2;
    }
    std::size_t n = decodeCSI(s, out);
    if (n == 0 && final) return s.size();  // incomplete at the end: drop it
    return n;
  }
  if (b1 == 'O') {
    if (s.size() == 2) {
      if (!final) return 0;
      out.push_back(KeyEvent{Key::Rune, U'O', ModAlt});
      return 2;
    }
    Key k;
    switch (s[2]) {
      case 'P': k = Key::F1; break;
      case 'Q': k = Key::F2; break;
      case 'R': k = Key::F3; break;
      case 'S': k = Key::F4; break;
      case 'A': k = Key::Up; break;
      case 'B': k = Key::Down; break;
      case 'C': k = Key::Right; break;
      case 'D': k = Key::Left; break;
      case 'H': k = Key::Home; break;
      case 'F': k = Key::End; break;
      case 'M': k = Key::Enter; break;
      default: return 3;  // unknown: dropped whole
    }
    out.push_back(KeyEvent{k, 0, ModNone});
    return 3;
  }
  if (b1 == 0x1B) {  // ESC ESC: the first is a key of its own
    out.push_back(KeyEvent{Key::Esc, 0, ModNone});
    return 1;
  }
  // ESC as an Alt prefix on the next key.
  std::vector<Event> inner;
  std::size_t n = decodeOne(s.substr(1), final, inner);
  if (n == 0) return 0;
  for (auto& ev : inner) {
    if (auto* k = std::get_if<KeyEvent>(&ev)) k->mods |= ModAlt;
    out.push_back(ev);
  }
  return n + 1;
}

std::size_t InputDecoder::decodeCSI(std::string_view s, std::vector<Event>& out) {
  // s starts with ESC [. Parameters 0x30-0x3F, intermediates 0x20-0x2F, final
  // 0x40-0x7E. A parameter after an intermediate makes the sequence
  // malformed: it is still read to its final byte and dropped whole.
  std::size_t i = 2, pend = std::string_view::npos;
  bool malformed = false;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x30 && c <= 0x3F) {
      malformed |= pend != std::string_view::npos;
    } else if (c >= 0x20 && c <= 0x2F) {
      if (pend == std::string_view::npos) pend = i;
    } else {
      break;
    }
    ++i;
  }
  if (pend == std::string_view::npos) pend = i;
  if (i >= s.size()) return 0;
  auto fin = static_cast<unsigned char>(s[i]);
  std::size_t used = i + 1;
  if (fin < 0x40 || fin > 0x7E) return i > 2 ? i : 2;  // cut short by a control byte: drop what we saw
  // As long as a runaway one, or malformed: dropped alike, however it arrived.
  if (used > kMaxSequence || malformed) return used;
  std::string_view params = s.substr(2, pend - 2);
  bool intermediates = pend != i;

  if (!params.empty() && params[0] == '<') {  // SGR mouse
    if (fin != 'M' && fin != 'm') return used;
    auto p = parseParams(params.substr(1));
    if (p.size() < 3) return used;
    int code = p[0];
    MouseEvent me;
    me.x = std::clamp(p[1], 1, std::max(w_, 1)) - 1;
    me.y = std::clamp(p[2], 1, std::max(h_, 1)) - 1;
    if (code & 4) me.mods |= ModShift;
    if (code & 8) me.mods |= ModAlt;
    if (code & 16) me.mods |= ModCtrl;
    if (code & 64) {
      me.buttons = (code & 1) ? std::uint8_t{WheelDown} : std::uint8_t{WheelUp};
      if (code & 2) me.buttons = ButtonNone;  // horizontal wheel: not reported
    } else if (fin == 'M') {
      switch (code & 3) {
        case 0: me.buttons = Button1; break;
        case 1: me.buttons = Button3; break;
        case 2: me.buttons = Button2; break;
        default: me.buttons = ButtonNone; break;
      }
    }
    out.push_back(me);
    return used;
  }
  if (intermediates || (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '='))) {
    return used;  // replies and private sequences we never asked for
  }
  auto p = parseParams(params);
  int p0 = p.empty() ? 0 : p[0];
  std::uint8_t mods = p.size() >= 2 ? modsFromParam(p[1]) : std::uint8_t{ModNone};
  auto push = [&](Key k) { out.push_back(KeyEvent{k, 0, mods}); };
  switch (fin) {
    case 'A': push(Key::Up); return used;
    case 'B': push(Key::Down); return used;
    case 'C': push(Key::Right); return used;
    case 'D': push(Key::Left); return used;
    case 'H': push(Key::Home); return used;
    case 'F': push(Key::End); return used;
    case 'P': push(Key::F1); return used;
    case 'Q': push(Key::F2); return used;
    case 'R': push(Key::F3); return used;
    case 'S': push(Key::F4); return used;
    case 'Z': out.push_back(KeyEvent{Key::Backtab, 0, static_cast<std::uint8_t>(mods & ~ModShift)}); return used;
    case 'u':
      if (auto k = keyFromCodepoint(p0, mods)) out.push_back(*k);
      return used;
    case '~':
      break;
    default:
      return used;  // focus reports and the like
  }
  Key k;
  switch (p0) {
    case 1: case 7: k = Key::Home; break;
    case 2: k = Key::Insert; break;
    case 3: k = Key::Delete; break;
    case 4: case 8: k = Key::End; break;
    case 5: k = Key::PgUp; break;
    case 6: k = Key::PgDn; break;
    case 11: k = Key::F1; break;
    case 12: k = Key::F2; break;
    case 13: k = Key::F3; break;
    case 14: k = Key::F4; break;
    case 15: k = Key::F5; break;
    case 17: k = Key::F6; break;
    case 18: k = Key::F7; break;
    case 19: k = Key::F8; break;
    case 20: k = Key::F9; break;
    case 21: k = Key::F10; break;
    case 23: k = Key::F11; break;
    case 24: k = Key::F12; break;
    case 27:  // xterm modifyOtherKeys: CSI 27 ; mod ; code ~
      if (p.size() >= 3)
        if (auto key = keyFromCodepoint(p[2], modsFromParam(p[1]))) out.push_back(*key);
      return used;
    case 200:
      pasting_ = true;
      paste_.clear();
      out.push_back(PasteEvent{true, nullptr});
      return used;
    default:
      return used;
  }
  push(k);
  return used;
}

}  // namespace velto::term
