#include "core/terminal/parser.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <span>

#include "core/base/base64.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::terminal {

namespace {

constexpr unsigned char ESC = 0x1B, BEL = 0x07, CAN = 0x18, SUB = 0x1A;

// Clamps instead of wrapping to a negative: 4294967295 becomes INT_MAX, which can still be
// negated.
int toInt(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT_MAX)); }

// extendedColor decodes the colour after SGR 38, 48 or 58 from what follows
// the code: "5;n" (a palette index) or "2;r;g;b", as further parameters or
// as colon sub-parameters, where a colour-space id may come before r:g:b
// (38:2::r:g:b). used answers how many of p the colour took: all of its
// sub-parameters, all that is left when it is cut short, one for a kind
// this emulator does not know.
std::optional<term::Color> extendedColor(std::span<const std::uint32_t> p, bool colon, std::size_t& used) {
  if (p.empty()) {
    used = 0;
    return std::nullopt;
  }
  // The count includes the kind itself: two for 5;n, four for 2;r;g;b.
  const std::size_t need = p[0] == 5 ? 2 : p[0] == 2 ? 4 : 1;
  // For 38;5;196;1 the rest is 5, 196, 1 and two are used, which leaves the 1 to be read as bold.
  used = colon ? p.size() : std::min(p.size(), need);
  if (need == 1 || p.size() < need) return std::nullopt;
  auto byte = [](std::uint32_t v) { return static_cast<std::uint8_t>(v % 256); };
  if (p[0] == 5) return term::Color::Palette(byte(p[1]));
  // 38:2::r:g:b arrives as 2, 0, r, g, b, so red is at index 2; without the colour-space field
  // there are four values and red is at index 1.
  const std::uint32_t* rgb = colon && p.size() >= 5 ? &p[2] : &p[1];
  return term::Color::RGB(byte(rgb[0]), byte(rgb[1]), byte(rgb[2]));
}

}  // namespace

// Only a pointer is kept, so the screen must outlive the parser.
Parser::Parser(terminal::Screen& screen) : screen_(&screen) { osc_.reserve(256); }

std::size_t Parser::Write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    // With a character half read, even plain ASCII must go through step, which first shows the
    // broken character.
    if (state_ == State::Ground && npartial_ == 0) {
      // Runs of printable ASCII go to the screen in one call.
      std::size_t j = i;
      while (j < n && static_cast<unsigned char>(p[j]) >= 0x20 && static_cast<unsigned char>(p[j]) < 0x7F) ++j;
      if (j > i) {
        screen_->WriteASCII(p + i, j - i);
        i = j;
        continue;
      }
    }
    step(static_cast<unsigned char>(p[i++]));
  }
  return n;
}

void Parser::step(unsigned char b) {
  switch (state_) {
    case State::Ground:
      ground(b);
      return;
    case State::Escape:
      escape(b);
      return;
    case State::CSI:
      csi(b);
      return;
    case State::Skip:
      state_ = State::Ground;
      return;
    case State::String:
      if (b == BEL) {
        applyString();
        state_ = State::Ground;
      } else if (b == ESC) {
        state_ = State::StringEscape;
      } else if (b == CAN || b == SUB) {
        state_ = State::Ground;
      } else if (!oscDropped_ && (osc_.size() < MaxString || (osc_.size() < MaxClipboard && osc_.starts_with("52;")))) {
        osc_ += static_cast<char>(b);
      } else {
        // Too long to be a title: swallow the rest of it, keep nothing.
        oscDropped_ = true;
        osc_.clear();
      }
      return;
    case State::StringEscape:
      if (b == '\\') {
        applyString();
        state_ = State::Ground;
      } else {
        beginEscape();
        escape(b);
      }
      return;
  }
}

