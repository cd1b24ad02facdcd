#include "jslang/scanners.h"

#include <gtest/gtest.h>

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
