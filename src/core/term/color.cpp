/*
 * Converts between colour names, palette indexes and 24-bit values. PaletteRGB computes the value
 * of an index, and NearestPalette goes the other way by comparing a colour with a table built once
 * from it.
 */
#include "core/term/color.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velto::term {

namespace {

struct NamedColor {
  std::string_view name;
  Color color;
};

constexpr NamedColor kNames[] = {
#include "core/term/color_names.inc"
};

constexpr std::uint32_t kBasic[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                      0x008080, 0xc0c0c0, 0x808080, 0xff0000, 0x00ff00, 0xffff00,
                                      0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};

int dist(std::uint32_t a, std::uint32_t b) {
  int dr = int((a >> 16) & 0xff) - int((b >> 16) & 0xff);
  int dg = int((a >> 8) & 0xff) - int((b >> 8) & 0xff);
  int db = int(a & 0xff) - int(b & 0xff);
  // Weighted for the eye's sensitivity to green.
  return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

}  // namespace

std::uint32_t PaletteRGB(std::uint8_t i) {
  if (i < 16) return kBasic[i];
  if (i < 232) {
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    int n = i - 16;
    // The index is read as three base-6 digits, red first: 208 gives n = 192, digits 5, 2, 0 and
    // so 0xff8700.
    return (std::uint32_t(levels[n / 36]) << 16) | (std::uint32_t(levels[(n / 6) % 6]) << 8) | levels[n % 6];
  }
  // Greys run from 8 at index 232 to 238 at index 255.
  std::uint32_t g = 8 + 10 * (i - 232);
  return (g << 16) | (g << 8) | g;
}

std::uint32_t Color::Hex() const {
  if (kind() == Kind::Palette) return PaletteRGB(static_cast<std::uint8_t>(Value()));
  return Value();
}

std::uint8_t NearestPalette(std::uint32_t rgb, int n) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = PaletteRGB(static_cast<std::uint8_t>(i));
    return t;
  }();
  int best = 0, bestD = dist(rgb, table[0]);
  for (int i = 1; i < n; ++i) {
    int d = dist(rgb, table[i]);
    // Strictly less, so a tie keeps the lowest index: 0xff0000 gives 9, though 196 has the same
    // value. n must not exceed the table's 256 entries.
    if (d < bestD) best = i, bestD = d;
  }
  return static_cast<std::uint8_t>(best);
}

std::optional<Color> ColorFromName(std::string_view name) {
  // The binary search needs kNames sorted by name in byte order; an entry out of place may not be
  // found.
  auto it = std::lower_bound(std::begin(kNames), std::end(kNames), name,
                             [](const NamedColor& c, std::string_view n) { return c.name < n; });
  if (it == std::end(kNames) || it->name != name) return std::nullopt;
  return it->color;
}

}  // namespace velto::term