// Clears what the last sequence left behind, so an old marker or parameter cannot leak into the
// next. The values in params_ may stay, since each slot is zeroed when nparams_ grows to cover it.
void Parser::beginEscape() {
  flushPartial();
  state_ = State::Escape;
  nparams_ = 0;
  sub_ = 0;
  private_ = 0;
  intermediate_ = 0;
  ignore_ = false;
}

void Parser::flushPartial() {
  if (npartial_ > 0) {
    npartial_ = 0;
    screen_->WriteRune(utf8::Replacement);
  }
}

void Parser::ground(unsigned char b) {
  if (b >= 0x80) {
    text(b);
    return;
  }
  flushPartial();
  if (b == ESC) {
    beginEscape();
  } else if (b < 0x20) {
    control(b);
  } else if (b != 0x7F) {
    // Write handles most printable bytes; one gets here when it cuts a character short, as 'A'
    // after 0xC3 does, and follows the replacement character.
    screen_->WriteRune(b);
  }
}

void Parser::control(unsigned char b) {
  switch (b) {
    case BEL: bell_ = true; break;
    case 0x08: screen_->Backspace(); break;
    case 0x09: screen_->Tab(); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: screen_->LineFeed(); break;
    case 0x0D: screen_->CarriageReturn(); break;
    default: break;  // other C0 bytes have no meaning here and take no cell
  }
}

void Parser::text(unsigned char b) {
  if (npartial_ > 0) {
    if (utf8::IsContinuation(b)) {
      if (need_ == 0) {
        // A bad run: a byte that cannot start a character and the
        // continuation bytes after it become one replacement character.
        partial_[npartial_++] = b;
        if (npartial_ == 4) flushPartial();
        return;
      }
      bool ok = true;
      if (npartial_ == 1) {
        unsigned char lead = partial_[0];
        if ((lead == 0xE0 && b < 0xA0) || (lead == 0xED && b > 0x9F) || (lead == 0xF0 && b < 0x90) ||
            (lead == 0xF4 && b > 0x8F)) {
          ok = false;
        }
      }
      if (ok) {
        partial_[npartial_++] = b;
        if (npartial_ == need_) {
          auto d = utf8::DecodeRune(std::string_view(reinterpret_cast<const char*>(partial_), npartial_));
          npartial_ = 0;
          screen_->WriteRune(d.rune);
        }
        return;
      }
      flushPartial();
      partial_[0] = b;
      npartial_ = 1;
      need_ = 0;
      return;
    }
    flushPartial();
  }
  partial_[0] = b;
  npartial_ = 1;
  if (b >= 0xC2 && b <= 0xDF) {
    need_ = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need_ = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need_ = 4;
  } else {
    need_ = 0;
  }
}

void Parser::escape(unsigned char b) {
  if (b < 0x20) {
    // Controls inside an escape act at once; ESC starts over; CAN and SUB cancel.
    if (b == ESC) {
      beginEscape();
    } else if (b == CAN || b == SUB) {
      state_ = State::Ground;
    } else {
      control(b);
    }
    return;
  }
  // Most escapes end with this byte, so ground is the default and only those that go on set
  // another state; unknown ones vanish without output.
  state_ = State::Ground;
  switch (b) {
    case ' ': case '#': case '%': case '(': case ')': case '*': case '+': case '-': case '.': case '/':
      state_ = State::Skip;
      break;
    case ']':
      osc_.clear();
      oscDropped_ = false;
      state_ = State::String;
      break;
    case 'P': case 'X': case '^': case '_':
      // Device control, start-of-string, privacy and application strings are
      // swallowed whole: only an operating-system string may set the title.
      osc_.clear();
      oscDropped_ = true;
      state_ = State::String;
      break;
    case '[':
      state_ = State::CSI;
      break;
    case '7': screen_->SaveCursor(); break;
    case '8': screen_->RestoreCursor(); break;
    case 'D': screen_->LineFeed(); break;
    case 'E':
      screen_->CarriageReturn();
      screen_->LineFeed();
      break;
    case 'M': screen_->ReverseLineFeed(); break;
    case 'c': screen_->Reset(); break;
    default: break;
  }
}

