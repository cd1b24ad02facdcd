#include "core/jsonrpc/parse.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velto::jsonrpc {
namespace {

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
  std::string deepObject;
  for (int i = 0; i < MaxDepth + 1; ++i) deepObject += R"({"a":)";
  deepObject += "1" + std::string(MaxDepth + 1, '}');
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
      {"bad UTF-8", "[\"\xff\"]", "not JSON"},
      {"lone surrogate", R"(["\ud800"])", "not JSON"},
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

}  // namespace
}  // namespace velto::jsonrpc
