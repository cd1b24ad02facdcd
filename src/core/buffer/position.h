// Places in a buffer: a line and a column, both counted from zero; columns
// count characters (code points), not bytes and not screen columns.
#pragma once

#include <utility>

#include "core/base/units.h"

namespace velto::buffer {

struct Position {
  int Line = 0;
  CharCol Col;

  bool Before(const Position& o) const { return Line < o.Line || (Line == o.Line && Col < o.Col); }
  bool After(const Position& o) const { return o.Before(*this); }
  bool operator==(const Position&) const = default;
};

struct Range {
  Position Start;
  Position End;

  bool IsEmpty() const { return Start == End; }
  bool Contains(const Position& p) const { return !p.Before(Start) && p.Before(End); }
  bool operator==(const Range&) const = default;
};

inline Range NewRange(Position a, Position b) { return b.Before(a) ? Range{b, a} : Range{a, b}; }

}  // namespace velto::buffer