void Parser::csi(unsigned char b) {
  if (b >= '0' && b <= '9') {
    // The first digit or separator opens parameter 0, so ";5H" gives 0 and 5, and the empty one
    // takes its default later.
    if (nparams_ == 0) {
      nparams_ = 1;
      params_[0] = 0;
    }
    std::uint32_t& p = params_[static_cast<std::size_t>(nparams_ - 1)];
    // The sum is made in 64 bits so that it cannot wrap before it is capped at UINT32_MAX.
    std::uint64_t v = static_cast<std::uint64_t>(p) * 10 + (b - '0');
    p = v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
  } else if (b == ';' || b == ':') {
    if (nparams_ == 0) {
      nparams_ = 1;
      params_[0] = 0;
    }
    // Once the list is full further separators are dropped, and later digits run on into the last
    // parameter.
    if (nparams_ < MaxParams) {
      // Bit i of sub_ says that parameter i came after a colon. The shift limits MaxParams to 32.
      if (b == ':') sub_ |= 1u << nparams_;
      params_[static_cast<std::size_t>(nparams_++)] = 0;
    }
  } else if (b >= 0x3C && b <= 0x3F) {
    private_ = b;
  } else if (b >= 0x20 && b <= 0x2F) {
    intermediate_ = b;
  } else if (b >= 0x40 && b <= 0x7E) {
    state_ = State::Ground;
    execute(b);
  } else if (b == ESC) {
    beginEscape();
  } else if (b == CAN || b == SUB) {
    state_ = State::Ground;
  } else if (b < 0x20) {
    // A control acts at once and the sequence goes on: ESC [ 3, backspace, A steps back and then
    // moves up three.
    control(b);
  }
  // DEL and bytes above 0x7F inside a sequence are ignored.
}

// Zero counts as absent, so ESC[0A moves up one row just as ESC[A does.
std::uint32_t Parser::param(int i, std::uint32_t def) const {
  if (i >= nparams_) return def;
  std::uint32_t v = params_[static_cast<std::size_t>(i)];
  return v == 0 ? def : v;
}

void Parser::execute(unsigned char final) {
  // Sequences with intermediate bytes (cursor shape, soft reset, mode
  // reports) and private markers other than "?" (key-modifier settings,
  // secondary attributes) are commands this emulator does not have.
  if (intermediate_ != 0) return;
  if (private_ == '?') {
    if (final == 'h' || final == 'l') privateMode(final == 'h');
    return;
  }
  if (private_ != 0) return;
  terminal::Screen& s = *screen_;
  // n lies between 1 and INT_MAX, so -n cannot overflow.
  int n = toInt(param(0, 1));
  auto cur = s.Cursor();
  auto eraseMode = [this] {
    std::uint32_t p = nparams_ > 0 ? params_[0] : 0;
    // Modes 2 and 3 both erase the whole, and unknown modes act as 0.
    return p == 1 ? 1 : (p == 2 || p == 3) ? 2 : 0;
  };
  switch (final) {
    case '@': s.InsertChars(n); break;
    case 'A': s.MoveBy(-n, 0); break;
    case 'B': s.MoveBy(n, 0); break;
    case 'C': s.MoveBy(0, n); break;
    case 'D': s.MoveBy(0, -n); break;
    // Row plus a count near INT_MAX would overflow an int, so the sum is made wider and then
    // capped.
    case 'E': s.MoveTo(static_cast<int>(std::min<long long>(static_cast<long long>(cur.Row) + n, INT_MAX)), 0); break;
    case 'F': s.MoveTo(static_cast<int>(std::max<long long>(static_cast<long long>(cur.Row) - n, 0)), 0); break;
    case 'G': s.MoveTo(cur.Row, n - 1); break;
    case 'H':
    case 'f': s.MoveTo(toInt(param(0, 1)) - 1, toInt(param(1, 1)) - 1); break;
    case 'd': s.MoveTo(n - 1, cur.Col); break;
    case 'J': s.EraseDisplay(eraseMode()); break;
    case 'K': s.EraseLine(eraseMode()); break;
    case 'L': s.InsertLines(n); break;
    case 'M': s.DeleteLines(n); break;
    case 'P': s.DeleteChars(n); break;
    case 'S': s.ScrollUp(n); break;
    case 'T': s.ScrollDown(n); break;
    case 'X': s.EraseChars(n); break;
    case 'b': s.RepeatLast(n); break;
    case 'm': sgr(); break;
    case 'r': {
      long long h = s.Height();
      long long top = param(0, 1), bottom = param(1, static_cast<std::uint32_t>(h));
      long long t0 = std::clamp(top - 1, 0LL, h - 1);
      // Margins are one-based. On 24 rows 5;10 gives rows 4 to 9, and a bottom not below the top,
      // as in 10;5, becomes the last row: 9 to 23. A region that ends up with a single row is
      // ignored.
      long long b0 = top - 1 < bottom - 1 ? bottom - 1 : h - 1;
      b0 = std::clamp(b0, 0LL, h - 1);
      if (t0 < b0) s.SetScrollRegion(static_cast<int>(t0), static_cast<int>(b0));
      break;
    }
    case 's': s.SaveCursor(); break;
    case 'u': s.RestoreCursor(); break;
    default: break;  // requests (device attributes, status, position) get no answer
  }
}

