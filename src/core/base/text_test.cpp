#include "core/base/text.h"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto {
namespace {

TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xc2\x85", R"("\u0085")"},            // C1 control
      {"\xc2\xa0", R"("\u00a0")"},            // no-break space is not printable
      {"caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},  // printable kept
      {"\xf0\x9f\x8e\x89", "\"\xf0\x9f\x8e\x89\""},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // format character
      {"a\xffz", R"("a\xffz")"},                // invalid byte
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},   // a real U+FFFD is printable
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(EscapeControls, OnlyWhatATerminalWouldActOn) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain \"text\" \\ caf\xc3\xa9", "plain \"text\" \\ caf\xc3\xa9"},
      {"\x1b[2J\x1b]0;owned\x07", R"(\x1b[2J\x1b]0;owned\a)"},
      {"a\nb\tc\r", R"(a\nb\tc\r)"},
      {"\xc2\x9b" "31m", R"(\u009b31m)"},  // C1 CSI
      {"\xe2\x80\xae" "evil", R"(\u202eevil)"},  // bidi override
      {"x\xffy", R"(x\xffy)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

TEST(PercentDecode, EscapesAndBadOnes) {
  struct Case {
    std::string in, want, err;
  } cases[] = {
      {"a%20b/c", "a b/c", ""},
      {"%E4%b8%AD", "\xe4\xb8\xad", ""},
      {"100%25", "100%", ""},
      {"a/%zz", "", "invalid URL escape \"%zz\""},
      {"a%4", "", "invalid URL escape \"%4\""},
      {"%", "", "invalid URL escape \"%\""},
  };
  for (const auto& c : cases) {
    auto got = PercentDecode(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().Text(), c.err) << c.in;
    }
  }
}

TEST(PadRight, CountsCodePoints) {
  EXPECT_EQ(PadRight("Frapp\xc3\xa9", 8), "Frapp\xc3\xa9  ");
  EXPECT_EQ(PadRight("toolongname", 4), "toolongname");
}

