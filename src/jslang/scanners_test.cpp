/*
 * Runs the JavaScript, TypeScript, TSX and JSON scanners over small snippets, token soup and real
 * files, and checks the spans and carries they give. The table tests turn spans into text of the
 * form kind:text, with " | " between lines, and compare that with a literal. The carry returned
 * for one line is the input for the next, so many cases break a construct across lines to show
 * that its state survives. Later tests compare the carry-only functions with the scanners, and
 * incremental colouring with a full rescan. Random tests use fixed seeds.
 */
#include "jslang/scanners.h"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "core/base/utf8.h"
#include "core/syntax/testutil.h"

namespace velto::jslang {
namespace {

using syntax::testing::Lines;

// Most rows turn on context. A slash after an operator, an opening parenthesis, return or a line
// start opens a regex, while after a name or a postfix ++ it divides. In 0x1e-5 the e is a hex
// digit, so the number ends at 0x1e and the minus is an operator, whereas 1e-5 is one number. In
// a?.5:1 the digit after the dot makes it a conditional with .5, not optional chaining.
TEST(JavaScript, Tokens) {
  // Blanks between tokens give no span, so they don't appear in want. A line break in text shows
  // as " | " in want, and blanks inside a string or comment are kept.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"const re = /ab+c/gi;", "keyword:const identifier:re operator:= char:/ab+c/gi punctuation:;"},
      {"a / b / c", "identifier:a operator:/ identifier:b operator:/ identifier:c"},
      {"f(/x/, y = /z/); return /w/", "function:f punctuation:( char:/x/ punctuation:, identifier:y operator:= "
                                       "char:/z/ punctuation:) punctuation:; keyword:return char:/w/"},
      {"x = 1\n/ 2 /.test(s)", "identifier:x operator:= number:1 | char:/ 2 / punctuation:. function:test "
                               "punctuation:( identifier:s punctuation:)"},
      {"foo.bar() + foo.default", "identifier:foo punctuation:. function:bar punctuation:( punctuation:) operator:+ "
                                  "identifier:foo punctuation:. identifier:default"},
      {"class Foo extends Bar", "keyword:class type:Foo keyword:extends type:Bar"},
      {"function* gen() {}", "keyword:function operator:* function:gen punctuation:( punctuation:) "
                             "punctuation:{ punctuation:}"},
      {"get(x); get x() {}", "function:get punctuation:( identifier:x punctuation:) punctuation:; keyword:get "
                             "function:x punctuation:( punctuation:) punctuation:{ punctuation:}"},
      {"#count + #inc()", "identifier:#count operator:+ function:#inc punctuation:( punctuation:)"},
      {"@Component.decorate x", "attribute:@Component.decorate identifier:x"},
      {"1_000n 0xFFn 1e-5 .5 0x1e-5", "number:1_000n number:0xFFn number:1e-5 number:.5 number:0x1e operator:- "
                                      "number:5"},
      {"a = `one\ntwo\nthree\nfour` + b", "identifier:a operator:= string:`one | string:two | string:three | "
                                          "string:four` operator:+ identifier:b"},
      {"ok = !/^a$/u.test(s)", "identifier:ok operator:= operator:! char:/^a$/u punctuation:. function:test "
                               "punctuation:( identifier:s punctuation:)"},
      {"a?.5:1", "identifier:a operator:? number:.5 operator:: number:1"},
      {"x = a++ / 2; y = /=/", "identifier:x operator:= identifier:a operator:++ operator:/ number:2 punctuation:; "
                              "identifier:y operator:= char:/=/"},
      {"s = 'open\nnext", "identifier:s operator:= string:'open | identifier:next"},
      {"#!/usr/bin/env node\n#!not", "comment:#!/usr/bin/env node | operator:! identifier:not"},
      {"/* a\nb */ c ?. d", "comment:/* a | comment:b */ identifier:c operator:?. identifier:d"},
      {"x = this ?? null; console.log(...args)", "identifier:x operator:= constant:this operator:?? constant:null "
                                                 "punctuation:; builtin:console punctuation:. function:log "
                                                 "punctuation:( punctuation:... identifier:args punctuation:)"},
      {"\xc3\xa9t\xc3\xa9 = 1", "identifier:\xc3\xa9t\xc3\xa9 operator:= number:1"},
  };
  // The source is streamed into the message because all rows share this one assertion and would
  // otherwise be hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text, ScanJavaScript), c.want) << c.text;
}

// The constructs that go wrong most easily: template substitutions nested
// in templates, JSX between code and text, across lines.
TEST(JavaScript, TemplatesAndJSX) {
  // JSX text gives no span at all: <p>Don't stop</p> yields just its tags, and the apostrophe must
  // not open a string that would swallow the closing tag. Quoted attribute values, unlike ordinary
  // quoted strings, run on over a line break. A brace that ends a substitution must be told from
  // one that ends an object or a block: in `${ {a: 1}.a }x` the first } closes the object and the
  // second returns to the template.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"`a ${f(`b`)} c` / 2", "string:`a  punctuation:${ function:f punctuation:( string:`b` punctuation:) "
                              "punctuation:} string: c` operator:/ number:2"},
      {"`${ {a: 1}.a }x` + 'y'", "string:` punctuation:${ punctuation:{ identifier:a operator:: number:1 "
                                 "punctuation:} punctuation:. identifier:a punctuation:} string:x` operator:+ "
                                 "string:'y'"},
      {"s = `a ${\n  b + `c ${d}\n e`\n} f` + /r/",
       "identifier:s operator:= string:`a  punctuation:${ | identifier:b operator:+ string:`c  punctuation:${ "
       "identifier:d punctuation:} | string: e` | punctuation:} string: f` operator:+ char:/r/"},
      {"`${x.map(y => {\n  return `${y}`\n})}` + /re/",
       "string:` punctuation:${ identifier:x punctuation:. function:map punctuation:( identifier:y operator:=> "
       "punctuation:{ | keyword:return string:` punctuation:${ identifier:y punctuation:} string:` | punctuation:} "
       "punctuation:) punctuation:} string:` operator:+ char:/re/"},
      // Escaped, neither the dollar nor the backtick does anything.
      {"`\\${x}\\`` + `\\`\n${y}`", "string:`\\${x}\\`` operator:+ string:`\\` | punctuation:${ identifier:y "
                                     "punctuation:} string:`"},
      {"x = <div>{items.map(i => <Item key={i} />)}</div>;",
       "identifier:x operator:= tag:<div tag:> punctuation:{ identifier:items punctuation:. function:map "
       "punctuation:( identifier:i operator:=> tag:<Item attribute:key operator:= punctuation:{ identifier:i "
       "punctuation:} tag:/> punctuation:) punctuation:} tag:</div tag:> punctuation:;"},
      {"<p>Don't stop</p>\nx = /re/", "tag:<p tag:> tag:</p tag:> | identifier:x operator:= char:/re/"},
      {"return (\n  <a\n    // c\n    href=\"x\" on={() => {\n      go();\n    }}>\n    it's {n}\n  </a>\n);",
       "keyword:return punctuation:( | tag:<a | comment:// c | attribute:href operator:= string:\"x\" attribute:on "
       "operator:= punctuation:{ punctuation:( punctuation:) operator:=> punctuation:{ | function:go punctuation:( "
       "punctuation:) punctuation:; | punctuation:} punctuation:} tag:> | punctuation:{ identifier:n punctuation:} "
       "| tag:</a tag:> | punctuation:) punctuation:;"},
      {"<p class=\"a\n  b\" id='c\nd'>it's</p> + 1",
       "tag:<p attribute:class operator:= string:\"a | string:  b\" attribute:id operator:= string:'c | string:d' tag:> "
       "tag:</p tag:> operator:+ number:1"},
      {"<>a<br/>{`${<b>'</b>}`}</>", "tag:< tag:> tag:<br tag:/> punctuation:{ string:` punctuation:${ tag:<b tag:> "
                                     "tag:</b tag:> punctuation:} string:` punctuation:} tag:</ tag:>"},
      {"if (a <b) x = /re/g; y = a < b", "keyword:if punctuation:( identifier:a operator:< identifier:b "
                                          "punctuation:) identifier:x operator:= char:/re/g punctuation:; "
                                          "identifier:y operator:= identifier:a operator:< identifier:b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text, ScanJavaScript), c.want) << c.text;
}

// The same word changes kind with its place. type is a keyword before a declared name, but an
// identifier as an object key or after a dot; module is a keyword after declare and a builtin in
// module.exports. Without JSX, the < in <T>(x: T) is an operator and T a type.
TEST(TypeScript, WordsAndNoJSX) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"type A = keyof B", "keyword:type type:A operator:= keyword:keyof type:B"},
      {"interface P extends Q { readonly n: number }",
       "keyword:interface type:P keyword:extends type:Q punctuation:{ keyword:readonly identifier:n operator:: "
       "type:number punctuation:}"},
      {"declare module 'm' {}; module.exports = 1", "keyword:declare keyword:module string:'m' punctuation:{ "
                                                     "punctuation:} punctuation:; builtin:module punctuation:. "
                                                     "identifier:exports operator:= number:1"},
      {"o = { type: 'x' }; o.type", "identifier:o operator:= punctuation:{ identifier:type operator:: string:'x' "
                                    "punctuation:} punctuation:; identifier:o punctuation:. identifier:type"},
      {"f = <T>(x: T) => x as T satisfies U", "identifier:f operator:= operator:< type:T operator:> punctuation:( "
                                              "identifier:x operator:: type:T punctuation:) operator:=> identifier:x "
                                              "keyword:as type:T keyword:satisfies type:U"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text, ScanTypeScript), c.want) << c.text;
  // The same angle brackets open an element here, so the apostrophe in it's is JSX text and starts
  // no string.
  EXPECT_EQ(Lines("declare const x = <b>it's</b>", ScanTSX),
            "keyword:declare keyword:const identifier:x operator:= tag:<b tag:> tag:</b tag:>");
  // A generic arrow function in .tsx is no element.
  EXPECT_EQ(Lines("f = <T,>(x: T) => x; g = <U extends V>() => 'u'", ScanTSX),
            "identifier:f operator:= operator:< type:T punctuation:, operator:> punctuation:( identifier:x "
            "operator:: type:T punctuation:) operator:=> identifier:x punctuation:; identifier:g operator:= "
            "operator:< type:U keyword:extends type:V operator:> punctuation:( punctuation:) operator:=> string:'u'");
}