void Parser::privateMode(bool set) {
  terminal::Screen& s = *screen_;
  for (int i = 0; i < nparams_; ++i) {
    switch (params_[static_cast<std::size_t>(i)]) {
      case 1: s.SetApplicationCursor(set); break;
      case 7: s.SetAutoWrap(set); break;
      case 25: s.SetCursorVisible(set); break;
      case 47:
      case 1047: s.UseAlternate(set); break;
      case 1048:
        if (set) {
          s.SaveCursor();
        } else {
          s.RestoreCursor();
        }
        break;
      case 1049:
        if (set) {
          s.SaveCursor();
          s.UseAlternate(true);
        } else {
          s.UseAlternate(false);
          s.RestoreCursor();
        }
        break;
      case 2004: s.SetBracketedPaste(set); break;
      case 1000:
      case 1002:
      case 1003: {
        using M = terminal::Screen::Mouse;
        M m = params_[static_cast<std::size_t>(i)] == 1000 ? M::Buttons
              : params_[static_cast<std::size_t>(i)] == 1002 ? M::Drags
                                                              : M::Motion;
        if (set) {
          s.SetMouseReports(m);
        } else if (s.MouseReports() == m) {
          s.SetMouseReports(M::Off);
        }
        break;
      }
      case 1006: s.SetSGRMouse(set); break;
      default: break;
    }
  }
}

