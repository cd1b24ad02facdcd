#include "core/lsp/types.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/tempdir.h"
#include "core/base/utf8.h"

namespace velto::lsp {
namespace {

using nlohmann::json;

TEST(Columns, EmojiCountsTwoUnits) {
  // The emoji is four bytes in UTF-8, one code point and a surrogate pair in UTF-16. The three
  // columns after 0 therefore map to 1, 3 and 4, and counting bytes or code points alone would
  // miss them.
  std::string line = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600, b
  EXPECT_EQ(RuneToUTF16(line, CharCol(0)), UTF16Col(0));
  EXPECT_EQ(RuneToUTF16(line, CharCol(1)), UTF16Col(1));
  EXPECT_EQ(RuneToUTF16(line, CharCol(2)), UTF16Col(3));
  EXPECT_EQ(RuneToUTF16(line, CharCol(3)), UTF16Col(4));
  // Columns outside the line are held to its ends: 99 gives the full length of 4 units and -1
  // gives 0.
  EXPECT_EQ(RuneToUTF16(line, CharCol(99)), UTF16Col(4));
  EXPECT_EQ(RuneToUTF16(line, CharCol(-1)), UTF16Col(0));
  EXPECT_EQ(UTF16ToRune(line, UTF16Col(3)), CharCol(2));
  EXPECT_EQ(UTF16ToRune(line, UTF16Col(1)), CharCol(1));
  EXPECT_EQ(UTF16ToRune(line, UTF16Col(2)), CharCol(2));  // between the halves: after the emoji
  EXPECT_EQ(UTF16ToRune(line, UTF16Col(50)), CharCol(3));
  // Each é takes two bytes but one UTF-16 unit, so unit 2 is character 2; a conversion that
  // counted bytes would stop after the first é.
  EXPECT_EQ(UTF16ToRune("\xC3\xA9t\xC3\xA9", UTF16Col(2)), CharCol(2));
}

TEST(Snippets, PlaceholdersLeaveTheirDefaults) {
  // A choice list leaves nothing, unlike a default, and a tab stop takes all its digits, so $12
  // goes whole. A dollar before a letter loses just the dollar. The nested case shows that braces
  // are matched and that the inner placeholder stays as written inside the outer default. An
  // unclosed placeholder drops the rest of the text.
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
  // The temporary directory may itself be reached through a link, so the expected strings are
  // built on its canonical form and not on the path as given.
  std::string real = CanonicalPath(dir.Path());
  std::string file = real + "/my file#1 é.js";
  std::ofstream(file) << "x";
  std::string uri = PathToURI(file);
  // The space, the # (which would start a fragment in a URI) and both bytes of é are
  // percent-escaped, while the slashes between the parts stay as they are.
  EXPECT_EQ(uri, "file://" + real + "/my%20file%231%20%C3%A9.js");
  EXPECT_EQ(URIToPath(uri), file);
  // A drive letter loses the slash before it. A URI of another scheme, or one with a malformed
  // escape, comes back unchanged as a whole rather than half decoded, and a host name is dropped
  // from the path.
  EXPECT_EQ(URIToPath("file:///C:/x/y.js"), "C:/x/y.js");
  EXPECT_EQ(URIToPath("untitled:Untitled-1"), "untitled:Untitled-1");
  EXPECT_EQ(URIToPath("file:///bad%zzescape"), "file:///bad%zzescape");
  EXPECT_EQ(URIToPath("file://host/srv/a.js"), "/srv/a.js");
  // These marks are legal in a URI path and stay unescaped. The path need not exist for the
  // conversion to work.
  EXPECT_EQ(PathToURI("/a/$&+,;=@:b"), "file:///a/$&+,;=@:b");
}

TEST(URIs, SymbolicLinksMeetTheirTarget) {
  TempDir dir;
  std::string real = CanonicalPath(dir.Path());
  std::filesystem::create_directory(real + "/target");
  std::ofstream(real + "/target/a.js") << "x";
  std::filesystem::create_directory_symlink(real + "/target", real + "/link");
  // The link is in the middle of the path, so resolving the last component alone would not be
  // enough.
  EXPECT_EQ(CanonicalPath(real + "/link/a.js"), real + "/target/a.js");
  // A file about to be created gets the form it will have.
  EXPECT_EQ(CanonicalPath(real + "/link/new/b.js"), real + "/target/new/b.js");
}

// A server may send a message of any length: it is kept to a bound, cut
// between characters.
TEST(Decoders, DiagnosticMessagesAreBounded) {
  std::string euro = "\u20ac";  // three bytes: 4096 is not a whole number of them
  std::string message;
  for (int i = 0; i < 100000; ++i) message += euro;
  auto d = decodeDiagnostics(json::array({{{"message", message}}, {{"message", "short"}}}));
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  ASSERT_EQ(d->size(), 2u);
  const std::string& m = (*d)[0].Message;
  // 4096 bytes hold 1365 whole euro signs, which is 4095 bytes, and one byte of the next. The cut
  // steps back to 4095 and the ellipsis adds three bytes, so the result is 4098 long: the bound
  // covers the kept text, not the mark after it.
  EXPECT_EQ(m, message.substr(0, 4095) + "\u2026");
  EXPECT_TRUE(utf8::ValidString(m));
  EXPECT_EQ((*d)[1].Message, "short");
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
  // Every kind the protocol has gets a name of its own: a class is no "type".
  std::set<std::string_view> names;
  for (int k = 1; k <= 25; ++k) names.insert(String(CompletionItemKind{k}));
  EXPECT_EQ(names.size(), 25u);
  EXPECT_FALSE(names.contains("?"));
  EXPECT_EQ(String(CompletionItemKind{7}), "class");
  EXPECT_EQ(String(CompletionItemKind{13}), "enum");
  EXPECT_EQ(String(CompletionItemKind{17}), "file");
  std::set<std::string_view> symbols;
  for (int k = 1; k <= 26; ++k) symbols.insert(String(SymbolKind{k}));
  EXPECT_EQ(symbols.size(), 26u);
  EXPECT_FALSE(symbols.contains(""));
  auto snippet = decodeCompletion(json::parse(R"x([{"label":"$scope","insertTextFormat":1},{"label":"f","insertText":"f($1)","insertTextFormat":2}])x"));
  ASSERT_TRUE(snippet.has_value());
  EXPECT_EQ((*snippet)[0].InsertTextFormat, 1);
  EXPECT_EQ((*snippet)[1].InsertTextFormat, 2);
  auto bad = decodeCompletion(json::parse(R"([{"label":5}])"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("lsp: unreadable completion result: ")) << bad.error().Text();
}

TEST(Decoders, LocationsAndHover) {
  // A lone location object is accepted in place of an array and becomes a list of one.
  auto one = decodeLocations(json::parse(R"({"uri":"file:///a.js","range":{"start":{"line":3,"character":4},"end":{"line":3,"character":9}}})"));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Range.Start, (Position{3, UTF16Col(4)}));
  // A default-constructed json value is null, which stands for a request that found nothing.
  EXPECT_TRUE(decodeLocations(json()).value().empty());
  auto bad = decodeLocations(json::parse(R"([{"uri":1}])"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("lsp: unreadable definition result: "));

  EXPECT_EQ(decodeHover(json()).value(), "");
  EXPECT_EQ(decodeHover(json::parse(R"({"contents":{"kind":"markdown","value":"```js\nconst x\n```"}})")).value(),
            "```js\nconst x\n```");
  // Contents given as a bare string are refused, and the error has the connection's prefix rather
  // than the one used by the other decoders here.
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
  EXPECT_EQ((*nested)[1].Loc.Range.Start, (Position{1, UTF16Col(2)}));
  EXPECT_EQ((*nested)[2].Loc.Range.Start, (Position{4, UTF16Col(2)}));  // zero selection: the range
  EXPECT_EQ((*nested)[2].Loc.URI, "file:///s.js");
  // Deeper down, the container is the whole way there.
  // Siblings come in the order of the text, whatever the server's.
  auto deep = decodeDocumentSymbols(json::parse(R"([
    {"name":"Z","kind":12,"range":{"start":{"line":9,"character":0},"end":{"line":9,"character":1}},
     "selectionRange":{"start":{"line":9,"character":0},"end":{"line":9,"character":1}}},
    {"name":"A","kind":5,"range":{"start":{"line":1,"character":0},"end":{"line":8,"character":1}},
     "selectionRange":{"start":{"line":1,"character":6},"end":{"line":1,"character":7}},
     "children":[{"name":"B","kind":5,"range":{"start":{"line":2,"character":0},"end":{"line":7,"character":1}},
                  "children":[{"name":"c","kind":6}]}]}])"), "file:///s.js");
  ASSERT_TRUE(deep.has_value()) << deep.error().Text();
  ASSERT_EQ(deep->size(), 4u);
  EXPECT_EQ((*deep)[0].Name, "A");
  EXPECT_EQ((*deep)[2].Container, "A.B");
  EXPECT_EQ((*deep)[2].Depth, 2);
  EXPECT_EQ((*deep)[3].Name, "Z");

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

// Answers as typescript-language-server sends them: flat symbol lists
// (sorted by name, containers named), and workspace symbols without one.
TEST(Decoders, SymbolAnswersOfTheRealServer) {
  auto file = decodeDocumentSymbols(json::parse(R"([
    {"name":"Disc","kind":5,"location":{"uri":"file:///p/figures.js","range":{"start":{"line":20,"character":0},"end":{"line":24,"character":1}}}},
    {"name":"area","kind":6,"location":{"uri":"file:///p/figures.js","range":{"start":{"line":21,"character":2},"end":{"line":23,"character":3}}},"containerName":"Disc"},
    {"name":"figures.map() callback","kind":12,"location":{"uri":"file:///p/figures.js","range":{"start":{"line":28,"character":33},"end":{"line":28,"character":48}}},"containerName":"largest"},
    {"name":"constructor","kind":9,"location":{"uri":"file:///p/figures.js","range":{"start":{"line":10,"character":2},"end":{"line":13,"character":3}}},"containerName":"Square"}])"),
                                    "file:///p/figures.js");
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  ASSERT_EQ(file->size(), 4u);
  EXPECT_EQ((*file)[0].Name, "Disc");
  EXPECT_EQ((*file)[0].Container, "");
  EXPECT_EQ((*file)[1].Container, "Disc");
  EXPECT_EQ((*file)[1].Loc.Range.Start, (Position{21, UTF16Col(2)}));
  EXPECT_EQ((*file)[2].Loc.Range.End, (Position{28, UTF16Col(48)}));
  EXPECT_EQ(String((*file)[3].Kind), "new");
  // A container name alone does not make a symbol deeper: entries of a flat list stay at depth 0
  // even when they name their container.
  for (const auto& s : *file) EXPECT_EQ(s.Depth, 0);

  auto project = decodeWorkspaceSymbols(json::parse(R"([
    {"location":{"uri":"file:///p/figures.js","range":{"start":{"line":20,"character":0},"end":{"line":24,"character":1}}},"kind":5,"name":"Disc"},
    {"location":{"uri":"file:///p/shapes.js"},"kind":12,"name":"area"}])"));
  ASSERT_TRUE(project.has_value()) << project.error().Text();
  ASSERT_EQ(project->size(), 2u);
  EXPECT_EQ((*project)[0].Loc.URI, "file:///p/figures.js");
  EXPECT_EQ((*project)[0].Loc.Range.Start, (Position{20, UTF16Col(0)}));
  // A location without a range (as newer servers may send) is the file's start.
  EXPECT_EQ((*project)[1].Loc.URI, "file:///p/shapes.js");
  EXPECT_EQ((*project)[1].Loc.Range, Range{});
  EXPECT_TRUE(decodeWorkspaceSymbols(json()).value().empty());
  EXPECT_TRUE(decodeWorkspaceSymbols(json::array()).value().empty());
}

// Whether a list is nested is decided by its first entry; either way a value
// of the wrong type is an error with the request's own prefix, never a
// half-read list.
TEST(Decoders, BadSymbolAnswersAreErrors) {
  // The document flag picks which of the two decoders reads the text. The cases go from a wrong
  // outermost value to wrong types deep inside an entry, and include a line number of 1e12, which
  // does not fit an int.
  struct {
    const char* raw;
    const char* prefix;
    bool document;
  } bad[] = {
      {R"({"name":"x","kind":5})", "lsp: unreadable document symbols: ", true},
      {R"("symbols")", "lsp: unreadable document symbols: ", true},
      {R"([{"name":7,"kind":5}])", "lsp: unreadable document symbols: ", true},
      {R"([{"name":"x","kind":"class"}])", "lsp: unreadable document symbols: ", true},
      {R"([{"name":"x","kind":5,"location":{"uri":3}}])", "lsp: unreadable document symbols: ", true},
      {R"([{"name":"x","kind":5,"location":{"uri":"file:///a","range":{"start":{"line":"1"}}}}])",
       "lsp: unreadable document symbols: ", true},
      {R"([{"name":"x","kind":5,"location":{"uri":"file:///a","range":{"start":{"line":1e12,"character":0}}}}])",
       "lsp: unreadable document symbols: ", true},
      {R"([{"name":"C","kind":5,"selectionRange":{},"children":{"name":"m"}}])", "lsp: unreadable document symbols: ",
       true},
      {R"([{"name":"C","kind":5,"selectionRange":{},"children":[{"name":"m","kind":6,"range":[1,2]}]}])",
       "lsp: unreadable document symbols: ", true},
      {R"([{"name":"C","kind":5,"selectionRange":{}}, 4])", "lsp: unreadable document symbols: ", true},
      {R"([3])", "lsp: unreadable document symbols: ", true},
      {R"({"name":"x"})", "lsp: unreadable workspace symbols: ", false},
      {R"([{"name":"x","kind":12,"containerName":false}])", "lsp: unreadable workspace symbols: ", false},
      {R"([{"name":"x","kind":12,"location":"file:///a"}])", "lsp: unreadable workspace symbols: ", false},
  };
  for (const auto& c : bad) {
    auto r = c.document ? decodeDocumentSymbols(json::parse(c.raw), "file:///d.js") : decodeWorkspaceSymbols(json::parse(c.raw));
    ASSERT_FALSE(r.has_value()) << c.raw;
    EXPECT_TRUE(r.error().Text().starts_with(c.prefix)) << r.error().Text();
  }

  // Missing fields and nulls leave empty values.
  auto nested = decodeDocumentSymbols(
      json::parse(R"([{"kind":5,"selectionRange":null,"range":{"start":{"line":2,"character":1}},"children":null},
                      {"name":"f","selectionRange":{"start":{"line":4,"character":0}}}])"),
      "file:///d.js");
  ASSERT_TRUE(nested.has_value()) << nested.error().Text();
  ASSERT_EQ(nested->size(), 2u);
  EXPECT_EQ((*nested)[0].Name, "");
  // A selectionRange key marks the list as nested even when its value is null. The position then
  // comes from range, which a flat entry would not be read for, and its missing end is accepted.
  EXPECT_EQ((*nested)[0].Loc.Range.Start, (Position{2, UTF16Col(1)}));
  EXPECT_EQ((*nested)[1].Name, "f");
  EXPECT_EQ((*nested)[1].Loc.Range.Start, (Position{4, UTF16Col(0)}));
  EXPECT_EQ(String((*nested)[1].Kind), "");
  auto flat = decodeDocumentSymbols(json::parse(R"([{"name":"x"},null])"), "file:///d.js");
  ASSERT_TRUE(flat.has_value()) << flat.error().Text();
  ASSERT_EQ(flat->size(), 2u);
  // The null entry counts as a symbol with empty fields, and a flat entry without a location does
  // not fall back to the URI passed in.
  EXPECT_EQ((*flat)[0].Loc.URI, "");
  // A first entry without selectionRange makes the whole list flat, so a
  // nested entry after it is read for its flat fields only.
  auto mixed = decodeDocumentSymbols(
      json::parse(R"([{"name":"a","kind":12},{"name":"B","kind":5,"selectionRange":{},"children":[{"name":"c"}]}])"),
      "file:///d.js");
  ASSERT_TRUE(mixed.has_value()) << mixed.error().Text();
  // Following the children of B would have given three symbols.
  EXPECT_EQ(mixed->size(), 2u);
  // Nesting without end is refused rather than followed.
  json deep = json::array();
  json* at = &deep;
  // Each round adds one entry to the innermost array and then moves the pointer to that entry's
  // children. No array gets a second element, so nothing the pointer refers to is moved while the
  // tree grows to 300 levels.
  for (int i = 0; i < 300; ++i) {
    at->push_back({{"name", "n"}, {"kind", 5}, {"selectionRange", json::object()}, {"children", json::array()}});
    at = &(*at)[0]["children"];
  }
  auto tooDeep = decodeDocumentSymbols(deep, "file:///d.js");
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_TRUE(tooDeep.error().Text().starts_with("lsp: unreadable document symbols: "));
}

}  // namespace
}  // namespace velto::lsp