// One registration call is expected to cover typescript and tsx as well. The .MTS row shows that
// the extension is matched whatever its case.
TEST(JavaScript, RegistersTypeScriptAndJSX) {
  RegisterLanguages();
  EXPECT_EQ(syntax::LanguageOf("src/App.jsx", ""), "javascript");
  EXPECT_EQ(syntax::LanguageOf("src/app.ts", ""), "typescript");
  EXPECT_EQ(syntax::LanguageOf("src/app.MTS", ""), "typescript");
  EXPECT_EQ(syntax::LanguageOf("src/app.cts", ""), "typescript");
  EXPECT_EQ(syntax::LanguageOf("src/App.tsx", ""), "tsx");
}

// Eight templates, each open in the substitution of the one outside it,
// are carried across a line break and close in order.
TEST(JavaScript, DeepNestingIsCarried) {
  // open puts one digit in each template, a = `0${`1${ and so on up to 7, and ends inside the
  // innermost substitution. close starts with x there and then unwinds one level with each }`. The
  // brace ends a substitution and the backtick ends the template around it, hence the pair of
  // spans added to want for each level.
  std::string open = "a = ", close = "x", want = "identifier:x";
  for (int i = 0; i < 8; ++i) {
    open += "`" + std::to_string(i) + "${";
    close += "}`";
    want += " punctuation:} string:`";
  }
  // Colouring of a line doesn't depend on later lines, so the description of open alone is a
  // prefix of the whole, and cutting off its length leaves the lines after it. The final /re/ is a
  // regex only if all eight templates have closed.
  EXPECT_EQ(Lines(open + "\n" + close + "\n/re/", ScanJavaScript).substr(Lines(open, ScanJavaScript).size()),
            " | " + want + " | char:/re/");
  // JSX elements nested deeper than a byte, then code again.
  std::string jsx = "x = (\n";
  // One tag to a line makes each level pass through a carry. Forty openings and forty closings
  // must cancel exactly.
  for (int i = 0; i < 40; ++i) jsx += "<div>\n";
  for (int i = 0; i < 40; ++i) jsx += "</div>\n";
  auto lines = syntax::ScanLines(jsx + ");\n/re/", ScanJavaScript);
  // Only the last line is checked. If one level were still open, /re/ would be JSX text and give
  // no span.
  EXPECT_EQ(syntax::testing::Describe("/re/", lines.back()), "char:/re/");
}

