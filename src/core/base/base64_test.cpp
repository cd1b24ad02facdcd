#include "core/base/base64.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {std::string("\xff\x00\xfe", 3), "/wD+"},
      {"h\xc3\xa9 \xe4\xb8\xad", "aMOpIOS4rQ=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.encoded;
  }
  EXPECT_EQ(Base64Decode("Zm8"), "fo");  // padding left out
  for (const char* bad : {"Zm9v!", "Z", "Zm 9v", "?"}) EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace velto