void Parser::sgr() {
  terminal::Screen& s = *screen_;
  if (nparams_ == 0) {
    s.SetStyle({});
    return;
  }
  term::Style st = s.Style();
  // The range test comes first, which also keeps the shift below the width of sub_.
  auto isSub = [this](int i) { return i < nparams_ && (sub_ & (1u << i)) != 0; };
  int i = 0;
  while (i < nparams_) {
    std::uint32_t code = params_[static_cast<std::size_t>(i)];
    // Colon sub-parameters belong to the code before them.
    int subs = 0;
    while (isSub(i + 1 + subs)) ++subs;
    const std::uint32_t* after = params_.data() + i + 1;
    if (code == 38 || code == 48 || code == 58) {
      // With semicolons everything left is offered, as only the colour's kind tells how many
      // values belong to it.
      std::size_t n = static_cast<std::size_t>(subs > 0 ? subs : nparams_ - i - 1);
      std::size_t used = 0;
      auto c = extendedColor({after, n}, subs > 0, used);
      // 58 is the underline's colour, which cells do not keep: it is read
      // only so that its numbers are not taken for codes of their own.
      if (c && code == 38) st.fg = *c;
      if (c && code == 48) st.bg = *c;
      i += 1 + static_cast<int>(used);
      continue;
    }
    if (subs > 0) {
      // 4:0 turns the underline off and any other style, such as 4:3, becomes a plain one. Other
      // codes with sub-parameters are skipped whole.
      if (code == 4) {
        st.attrs = after[0] == 0 ? static_cast<std::uint16_t>(st.attrs & ~term::AttrUnderline)
                                 : static_cast<std::uint16_t>(st.attrs | term::AttrUnderline);
      }
      i += 1 + subs;
      continue;
    }
    auto on = [&st](std::uint16_t a) { st.attrs = static_cast<std::uint16_t>(st.attrs | a); };
    auto off = [&st](std::uint16_t a) { st.attrs = static_cast<std::uint16_t>(st.attrs & ~a); };
    switch (code) {
      // A reset in mid-list drops only what came before it: 1;0;31 ends red and not bold.
      case 0: st = {}; break;
      case 1: on(term::AttrBold); break;
      case 2: on(term::AttrDim); break;
      case 3: on(term::AttrItalic); break;
      case 4: on(term::AttrUnderline); break;
      case 5:
      case 6: on(term::AttrBlink); break;
      case 7: on(term::AttrReverse); break;
      case 9: on(term::AttrStrikethrough); break;
      case 22: off(term::AttrBold | term::AttrDim); break;
      case 23: off(term::AttrItalic); break;
      case 24: off(term::AttrUnderline); break;
      case 25: off(term::AttrBlink); break;
      case 27: off(term::AttrReverse); break;
      case 29: off(term::AttrStrikethrough); break;
      case 39: st.fg = {}; break;
      case 49: st.bg = {}; break;
      default:
        if (code >= 30 && code <= 37) {
          st.fg = term::Color::Palette(static_cast<std::uint8_t>(code - 30));
        } else if (code >= 40 && code <= 47) {
          st.bg = term::Color::Palette(static_cast<std::uint8_t>(code - 40));
        } else if (code >= 90 && code <= 97) {
          // The bright colours are palette entries 8 to 15, so 91 gives 9.
          st.fg = term::Color::Palette(static_cast<std::uint8_t>(code - 90 + 8));
        } else if (code >= 100 && code <= 107) {
          st.bg = term::Color::Palette(static_cast<std::uint8_t>(code - 100 + 8));
        }
        break;
    }
    ++i;
  }
  s.SetStyle(st);
}

void Parser::applyString() {
  if (oscDropped_) return;
  if (osc_.starts_with("52;")) {
    clipboardString();
    return;
  }
  if (osc_.size() < 2 || (osc_[0] != '0' && osc_[0] != '2') || osc_[1] != ';') return;
  // The title is shown in a window frame: no controls, bounded length.
  std::string t;
  std::size_t count = 0;
  std::string_view rest(osc_);
  rest.remove_prefix(2);
  while (!rest.empty() && count < MaxTitle) {
    auto d = utf8::DecodeRune(rest);
    rest.remove_prefix(static_cast<std::size_t>(d.size));
    if (unicode::IsControl(d.rune)) continue;
    utf8::AppendRune(t, d.rune);
    ++count;
  }
  if (t == title_) return;
  title_ = std::move(t);
  ++titleChanges_;
}

// clipboardString takes OSC 52: "52;" targets ";" the text in base64. A
// query ("?") is never answered: the clipboard's content is not the
// child's to read.
void Parser::clipboardString() {
  std::string_view rest(osc_);
  rest.remove_prefix(3);
  auto semi = rest.find(';');
  if (semi == std::string_view::npos) return;
  rest.remove_prefix(semi + 1);
  if (rest.empty() || rest == "?") return;
  if (auto text = Base64Decode(rest); text && !text->empty()) clipboard_ = std::move(*text);
}

}  // namespace velto::terminal
