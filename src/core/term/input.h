// InputDecoder turns the bytes an xterm-compatible terminal sends into
// events: keys (CSI, SS3, control bytes, UTF-8, ESC as Alt), SGR mouse
// reports and bracketed pastes. Sequences split across reads are kept until
// complete; unknown sequences are dropped whole. Between the paste brackets
// the bytes are text, never keys: they come out whole in the paste's end
// event.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/term/event.h"
#include "core/term/screen.h"

namespace velto::term {

class InputDecoder {
 public:
  InputDecoder() = default;
  // pasteLimit: the largest piece of a paste handed over in one event.
  explicit InputDecoder(std::size_t pasteLimit) : pasteLimit_(pasteLimit) {}

  using Clock = std::chrono::steady_clock;

  // Feed decodes what it can and appends the events to out; now is when the
  // bytes arrived.
  void Feed(std::string_view bytes, std::vector<Event>& out, Clock::time_point now = Clock::now());
  // Pending reports bytes held back waiting for the rest of a sequence, or a
  // paste waiting for its end; the caller calls Flush once the clock reaches
  // Due(), Quiet() after the last bytes fed, whatever else wakes it in
  // between: a lone ESC is then the Esc key, and a paste whose end never
  // came ends with what it has.
  bool Pending() const { return !buf_.empty() || pasting_; }
  std::chrono::milliseconds Quiet() const { return pasting_ ? PasteQuiet : EscQuiet; }
  Clock::time_point Due() const { return fedAt_ + Quiet(); }
  void Flush(std::vector<Event>& out);
  // SetSize bounds mouse positions to a w by h screen: a report can carry
  // any number, and everything above works in screen cells.
  void SetSize(int w, int h) {
    w_ = w;
    h_ = h;
  }

  static constexpr std::chrono::milliseconds EscQuiet{25};
  static constexpr std::chrono::milliseconds PasteQuiet{1000};
  // By default a paste longer than this arrives in pieces of this size.
  static constexpr std::size_t PasteLimit = std::size_t{64} << 20;

 private:
  // takePaste moves paste text from the start of s into paste_ up to the end
  // marker; answers the bytes used (0: only part of a marker so far).
  std::size_t takePaste(std::string_view s, std::vector<Event>& out);
  void endPaste(std::vector<Event>& out);
  // decode one event at the start of buf_; answers bytes used, 0 if incomplete.
  std::size_t decodeOne(std::string_view s, bool final, std::vector<Event>& out);
  std::size_t decodeCSI(std::string_view s, std::vector<Event>& out);
  std::size_t skipRunaway(std::string_view s);
  static constexpr std::size_t kMaxSequence = 256;
  bool skipping_ = false;
  Clock::time_point fedAt_{};
  std::string buf_;
  bool pasting_ = false;
  std::string paste_;
  std::size_t pasteLimit_ = PasteLimit;
  int w_ = MaxWidth, h_ = MaxHeight;
};

}  // namespace velto::term
