#include "core/syntax/scanners.h"

#include <gtest/gtest.h>

#include "core/syntax/testutil.h"

namespace velto::syntax {
namespace {

using testing::Lines;

struct Case {
  std::string text, want;
};

// Uses EXPECT and prints the text, so one failure does not hide the remaining cases.
void run(const LineScan& scan, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text, scan), c.want) << c.text;
}

// The comment over three lines needs the carry to hold and then to end in mid-line, before "<b>".
// In "a&nbsp;b & c" the second "&" meets a blank before any ";" and gets no span.
TEST(Scanners, HTML) {
  run(ScanHTML, {
                    {"<a href=\"x\">t</a>", "tag:<a attribute:href operator:= string:\"x\" tag:> tag:</a tag:>"},
                    {"<!-- one\ntwo\nthree --> <b>", "comment:<!-- one | comment:two | comment:three --> tag:<b tag:>"},
                    {"a&nbsp;b & c", "constant:&nbsp;"},
                    {"<!DOCTYPE html>", "keyword:<!DOCTYPE html>"},
                    {"<br/>", "tag:<br tag:/>"},
                });
}

TEST(Scanners, CSS) {
  run(ScanCSS, {
                   {"h1 { margin: 0 2px; }", "punctuation:{ punctuation:: number:0 number:2px punctuation:; punctuation:}"},
                   {"/* a\nb */ a { content: \"}\" }",
                    "comment:/* a | comment:b */ punctuation:{ punctuation:: string:\"}\" punctuation:}"},
                   {"@media (x) {", "keyword:@media punctuation:( punctuation:) punctuation:{"},
               });
}

TEST(Scanners, XML) {
  run(ScanXML, {
                   {"<?xml version=\"1.0\"?>", "keyword:<?xml attribute:version operator:= string:\"1.0\" keyword:?>"},
                   {"<![CDATA[ a\nb ]]><x/>", "string:<![CDATA[ a | string:b ]]> tag:<x tag:/>"},
                   {"&amp; & x", "constant:&amp;"},
                   {"<!DOCTYPE note><a.b>t</a.b>", "keyword:<!DOCTYPE note> tag:<a.b tag:> tag:</a.b tag:>"},
               });
}

// The list also fixes some choices: a shorter fence closes a longer one, "~~~" inside a backtick
// block is plain content, and underscores within a word still make emphasis. "***" has to come out
// as a rule, not as an unclosed emphasis run.
TEST(Scanners, Markdown) {
  run(ScanMarkdown, {
                        {"# Title", "heading:# Title"},
                        {"- item", "punctuation:-"},
                        {"1. first", "punctuation:1."},
                        {"***", "punctuation:***"},
                        {"foo_bar_baz", "emphasis:_bar_"},
                        {"see [x](http://y) and `code`", "link:[x](http://y) string:`code`"},
                        {"````\ncode\n```\nafter *em*", "string:```` | string:code | string:``` | emphasis:*em*"},
                        {"```\n~~~\nx", "string:``` | string:~~~ | string:x"},
                    });
}

