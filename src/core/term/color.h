// Colours and cell styles: the terminal's default colour, a palette index or a
// 24-bit value, plus attribute bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velto::term {

class Color {
 public:
  enum class Kind : std::uint8_t { Default, Palette, RGB };

  constexpr Color() = default;
  static constexpr Color Palette(std::uint8_t index) { return Color(Kind::Palette, index); }
  static constexpr Color RGB(std::uint32_t rgb) { return Color(Kind::RGB, rgb & 0xFFFFFF); }
  static constexpr Color RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return RGB((std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b);
  }

  constexpr Kind kind() const { return static_cast<Kind>(bits_ >> 24); }
  constexpr bool IsDefault() const { return bits_ == 0; }
  constexpr std::uint32_t Value() const { return bits_ & 0xFFFFFF; }
  // Hex is the 24-bit value of any non-default colour (palette entries as xterm shows them).
  std::uint32_t Hex() const;

  constexpr bool operator==(const Color&) const = default;

 private:
  constexpr Color(Kind k, std::uint32_t v) : bits_(static_cast<std::uint32_t>(k) << 24 | v) {}
  // The kind in the top byte, the value below: four bytes, so that a cell
  // is small and screens of them are cleared and compared quickly.
  std::uint32_t bits_ = 0;
};

// ColorFromName maps a colour name (CSS names in lower case, "grey" beside
// "gray"); the sixteen basic names give palette 0-15. Exact match only.
std::optional<Color> ColorFromName(std::string_view name);
// PaletteRGB is the 24-bit value xterm uses for a palette index.
std::uint32_t PaletteRGB(std::uint8_t index);
// Nearest palette index among the first n entries (16 or 256).
std::uint8_t NearestPalette(std::uint32_t rgb, int n);

static_assert(sizeof(Color) == 4);

enum Attr : std::uint16_t {
  AttrNone = 0,
  AttrBold = 1 << 0,
  AttrDim = 1 << 1,
  AttrItalic = 1 << 2,
  AttrUnderline = 1 << 3,
  AttrBlink = 1 << 4,
  AttrReverse = 1 << 5,
  AttrStrikethrough = 1 << 6,
};

struct Style {
  Color fg;
  Color bg;
  std::uint16_t attrs = AttrNone;

  constexpr Style Foreground(Color c) const { return {c, bg, attrs}; }
  constexpr Style Background(Color c) const { return {fg, c, attrs}; }
  constexpr Style With(std::uint16_t a) const { return {fg, bg, static_cast<std::uint16_t>(attrs | a)}; }
  constexpr bool operator==(const Style&) const = default;
};

}  // namespace velto::term
