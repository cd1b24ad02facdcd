#include "jslang/scanners.h"

#include <random>

#include <gtest/gtest.h>

#include "core/base/utf8.h"
#include "core/syntax/testutil.h"

namespace velto::jslang {
namespace {

using syntax::testing::Lines;

TEST(JavaScript, Tokens) {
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
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text, ScanJavaScript), c.want) << c.text;
}

// The constructs that go wrong most easily: template substitutions nested
// in templates, JSX between code and text, across lines.
TEST(JavaScript, TemplatesAndJSX) {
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
  EXPECT_EQ(Lines("declare const x = <b>it's</b>", ScanTSX),
            "keyword:declare keyword:const identifier:x operator:= tag:<b tag:> tag:</b tag:>");
  // A generic arrow function in .tsx is no element.
  EXPECT_EQ(Lines("f = <T,>(x: T) => x; g = <U extends V>() => 'u'", ScanTSX),
            "identifier:f operator:= operator:< type:T punctuation:, operator:> punctuation:( identifier:x "
            "operator:: type:T punctuation:) operator:=> identifier:x punctuation:; identifier:g operator:= "
            "operator:< type:U keyword:extends type:V operator:> punctuation:( punctuation:) operator:=> string:'u'");
}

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
  std::string open = "a = ", close = "x", want = "identifier:x";
  for (int i = 0; i < 8; ++i) {
    open += "`" + std::to_string(i) + "${";
    close += "}`";
    want += " punctuation:} string:`";
  }
  EXPECT_EQ(Lines(open + "\n" + close + "\n/re/", ScanJavaScript).substr(Lines(open, ScanJavaScript).size()),
            " | " + want + " | char:/re/");
  // JSX elements nested deeper than a byte, then code again.
  std::string jsx = "x = (\n";
  for (int i = 0; i < 40; ++i) jsx += "<div>\n";
  for (int i = 0; i < 40; ++i) jsx += "</div>\n";
  auto lines = syntax::ScanLines(jsx + ");\n/re/", ScanJavaScript);
  EXPECT_EQ(syntax::testing::Describe("/re/", lines.back()), "char:/re/");
}

// Beyond what the carry holds, the template that does not fit is coloured
// as plain string up to the next backtick; the carry never claims a
// shallower nesting with code in it.
TEST(JavaScript, NestingBeyondTheCarryDegradesToString) {
  std::string open = "a = ";
  for (int i = 0; i < 30; ++i) open += "`${";
  syntax::Spans spans;
  syntax::Carry c = ScanJavaScript(utf8::Decode(open), 0, spans);
  EXPECT_TRUE(c & FlatTemplate);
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
  std::string deep;
  for (int i = 0; i < 16; ++i) deep += "`${";
  std::vector<std::string> pieces = {"a", " ", "/*", "*/", "`", "${", "}", "{", "x = 1", "// c", "'s'", "/r/",
                                     "<div>", "</div>", "<A ", "b={", "/>", ">", "(", ")", "'", deep, "<>", "</>", "c=\"", "\""};
  for (const std::string lang : {"javascript", "tsx", "typescript"})
    syntax::testing::ExpectRandomEditsMatchAFullRescan(lang, pieces, 20, 1500);
}

// A carry no scan made (a file's first line scanned with another line's
// carry, a fuzzer) still gives ordered spans inside the line.
TEST(JavaScript, AnyCarryGivesSaneSpans) {
  std::mt19937 rng(5);
  const std::u32string lines[] = {U"", U"a `b ${c} d` <e f='g'>{h}</e> /i/ // j", U"} ` ' \" > /> */ x", U"${{{"};
  for (int k = 0; k < 20000; ++k) {
    syntax::Carry in = rng();
    for (const auto& l : lines) {
      for (auto scan : {ScanJavaScript, ScanTSX}) {
        syntax::Spans out;
        (void)scan(l, in, out);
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
