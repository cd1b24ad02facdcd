// Units of a position in a line of text, kept apart by the compiler: code
// points (what buffer positions count), display columns (terminal cells),
// bytes of UTF-8, and UTF-16 units (what the language server counts).
// Converting one into another goes through the text, never a cast.
#pragma once

#include <compare>

namespace velto {

template <typename Tag>
struct Units {
  int value = 0;

  constexpr Units() = default;
  constexpr explicit Units(int v) : value(v) {}
  constexpr auto operator<=>(const Units&) const = default;
  constexpr Units operator+(Units o) const { return Units(value + o.value); }
  constexpr Units operator-(Units o) const { return Units(value - o.value); }
  constexpr Units& operator+=(Units o) {
    value += o.value;
    return *this;
  }
};

struct CharTag;
struct DisplayTag;
struct ByteTag;
struct UTF16Tag;
using CharCol = Units<CharTag>;        // code points from the start of a line
using DisplayCol = Units<DisplayTag>;  // terminal columns from the start of a line
using ByteCol = Units<ByteTag>;        // bytes of UTF-8 from the start of a line
using UTF16Col = Units<UTF16Tag>;      // UTF-16 units from the start of a line

}  // namespace velto