// Beyond what the carry holds, the template that does not fit is coloured
// as plain string up to the next backtick; the carry never claims a
// shallower nesting with code in it.
TEST(JavaScript, NestingBeyondTheCarryDegradesToString) {
  std::string open = "a = ";
  // Unlike the eight levels above, thirty are more than the carry can hold.
  for (int i = 0; i < 30; ++i) open += "`${";
  syntax::Spans spans;
  // Called directly, since Lines gives back text and not the carry. The 0 means that nothing is
  // open before the line.
  syntax::Carry c = ScanJavaScript(utf8::Decode(open), 0, spans);
  EXPECT_TRUE(c & FlatTemplate);
  // The second line has no backtick, so all of it, keyword, parentheses and apostrophe included,
  // is one string span. With a backtick after if, as in the next check, the string ends there and
  // + 1 is code again.
  EXPECT_EQ(Lines(open + "\nif (x) '", ScanJavaScript).substr(Lines(open, ScanJavaScript).size()),
            " | string:if (x) '");
  // Still inside the flat template, then back in the enclosing substitution.
  EXPECT_EQ(Lines(open + "\nif` + 1", ScanJavaScript).substr(Lines(open, ScanJavaScript).size()),
            " | string:if` operator:+ number:1");
}

// Incremental colouring stays exact over templates, substitutions, JSX and
// nesting deeper than the carry holds.
TEST(JavaScript, RandomEditsMatchAFullRescan) {
  RegisterLanguages();
  // A single piece that opens sixteen templates lets one edit change the nesting by a large step,
  // which lone backticks would seldom do.
  std::string deep;
  for (int i = 0; i < 16; ++i) deep += "`${";
  // Openers and closers are separate pieces, so an edit can leave a construct open and change the
  // colouring of lines far below it, or close it again.
  std::vector<std::string> pieces = {"a", " ", "/*", "*/", "`", "${", "}", "{", "x = 1", "// c", "'s'", "/r/",
                                     "<div>", "</div>", "<A ", "b={", "/>", ">", "(", ")", "'", deep, "<>", "</>", "c=\"", "\""};
  for (const std::string lang : {"javascript", "tsx", "typescript"})
    syntax::testing::ExpectRandomEditsMatchAFullRescan(lang, pieces, 20, 1500);
}

