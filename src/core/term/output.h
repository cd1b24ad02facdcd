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
  // to back. With full, every cell is sent (after a clear). Only the rows of
  // back marked dirty are compared (front holds what they were), and they
  // are marked clean.
  void Encode(std::string& out, CellGrid& front, CellGrid& back, const CursorState& cursor, bool full);
  // Forget what is known of the terminal's state (after a resize or an
  // outside write); the next frame sets everything again.
  void Invalidate();

 private:
  void moveTo(std::string& out, int x, int y);
  void setStyle(std::string& out, const Style& st);
  void color(std::string& out, const Color& c, bool fg);
  // A run of a changed row that moved sideways as a whole (a character
  // typed or deleted in a line): k > 0 cells inserted at p, or -k deleted
  // there, the run ending at q, after which the row stays put (w: the run
  // goes to the edge). k == 0: nothing moves.
  struct Shift {
    int k = 0, p = 0, q = 0;
  };
  // findShifts chooses the moves that leave fewest cells to send: of those
  // whose run ends before the edge (returned), and of those whose run goes
  // to the edge (toEdge).
  Shift findShifts(const Cell* frow, const Cell* brow, int w, Shift& toEdge);
  // applyShift sends the deletes and inserts of a move and makes front what
  // the terminal then shows.
  void applyShift(std::string& out, Cell* frow, int w, int y, const Shift& s);
  // encodeRow sends the cells of a row that differ from front; it gives up,
  // answering false, once out is longer than limit.
  bool encodeRow(std::string& out, Cell* frow, const Cell* brow, int w, int y, bool full,
                 std::size_t limit = std::string::npos);
  // What is known of the terminal, kept while a row is tried more than one way.
  struct Known {
    bool styleKnown;
    Style style;
    int cx, cy;
    bool hidden, visible;
  };
  Known known() const { return {styleKnown_, style_, cx_, cy_, hidden_, cursor_.visible}; }
  void restore(const Known& k);
  void hideCursor(std::string& out);

  ColorDepth depth_;
  bool styleKnown_ = false;
  Style style_;
  int cx_ = -1, cy_ = -1;  // cursor position, -1 when unknown
  bool cursorKnown_ = false;
  bool hidden_ = false;  // the cursor was hidden for this frame's changes
  CursorState cursor_;
  std::string sgr_;        // scratch for the two ways of writing a style
  // Scratch for the choice of a row's encoding.
  std::vector<int> same_, moved_;
  std::vector<Cell> rowWas_, rowBest_;
  std::string trial_, best_;
  std::vector<char> changed_;  // rows of this frame that changed
};

}  // namespace velto::term
