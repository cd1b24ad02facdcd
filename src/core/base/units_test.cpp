#include "core/base/units.h"

#include <concepts>
#include <type_traits>

#include <gtest/gtest.h>

namespace velto {
namespace {

// The units stay apart: no column is made from an int without saying so,
// none turns into an int or into another unit, and two of different units
// neither compare nor add.
template <typename A, typename B>
concept Addable = requires(A a, B b) { a + b; };

static_assert(!std::is_convertible_v<int, CharCol>);
static_assert(!std::is_convertible_v<CharCol, int>);
static_assert(!std::is_convertible_v<CharCol, DisplayCol>);
static_assert(!std::is_constructible_v<ByteCol, CharCol>);
static_assert(!std::equality_comparable_with<CharCol, int>);
static_assert(!std::totally_ordered_with<CharCol, DisplayCol>);
static_assert(!std::totally_ordered_with<ByteCol, UTF16Col>);
static_assert(!Addable<CharCol, DisplayCol>);
static_assert(!Addable<int, CharCol>);
static_assert(std::totally_ordered<CharCol>);
static_assert(Addable<CharCol, int>);

TEST(Units, ACountMovesAColumnAlongItsLine) {
  CharCol c(3);
  EXPECT_EQ((c + 2).value, 5);
  EXPECT_EQ((c - 3).value, 0);
  EXPECT_EQ((c + CharCol(4)).value, 7);
  c += 4;
  EXPECT_EQ(c.value, 7);
  c -= 2;
  EXPECT_EQ(c.value, 5);
  EXPECT_EQ((c++).value, 5);
  EXPECT_EQ(c.value, 6);
  EXPECT_EQ((++c).value, 7);
  EXPECT_EQ((c--).value, 7);
  EXPECT_EQ((--c).value, 5);
  EXPECT_LT(CharCol(1), CharCol(2));
  EXPECT_EQ(CharCol(), CharCol(0));
}

}  // namespace
}  // namespace velto
