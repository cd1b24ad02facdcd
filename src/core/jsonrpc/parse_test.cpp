/*
 * Runs ParseJSON over two tables of texts built in memory, each walked by a loop that names its
 * case in the trace. The first table pins the nesting bound and the two error texts, the second
 * the U+FFFD that takes the place of bad bytes and unpaired surrogate escapes. Where parsing
 * should succeed, the value itself is compared too.
 */
#include "core/jsonrpc/parse.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velto::jsonrpc {
namespace {

// A depth of 0 gives inner alone, so nested('{', '}', 0) is the bare number 1.
std::string nested(char open, char close, int depth, std::string_view inner = "1") {
  std::string s(static_cast<std::size_t>(depth), open);
  s += inner;
  s.append(static_cast<std::size_t>(depth), close);
  return s;
}

TEST(ParseJSON, NestingIsBoundedBeforeTheValueIsBuilt) {
  struct tc {
    std::string name, text, err;  // err empty: parses
  };
  // Each object level needs a key, which nested cannot write. 513 openings, one past MaxDepth,
  // surround a single 1.
  std::string deepObject;
  for (int i = 0; i < MaxDepth + 1; ++i) deepObject += R"({"a":)";
  deepObject += "1" + std::string(MaxDepth + 1, '}');
  // In the closed-levels case the outer array plus 511 inner ones reach 512 twice; if closing a
  // bracket did not lower the depth, the second group would be refused. The unclosed run stops at
  // its 513th bracket, so it reports depth and not bad JSON.
  const tc cases[] = {
      {"arrays at the limit", nested('[', ']', MaxDepth), ""},
      {"arrays one past", nested('[', ']', MaxDepth + 1), "nested deeper than 512 levels"},
      {"objects one past", deepObject, "nested deeper than 512 levels"},
      {"200 KB of [ never closed", std::string(200 << 10, '['), "nested deeper than 512 levels"},
      {"deep inside a message", R"({"id":1,"error":{"data":)" + std::string(200 << 10, '[') + "}}",
       "nested deeper than 512 levels"},
      {"closed levels are given back",
       "[" + nested('[', ']', MaxDepth - 1) + "," + nested('{', '}', 0) + "," + nested('[', ']', MaxDepth - 1) + "]", ""},
      {"trailing text", "{} x", "not JSON"},
      {"not JSON after repair", "[\"\xff\"", "not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseJSON(c.text);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(nlohmann::json::parse(c.text), *r);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
}

// A peer's text that is not UTF-8, or escapes half a surrogate pair, is read
// with U+FFFD in place of each fault; what was right stays as it was.
TEST(ParseJSON, BadTextIsRepairedNotRefused) {
  struct tc {
    std::string name, text, want;  // want: the string value of the one-element array
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Replacement goes byte by byte, so the two bytes of a truncated sequence give two U+FFFD. Of
  // two high surrogates before a low one, only the first is replaced; the scan then meets the
  // other two as a valid pair.
  const tc cases[] = {
      {"a byte that is not UTF-8", "[\"a\xff" "b\"]", "a" + fffd + "b"},
      {"a truncated sequence", "[\"\xE2\x82\"]", fffd + fffd},
      {"an encoded surrogate", "[\"\xED\xA0\x80\"]", fffd + fffd + fffd},
      {"a lone high surrogate", R"(["\ud800"])", fffd},
      {"a lone high surrogate before text", R"(["\uD800x"])", fffd + "x"},
      {"a lone low surrogate", R"(["a\udc00"])", "a" + fffd},
      {"two high surrogates, then a low one", R"(["\ud800\ud83d\ude00"])", fffd + "\xF0\x9F\x98\x80"},
      {"an escaped backslash before u", R"(["\\ud800\ud800"])", "\\ud800" + fffd},
      {"a pair is kept", R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseJSON(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    ASSERT_TRUE(r->is_array() && r->size() == 1 && (*r)[0].is_string());
    EXPECT_EQ((*r)[0].get<std::string>(), c.want);
  }
  // Keys are repaired as values are.
  auto key = ParseJSON("{\"k\xff\":1}");
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->contains("k" + fffd));
}

}  // namespace
}  // namespace velto::jsonrpc
