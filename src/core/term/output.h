// FrameEncoder writes the bytes that bring the terminal from the last frame
// to the next: cursor moves and SGR changes only where needed, colours in
// the terminal's depth, and no control character ever sent raw.
#pragma once

#include <string>
#include <vector>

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
  // shiftRow sends an insert- or delete-character when part of a changed row
  // moved sideways as a whole (a character typed or deleted in a line), and
  // makes front what the terminal then shows; false when none pays.
  bool shiftRow(std::string& out, Cell* frow, const Cell* brow, int w, int y);
  void hideCursor(std::string& out);

  ColorDepth depth_;
  bool styleKnown_ = false;
  Style style_;
  int cx_ = -1, cy_ = -1;  // cursor position, -1 when unknown
  bool cursorKnown_ = false;
  bool hidden_ = false;  // the cursor was hidden for this frame's changes
  CursorState cursor_;
  std::string sgr_;        // scratch for the two ways of writing a style
  std::vector<int> cost_;  // scratch for shiftRow
  std::vector<char> changed_;  // rows of this frame that changed
};

}  // namespace velto::term