// A carry no scan made (a file's first line scanned with another line's
// carry, a fuzzer) still gives ordered spans inside the line.
TEST(JavaScript, AnyCarryGivesSaneSpans) {
  std::mt19937 rng(5);
  // The lines are an empty one, one that mixes most constructs, one that starts with closers for
  // things the carry may or may not hold open, and one that only opens.
  const std::u32string lines[] = {U"", U"a `b ${c} d` <e f='g'>{h}</e> /i/ // j", U"} ` ' \" > /> */ x", U"${{{"};
  for (int k = 0; k < 20000; ++k) {
    syntax::Carry in = rng();
    for (const auto& l : lines) {
      for (auto scan : {ScanJavaScript, ScanTSX}) {
        syntax::Spans out;
        (void)scan(l, in, out);
        // last is the end of the previous span. Spans may touch but not overlap or be empty: 0-2
        // then 2-3 passes, while 0-2 then 1-3 fails because 1 is below last. Positions count code
        // points, since the line is already decoded, and on the empty line no span can pass.
        int last = 0;
        for (const auto& sp : out) {
          ASSERT_TRUE(sp.Start >= last && sp.Start < sp.End && sp.End <= static_cast<int>(l.size()))
              << in << " " << syntax::testing::Describe(utf8::Encode(l), out);
          last = sp.End;
        }
      }
    }
  }
}

