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
  // A count of units moves a column along its own line; it never turns
  // one unit into another.
  constexpr Units operator+(int n) const { return Units(value + n); }
  constexpr Units operator-(int n) const { return Units(value - n); }
  constexpr Units& operator+=(int n) {
    value += n;
    return *this;
  }
  constexpr Units& operator-=(int n) {
    value -= n;
    return *this;
  }
  constexpr Units& operator++() { return *this += 1; }
  constexpr Units& operator--() { return *this -= 1; }
  constexpr Units operator++(int) {
    Units old = *this;
    ++value;
    return old;
  }
  constexpr Units operator--(int) {
    Units old = *this;
    --value;
    return old;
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
