#include "core/lsp/types.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/tempdir.h"

namespace velto::lsp {
namespace {

using nlohmann::json;

TEST(Columns, EmojiCountsTwoUnits) {
  std::string line = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600, b
  EXPECT_EQ(RuneToUTF16(line, 0), 0);
  EXPECT_EQ(RuneToUTF16(line, 1), 1);
  EXPECT_EQ(RuneToUTF16(line, 2), 3);
  EXPECT_EQ(RuneToUTF16(line, 3), 4);
  EXPECT_EQ(RuneToUTF16(line, 99), 4);
  EXPECT_EQ(RuneToUTF16(line, -1), 0);
  EXPECT_EQ(UTF16ToRune(line, 3), 2);
  EXPECT_EQ(UTF16ToRune(line, 1), 1);
  EXPECT_EQ(UTF16ToRune(line, 2), 2);  // between the halves: after the emoji
  EXPECT_EQ(UTF16ToRune(line, 50), 3);
  EXPECT_EQ(UTF16ToRune("\xC3\xA9t\xC3\xA9", 2), 2);
}

TEST(Snippets, PlaceholdersLeaveTheirDefaults) {
  struct {
    std::string in, out;
  } cases[] = {
      {"log(${1:message})$0", "log(message)"},
      {"x ${1|a,b|} y", "x  y"},
      {"cost $12 each", "cost  each"},
      {"a $b", "a b"},
      {"keep ${2:in ${3:ner}} tail", "keep in ${3:ner} tail"},
      {"head ${1:open", "head "},
      {"${1} end", " end"},
      {"plain", "plain"},
      {"$", ""},
  };
  for (auto& c : cases) EXPECT_EQ(stripSnippetPlaceholders(c.in), c.out) << c.in;
}

TEST(URIs, RoundTripWithEscapes) {
  TempDir dir;
  std::string real = CanonicalPath(dir.Path());
  std::string file = real + "/my file#1 é.js";
  std::ofstream(file) << "x";
  std::string uri = PathToURI(file);
  EXPECT_EQ(uri, "file://" + real + "/my%20file%231%20%C3%A9.js");
  EXPECT_EQ(URIToPath(uri), file);
  EXPECT_EQ(URIToPath("file:///C:/x/y.js"), "C:/x/y.js");
  EXPECT_EQ(URIToPath("untitled:Untitled-1"), "untitled:Untitled-1");
  EXPECT_EQ(URIToPath("file:///bad%zzescape"), "file:///bad%zzescape");
  EXPECT_EQ(URIToPath("file://host/srv/a.js"), "/srv/a.js");
  EXPECT_EQ(PathToURI("/a/$&+,;=@:b"), "file:///a/$&+,;=@:b");
}

TEST(URIs, SymbolicLinksMeetTheirTarget) {
  TempDir dir;
  std::string real = CanonicalPath(dir.Path());
  std::filesystem::create_directory(real + "/target");
  std::ofstream(real + "/target/a.js") << "x";
  std::filesystem::create_directory_symlink(real + "/target", real + "/link");
  EXPECT_EQ(CanonicalPath(real + "/link/a.js"), real + "/target/a.js");
  // A file about to be created gets the form it will have.
  EXPECT_EQ(CanonicalPath(real + "/link/new/b.js"), real + "/target/new/b.js");
}

TEST(Decoders, CompletionShapes) {
  for (const char* raw : {"null", "[]", R"({"isIncomplete":false,"items":[]})"}) {
    auto r = decodeCompletion(json::parse(raw));
    ASSERT_TRUE(r.has_value()) << raw;
    EXPECT_TRUE(r->empty());
  }
  auto bare = decodeCompletion(json::parse(R"x([{"label":"log","kind":2,"insertText":"log($1)"},{"label":"x"}])x"));
  ASSERT_TRUE(bare.has_value());
  ASSERT_EQ(bare->size(), 2u);
  EXPECT_EQ((*bare)[0].Insertion(), "log($1)");
  EXPECT_EQ(String((*bare)[0].Kind), "method");
  EXPECT_EQ((*bare)[1].Insertion(), "x");
  auto list = decodeCompletion(json::parse(R"({"isIncomplete":true,"items":[{"label":"a","kind":99}]})"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(String((*list)[0].Kind), "?");
  auto bad = decodeCompletion(json::parse(R"([{"label":5}])"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("lsp: unreadable completion result: ")) << bad.error().Text();
}

TEST(Decoders, LocationsAndHover) {
  auto one = decodeLocations(json::parse(R"({"uri":"file:///a.js","range":{"start":{"line":3,"character":4},"end":{"line":3,"character":9}}})"));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Range.Start, (Position{3, 4}));
  EXPECT_TRUE(decodeLocations(json()).value().empty());
  auto bad = decodeLocations(json::parse(R"([{"uri":1}])"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("lsp: unreadable definition result: "));

  EXPECT_EQ(decodeHover(json()).value(), "");
  EXPECT_EQ(decodeHover(json::parse(R"({"contents":{"kind":"markdown","value":"```js\nconst x\n```"}})")).value(),
            "```js\nconst x\n```");
  auto h = decodeHover(json::parse(R"({"contents":"a plain string"})"));
  ASSERT_FALSE(h.has_value());
  EXPECT_TRUE(h.error().Text().starts_with("jsonrpc: unreadable result: "));
}

TEST(Decoders, NestedAndFlatSymbols) {
  auto nested = decodeDocumentSymbols(json::parse(R"([
    {"name":"Shape","kind":5,"range":{"start":{"line":0,"character":0},"end":{"line":9,"character":1}},
     "selectionRange":{"start":{"line":0,"character":6},"end":{"line":0,"character":11}},
     "children":[
       {"name":"area","kind":6,"range":{"start":{"line":1,"character":2},"end":{"line":3,"character":3}},
        "selectionRange":{"start":{"line":1,"character":2},"end":{"line":1,"character":6}}},
       {"name":"grow","kind":6,"range":{"start":{"line":4,"character":2},"end":{"line":6,"character":3}},
        "selectionRange":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}}]}])"),
                                      "file:///s.js");
  ASSERT_TRUE(nested.has_value()) << nested.error().Text();
  ASSERT_EQ(nested->size(), 3u);
  EXPECT_EQ((*nested)[0].Name, "Shape");
  EXPECT_EQ((*nested)[0].Depth, 0);
  EXPECT_EQ((*nested)[1].Container, "Shape");
  EXPECT_EQ((*nested)[1].Depth, 1);
  EXPECT_EQ((*nested)[1].Loc.Range.Start, (Position{1, 2}));
  EXPECT_EQ((*nested)[2].Loc.Range.Start, (Position{4, 2}));  // zero selection: the range
  EXPECT_EQ((*nested)[2].Loc.URI, "file:///s.js");

  auto flat = decodeDocumentSymbols(json::parse(R"([{"name":"f","kind":12,"containerName":"m",
    "location":{"uri":"file:///o.js","range":{"start":{"line":2,"character":0},"end":{"line":2,"character":1}}}}])"),
                                    "file:///s.js");
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ((*flat)[0].Container, "m");
  EXPECT_EQ((*flat)[0].Loc.URI, "file:///o.js");
  EXPECT_EQ(String((*flat)[0].Kind), "func");
  EXPECT_TRUE(decodeDocumentSymbols(json::array(), "u").value().empty());
  auto bad = decodeWorkspaceSymbols(json::parse(R"({"name":"x"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("lsp: unreadable workspace symbols: "));
}

}  // namespace
}  // namespace velto::lsp