// The carries found without colouring are the scanner's own, line for
// line, on token soup and on real files, however the lines are grouped.
struct Dialect {
  // Names the dialect in failure messages.
  const char* name;
  // The reference: its carries are taken as right.
  syntax::LineScan scan;
  // Takes undecoded text holding several lines and writes one carry for each to the last argument,
  // which must have room for them.
  void (*carries)(std::string_view, int, syntax::Carry, syntax::Carry*);
};
// Each row must pair functions of the same dialect. The dialects read < differently, so a mixed
// row would report differences that are no error.
const Dialect kDialects[] = {{"javascript", ScanJavaScript, CarriesJavaScript},
                             {"typescript", ScanTypeScript, CarriesTypeScript},
                             {"tsx", ScanTSX, CarriesTSX}};

// Splits text into lines, scans them one at a time for the expected carries, then asks the
// carry-only function for the same lines in groups of random size and compares. Entry i is the
// carry after line i, in want and in got.
void expectCarriesAgree(const Dialect& d, std::string_view text, std::mt19937& rng, const std::string& what) {
  std::vector<std::string_view> lines;
  std::vector<std::size_t> starts;
  // A trailing newline gives a last empty line, and empty text gives one empty line: "a\n" becomes
  // "a" and "". The lists therefore always have an entry, and starts[i] is the byte offset of
  // lines[i].
  for (std::size_t pos = 0;;) {
    std::size_t nl = text.find('\n', pos);
    starts.push_back(pos);
    lines.push_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::vector<syntax::Carry> want(lines.size());
  syntax::Carry c = 0;
  // Kept outside the loop so that one buffer serves all lines.
  std::u32string runes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    syntax::DecodeLine(lines[i], runes);
    syntax::Spans spans;
    // The call reads c as the carry of the line before, and only then is c replaced by the new
    // one.
    c = want[i] = d.scan(runes, c, spans);
  }
  std::vector<syntax::Carry> got(lines.size());
  for (std::size_t i = 0; i < lines.size();) {
    // The limit is 3 or 3000, so both short groups with many joins and long runs are tried. With
    // 10 lines left, a draw of 2500 is cut to 10. The size is at least 1, so the loop always moves
    // on.
    std::size_t n = std::min<std::size_t>(lines.size() - i, 1 + rng() % (rng() % 2 ? 3 : 3000));
    // The text passed runs on to the end, so the count alone must stop the function. The starting
    // carry comes from want and not from got, so a wrong carry in one group can't spoil the next.
    d.carries(text.substr(starts[i]), static_cast<int>(n), i ? want[i - 1] : 0, got.data() + i);
    i += n;
  }
  // A failed ASSERT returns from this helper only, so the calling test still goes on to its next
  // text or dialect.
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << d.name << " " << what << " line " << i + 1 << ": " << lines[i];
}