// Several cases turn on one neighbouring character: the "#" in "a#b" and the colon in "http:" do
// not separate, because no blank stands beside them. In the block scalar cases the apostrophe of
// "it's" would open a string if the body were scanned as values. The key after each block proves
// that the block ended at the right line.
TEST(Scanners, YAML) {
  run(ScanYAML, {
                    {"key: |\n    one\n    two\nnext: 1",
                     "attribute:key punctuation:: operator:| | string:    one | string:    two | attribute:next "
                     "punctuation:: number:1"},
                    {"a: yes\nb: On\nc: NULL", "attribute:a punctuation:: constant:yes | attribute:b punctuation:: "
                                               "constant:On | attribute:c punctuation:: constant:NULL"},
                    {"u: http://x.org/a#b", "attribute:u punctuation:: string:http://x.org/a#b"},
                    {"- -2 # note", "punctuation:- number:-2 comment:# note"},
                    {"\"q k\": &anc *ref", "attribute:\"q k\" punctuation:: builtin:& builtin:anc builtin:* builtin:ref"},
                    // Keys and plain values differ; a plain value runs to a comment.
                    {"os: linux  # why\nv: 1.2.3-beta\nn: 3.14", "attribute:os punctuation:: string:linux comment:# why | "
                                                                "attribute:v punctuation:: string:1.2.3-beta | attribute:n "
                                                                "punctuation:: number:3.14"},
                    {"a#b: c#d", "attribute:a#b punctuation:: string:c#d"},
                    {"f: {x: 1, y: [a, 'b']}", "attribute:f punctuation:: punctuation:{ attribute:x punctuation:: "
                                               "number:1 punctuation:, attribute:y punctuation:: punctuation:[ "
                                               "string:a punctuation:, string:'b' punctuation:] punctuation:}"},
                    // Block scalars in a list item and after a document marker, with
                    // indicators and a comment; nothing inside opens a string.
                    {"  - run: >-  # fold\n      make && make 2*\n      it's\n\n  - b: c",
                     "punctuation:- attribute:run punctuation:: operator:>- comment:# fold | string:      make && make 2* | "
                     "string:      it's |  | punctuation:- attribute:b punctuation:: string:c"},
                    {"--- |2\nit's\n  more\n---\nk: v", "punctuation:--- operator:|2 | string:it's | string:  more | "
                                                       "punctuation:--- | attribute:k punctuation:: string:v"},
                    {"- |\n x\ny: '", "punctuation:- operator:| | string: x | attribute:y punctuation:: string:'"},
                });
}

// The date checks that dashes and colons stay within one number. The """ case closes on its second
// line, and the "x" after it must be scanned normally again.
TEST(Scanners, TOML) {
  run(ScanTOML, {
                    {"[server]", "punctuation:[ type:server punctuation:]"},
                    {"port = 8080", "identifier:port operator:= number:8080"},
                    {"when = 1979-05-27T07:32:00Z", "identifier:when operator:= number:1979-05-27T07:32:00Z"},
                    {"s = \"\"\"a\nb\"\"\" x", "identifier:s operator:= string:\"\"\"a | string:b\"\"\" identifier:x"},
                    {"ok = true # c", "identifier:ok operator:= constant:true comment:# c"},
                });
}

// "grep" is an identifier after "if" because the keyword already counts as the line's first word,
// whereas "rm" opens its line and is a function. The nested brackets check that an expansion ends
// at the matching closer, not at the first one. In the echo case one quoted string becomes two
// spans around $HOME.
TEST(Scanners, Bash) {
  run(ScanBash, {
                    {"out=$(ls -l (x))", "identifier:out operator:= builtin:$(ls -l (x))"},
                    {"rm -rf --force x; then", "function:rm identifier:-rf identifier:--force "
                                               "identifier:x punctuation:; keyword:then"},
                    {"if grep x", "keyword:if identifier:grep identifier:x"},
                    {"echo \"at $HOME now\" # c", "builtin:echo string:\"at  builtin:$HOME string: now\" comment:# c"},
                    {"x=${a:-{b}} 2", "identifier:x operator:= builtin:${a:-{b}} number:2"},
                });
}

// "run" in lower case must match as an instruction. "node:20" stays one word although ":" and
// digits have branches of their own, and "--from" stops before its "=".
TEST(Scanners, Dockerfile) {
  run(ScanDockerfile, {
                          {"FROM node:20 AS build", "keyword:FROM identifier:node:20 keyword:AS identifier:build"},
                          {"run npm ci", "keyword:run identifier:npm identifier:ci"},
                          {"COPY --from=builder /a /b", "keyword:COPY attribute:--from punctuation:= identifier:builder "
                                                        "identifier:/a identifier:/b"},
                          {"  # note", "comment:# note"},
                          {"ENV A=${B} \\", "keyword:ENV identifier:A punctuation:= builtin:${B} operator:\\"},
                      });
}

}  // namespace
}  // namespace velto::syntax