TEST(Split, PartsAndEmptyText) {
  EXPECT_EQ(Split("", '\n'), std::vector<std::string>{""});
  EXPECT_EQ(Split("a\n\nb\n", '\n'), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(UTF8, InvalidBytesBecomeOneReplacementEach) {
  struct Case {
    std::string in;
    std::u32string want;
  } cases[] = {
      {"a\xc3\xa9", U"a\u00e9"},
      {"\xff\xfe", U"\ufffd\ufffd"},
      {"\xe2\x82", U"\ufffd\ufffd"},          // truncated
      {"\xc0\xaf", U"\ufffd\ufffd"},          // overlong
      {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},  // surrogate
      {"\xf0\x9f\x98\x80", U"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::Decode(c.in), c.want);
    EXPECT_EQ(utf8::RuneCount(c.in), c.want.size());
    EXPECT_EQ(utf8::Repair(c.in), utf8::Encode(c.want)) << c.in;
  }
  EXPECT_EQ(utf8::Repair("plain \xef\xbf\xbd"), "plain \xef\xbf\xbd");  // a real U+FFFD stays
  EXPECT_EQ(utf8::ValidRuneCount("a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"), 4u);
  EXPECT_FALSE(utf8::ValidString("a\xff"));
  EXPECT_TRUE(utf8::ValidString("a\xc3\xa9"));
  EXPECT_EQ(utf8::Encode(U"a\u00e9\U0001F600"), "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(utf8::UTF16Length(U"a\U0001F600"), 3u);
  EXPECT_FALSE(utf8::FullRune("\xe2\x82"));
  EXPECT_TRUE(utf8::FullRune("\xe2\x41"));
}

TEST(Unicode, ClassesAndCase) {
  EXPECT_TRUE(unicode::IsLetter(U'\u00e9'));
  EXPECT_TRUE(unicode::IsLetter(U'\u4e2d'));
  EXPECT_FALSE(unicode::IsLetter(U'_'));
  EXPECT_TRUE(unicode::IsDigit(U'\u0663'));  // Arabic-Indic three
  EXPECT_FALSE(unicode::IsDigit(U'\u00b2'));  // superscript two is No, not Nd
  EXPECT_EQ(unicode::ToLower(U'\u00c9'), U'\u00e9');
  EXPECT_EQ(unicode::ToLower(U'\u0130'), U'i');  // one-to-one, not the full mapping
  EXPECT_TRUE(unicode::IsControl(0x9b));
}

TEST(Wrap, Table) {
  struct Case {
    std::string in;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {"", 10, {""}},
      {"fits   as it is  ", 20, {"fits   as it is  "}},
      {"one two three", 7, {"one two", "three"}},
      {"one two  three", 8, {"one two", "three"}},          // the spaces at a break go
      {"abcdefghij klm", 4, {"abcd", "efgh", "ij", "klm"}},  // a word longer than a line
      {"a\n\nb c\r\nd", 3, {"a", "", "b c", "d"}},       // line feeds (CR LF too) break
      {"  indented text", 10, {"  indented", "text"}},
      {"\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97 x", 4, {"\xe5\xad\x97\xe5\xad\x97", "\xe5\xad\x97 x"}},  // wide characters
      {"\xe5\xad\x97x", 1, {"\xe5\xad\x97", "x"}},        // wider than the line: alone on it
      {"buffer: open src/demo.js/src/other.js: not a directory", 42,
       {"buffer: open src/demo.js/src/other.js: not", "a directory"}},
      // Display width: CJK, emoji, selectors and combining marks.
      {"中文中文中文", 5, {"中文", "中文", "中文"}},          // no spaces: broken between characters
      {"中文 abc 中文字", 6, {"中文", "abc", "中文字"}},       // spaces first, counted in columns
      {"打开 src/演示.js 失败", 12, {"打开", "src/演示.js", "失败"}},
      {"😀😀😀 ok", 5, {"😀😀", "😀 ok"}},
      {"\u2764\ufe0f\u2764\ufe0f\u2764\ufe0f", 5, {"\u2764\ufe0f\u2764\ufe0f", "\u2764\ufe0f"}},  // VS16: two columns
      {"ab\u2764\ufe0f", 3, {"ab", "\u2764\ufe0f"}},    // the selector is not parted from its heart
      {"\u2764\ufe0fx", 1, {"\u2764\ufe0f", "x"}},      // wider than the line, with its selector
      {"e\u0301e\u0301e\u0301 cafe\u0301", 4, {"e\u0301e\u0301e\u0301", "cafe\u0301"}},  // marks take no column
      {"a\u0301bc\u0301d", 2, {"a\u0301b", "c\u0301d"}},
      {"字\u0301x", 1, {"字\u0301", "x"}},                // the mark stays with the wide character
      {"中x\u0308", 2, {"中", "x\u0308"}},
      {"see /very/long/path/name.js now", 10, {"see", "/very/long", "/path/name", ".js now"}},  // a long word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Wrap(c.in, c.width), c.want) << c.in << " at " << c.width;
    // The same lines, as where they lie in the text.
    std::vector<std::string> spans;
    for (auto [from, to] : WrapSpans(c.in, c.width)) spans.push_back(c.in.substr(from, to - from));
    EXPECT_EQ(spans, c.want) << c.in << " at " << c.width;
  }
}

// Whatever the text, no line is wider than the width unless it is one
// character (with its marks) that is, no line starts with a mark, and the
// lines hold every character but the spaces at the breaks.
TEST(Wrap, LinesNeverOverflow) {
  const std::string texts[] = {
      "The quick brown fox jumps over the lazy dog",
      "日本語のテキストは空白なしで折り返されます。そしてまた続きます",
      "emoji 😀 and 👍🏽 and \u2764\ufe0f\u2764\ufe0f\u2764\ufe0f\u2764\ufe0f in a row",
      "Z\u0351\u036b\u0343a\u036a\u0342\u036bl\u036f\u0346g\u033e\u0369o text with marks",
      "mixed 中文abc😀\u2764\ufe0fe\u0301 中文 aaaaaaaaaaaaaaaaaaaaaaaaa",
  };
  for (const std::string& text : texts) {
    for (int width = 1; width <= 24; ++width) {
      std::string joined;
      for (const std::string& line : Wrap(text, width)) {
        int characters = 0;  // marks and a widening selector belong to their character
        unicode::Cluster cl;
        for (char32_t c : utf8::Decode(line))
          if (cl.Add(c) > 0 && c != unicode::VS16) ++characters;
        if (characters > 1) {
          EXPECT_LE(unicode::DisplayWidth(line), width) << line << " at " << width;
        }
        EXPECT_FALSE(line.starts_with(" ")) << line << " at " << width;
        EXPECT_GT(unicode::Cluster{}.Add(utf8::Decode(line).at(0)), 0) << "a mark parted from its character: " << line;
        joined += line;
      }
      std::string want;
      for (char c : text)
        if (c != ' ') want += c;
      std::erase(joined, ' ');
      EXPECT_EQ(joined, want) << text << " at " << width;
    }
  }
}

}  // namespace
}  // namespace velto

TEST(Unicode, CharWidth) {
  struct Case {
    char32_t r;
    int width;
  } cases[] = {
      {U'a', 1},      {U'~', 1},       {U'é', 1},      {U'中', 2},  {U'文', 2},
      {U'\u3000', 2}, {U'😀', 2},       {U'\u0301', 0}, {U'\u200B', 0}, {U'\uFF21', 2},
      {U'\u00A0', 1}, {U'\U0010FFFF', 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velto::unicode::CharWidth(c.r), c.width) << std::hex << static_cast<unsigned>(c.r);
  }
}

TEST(Trim, EndsOnlyAndTheGivenCharacters) {
  EXPECT_EQ(velto::TrimSpace(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(velto::TrimSpace(" \t "), "");
  EXPECT_EQ(velto::TrimSpace(""), "");
  EXPECT_EQ(velto::TrimSpace("\u00a0x"), "\u00a0x");  // ASCII white space only
  EXPECT_EQ(velto::Trim("\t a \n", " \t"), "a \n");
}

TEST(Lower, ASCIIOrEveryLetter) {
  EXPECT_EQ(velto::LowerASCII("Hello.JS \xc3\x89"), "hello.js \xc3\x89");
  EXPECT_EQ(velto::Lower("Hello \xc3\x89\xce\xa3"), "hello \xc3\xa9\xcf\x83");  // É Σ
}

TEST(Plural, OneOrMany) {
  EXPECT_EQ(velto::Plural(0, "file"), "0 files");
  EXPECT_EQ(velto::Plural(1, "line"), "1 line");
  EXPECT_EQ(velto::Plural(12, "char"), "12 chars");
}

TEST(CountLineFeeds, Table) {
  struct Case {
    std::string text;
    std::size_t want;
  };
  const std::string line(63, 'x');
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"\n", 1},
      {"\nabc", 1},
      {"abc\n", 1},
      {"\nab\n", 2},
      {"\r\n\r\n", 2},
      {"\r\v\f\x8a\xca\x0a\x0a", 2},  // only the byte 0x0A is a feed
      {line + "\n", 1},                // the feed is the last byte of a step
      {"\n" + line, 1},
      {"\n" + line + "\n" + line + "\n", 3},
      {std::string(1000, '\n'), 1000},
      {std::string(1000, '\x8a'), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(velto::CountLineFeeds(c.text), c.want) << velto::Quote(c.text);
}

TEST(CountLineFeeds, LongTextAgainstStdCount) {
  // Bytes of every kind with feeds at varied offsets, then a run of feeds long
  // enough to count past 255 in every column of a step, then more bytes.
  std::string text;
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int i = 0; i < 50000; ++i) text += static_cast<char>(next() % 7 == 0 ? '\n' : next() % 256);
  text.append(40000, '\n');
  for (int i = 0; i < 10000; ++i) text += static_cast<char>(next() % 256);
  auto want = [](std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); };
  for (std::size_t from = 0; from < 64; ++from) {
    std::string_view rest = std::string_view(text).substr(from);
    ASSERT_EQ(velto::CountLineFeeds(rest), want(rest)) << "from " << from;
    for (std::size_t n = 0; n < 300; ++n) {
      ASSERT_EQ(velto::CountLineFeeds(rest.substr(0, n)), want(rest.substr(0, n))) << "from " << from << " n " << n;
    }
    std::string_view run = rest.substr(45000 - from, 50000);  // from mixed bytes into the run and out
    ASSERT_EQ(velto::CountLineFeeds(run), want(run)) << "from " << from;
  }
}

TEST(SplitLines, AFinalLineFeedEndsTheLastLine) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(velto::SplitLines(""), V{});
  EXPECT_EQ(velto::SplitLines("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(velto::SplitLines("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(velto::SplitLines("\n\nc"), (V{"", "", "c"}));
}