TEST(Carries, AgreeWithTheScannerOnTokenSoup) {
  // Pieces are joined with nothing between them, so neighbours can form new tokens, such as / and
  // * making a comment opener. The newline is listed three times to come up more often. The lone
  // \xff byte is invalid UTF-8, on which the decoded and the undecoded path must also agree.
  const std::vector<std::string> pieces = {
      "a",  "b1", " ",   "\t", "/",   "//",  "/*", "*/",    "`",  "${",     "}",      "{",   "<",   ">",
      "</", "/>", "<a>", "'",  "\"",  "\\",  "=",  "return", "function", "class", "interface", "get", "(",
      ")",  "]",  "[",   ".",  "?.",  "...", "++", "--",    "#p", "@d",     "1e-5",   "0x1e", "\xc3\xa9",
      "\r", "type", " of", "*", "=>", "\n",  "\n", "\n",    "x = /[/*]/g;", "a < b", "<T,>", "typeof",
      "\xff", "#!", "module", "as", "e", "+", "-", ":", ";", ",", "$", "_"};
  // One generator picks both the text and the group sizes, so a change to either alters all later
  // rounds.
  std::mt19937 rng(21);
  for (const auto& d : kDialects) {
    for (int round = 0; round < 60; ++round) {
      std::string text;
      for (int k = 0; k < 1500; ++k) text += pieces[rng() % pieces.size()];
      expectCarriesAgree(d, text, rng, "round " + std::to_string(round));
    }
  }
}

TEST(Carries, AgreeWithTheScannerOnRealFiles) {
  const std::string root = VELTO_SOURCE_ROOT;
  const std::vector<std::string> files = {
      root + "/src/jslang/testdata/hard.js",
      root + "/src/jslang/testdata/hard.jsx",
      root + "/src/jslang/testdata/hard.tsx",
      root + "/scripts/node/node_modules/acorn/dist/acorn.js",
      root + "/scripts/node/node_modules/acorn-jsx/index.js",
      root + "/scripts/node/node_modules/typescript/lib/lib.dom.d.ts",
      root + "/scripts/node/node_modules/typescript/lib/_tsserver.js",
  };
  std::mt19937 rng(3);
  int read = 0;
  for (const auto& f : files) {
    // Binary mode keeps carriage returns and other bytes as they are in the file.
    std::ifstream in(f, std::ios::binary);
    // A file that can't be opened is skipped, so the test also runs where node_modules has not
    // been installed.
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++read;
    // Every dialect reads every file, even one in another language. The colouring may then make
    // little sense, but the carries must still agree.
    for (const auto& d : kDialects) expectCarriesAgree(d, text, rng, f);
  }
  // Keeps the test from passing when nearly all files were skipped. The three under testdata are
  // enough.
  EXPECT_GE(read, 3);
}

// The cache, which finds carries this way, stays exact under edits.
TEST(Carries, CacheStaysExactUnderRandomEdits) {
  syntax::RegisterBuiltins();
  // Runs second because it replaces earlier entries, so its scanners are the ones tested where
  // both calls register a name.
  RegisterLanguages();
  const std::vector<std::string> pieces = {"a", " ", "/*", "*/", "`", "${", "}", "{", "x = 1", "// c", "\"s\"",
                                           "<div>", "</div>", "f(", ")", "/re/", "return", "<", "'"};
  for (const std::string lang : {"javascript", "typescript", "tsx"})
    syntax::testing::ExpectRandomEditsMatchAFullRescan(lang, pieces, 41);
}

// A string is an attribute when a colon follows on its line. With the colon on the next line,
// "key" stays a string. An escaped quote doesn't close a string, an unclosed one ends with the
// text, a sign belongs to its number, and comments are accepted.
TEST(JSON, Tokens) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"{\"name\": -1.5e+3, \"ok\": [true, false, null]}",
       "punctuation:{ attribute:\"name\" punctuation:: number:-1.5e+3 punctuation:, attribute:\"ok\" punctuation:: "
       "punctuation:[ constant:true punctuation:, constant:false punctuation:, constant:null punctuation:] "
       "punctuation:}"},
      {"\"key\"\n: 1", "string:\"key\" | punctuation:: number:1"},
      {"/* c\nc */ 1 // x", "comment:/* c | comment:c */ number:1 comment:// x"},
      {"\"un\\\"closed", "string:\"un\\\"closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text, ScanJSON), c.want) << c.text;
}

}  // namespace
}  // namespace velto::jslang
