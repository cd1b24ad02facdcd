// InputDecoder turns the bytes an xterm-compatible terminal sends into
// events: keys (CSI, SS3, control bytes, UTF-8, ESC as Alt), SGR mouse
// reports and paste brackets. Sequences split across reads are kept until
// complete; unknown sequences are dropped whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/term/event.h"

namespace velto::term {

class InputDecoder {
 public:
  // Feed decodes what it can and appends the events to out.
  void Feed(std::string_view bytes, std::vector<Event>& out);
  // Pending reports bytes held back waiting for the rest of a sequence; the
  // caller calls Flush after a short quiet time (a lone ESC is the Esc key).
  bool Pending() const { return !buf_.empty(); }
  void Flush(std::vector<Event>& out);

 private:
  // decode one event at the start of buf_; answers bytes used, 0 if incomplete.
  std::size_t decodeOne(std::string_view s, bool final, std::vector<Event>& out);
  std::size_t decodeCSI(std::string_view s, std::vector<Event>& out);
  std::string buf_;
  bool pasting_ = false;
};

}  // namespace velto::term
