// FrameEncoder writes the bytes that bring the terminal from the last frame
// to the next: cursor moves and SGR changes only where needed, colours in
// the terminal's depth, and no control character ever sent raw.
#pragma once

#include <string>

#include "core/term/screen.h"

namespace velto::term {

enum class ColorDepth { C16, C256, TrueColor };

// DepthFromEnv chooses the colour depth from TERM and COLORTERM values.
ColorDepth DepthFromEnv(std::string_view term, std::string_view colorterm);

class FrameEncoder {
 public:
  explicit FrameEncoder(ColorDepth depth) : depth_(depth) {}

  // Encode appends to out what turns front into back and makes front equal
  // to back. With full, every cell is sent (after a clear).
  void Encode(std::string& out, CellGrid& front, const CellGrid& back, const CursorState& cursor, bool full);
  // Forget what is known of the terminal's state (after a resize or an
  // outside write); the next frame sets everything again.
  void Invalidate();

 private:
  void moveTo(std::string& out, int x, int y);
  void setStyle(std::string& out, const Style& st);
  void color(std::string& out, const Color& c, bool fg);

  ColorDepth depth_;
  bool styleKnown_ = false;
  Style style_;
  int cx_ = -1, cy_ = -1;  // cursor position, -1 when unknown
  bool cursorKnown_ = false;
  CursorState cursor_;
};

}  // namespace velto::term
