#include "core/term/input.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace velto::term {
namespace {

std::vector<std::string> decode(const std::vector<std::string>& chunks, bool flush) {
  InputDecoder d;
  std::vector<Event> evs;
  for (const auto& c : chunks) d.Feed(c, evs);
  if (flush) d.Flush(evs);
  std::vector<std::string> out;
  for (const auto& e : evs) out.push_back(Describe(e));
  return out;
}

TEST(InputDecoder, Table) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  } cases[] = {
      {{"ab"}, {"'a'", "'b'"}},
      {{"\x01\x08\x09\x0d\x7f"}, {"Ctrl-A", "Backspace", "Tab", "Enter", "Backspace2"}},
      {{std::string(1, '\0'), "\x1c\x1f"}, {"Ctrl-Space", "Ctrl-\\", "Ctrl-_"}},
      {{"\x1b[A\x1b[1;5C\x1bOP\x1b[1;2P"}, {"Up", "Ctrl-Right", "F1", "Shift-F1"}},
      {{"\x1b[3~\x1b[5;3~\x1b[24~\x1b[15~"}, {"Delete", "Alt-PgUp", "F12", "F5"}},
      {{"\x1b[Z"}, {"Backtab"}},
      {{"\x1bx\x1b\x0d\x1b\x01"}, {"Alt-'x'", "Alt-Enter", "Alt-Ctrl-A"}},
      {{"\x1bX"}, {"Alt-'X'"}},
      {{"\xc3\xa9\xe2\x82\xac"}, {"'\xc3\xa9'", "'\xe2\x82\xac'"}},
      // Split across reads: nothing is lost or typed twice.
      {{"\x1b[", "1;5", "D"}, {"Ctrl-Left"}},
      {{"\xe2\x82", "\xac"}, {"'\xe2\x82\xac'"}},
      {{"\x1b[<0;10;5M", "\x1b[<0;10;5m"}, {"Mouse(9,4 b1 m0)", "Mouse(9,4 b0 m0)"}},
      {{"\x1b[<32;3;3M\x1b[<35;4;4M"}, {"Mouse(2,2 b1 m0)", "Mouse(3,3 b0 m0)"}},
      {{"\x1b[<64;1;1M\x1b[<65;1;1M\x1b[<2;1;1M\x1b[<20;1;1M"},
       {"Mouse(0,0 b8 m0)", "Mouse(0,0 b16 m0)", "Mouse(0,0 b2 m0)", "Mouse(0,0 b1 m3)"}},
      // A paste is text: keys, escapes and a second start marker inside it
      // are bytes of the paste, and the keys after it are keys again.
      {{"\x1b[200~hi\x1b[201~"}, {"PasteStart", "PasteEnd \"hi\""}},
      {{"\x1b[200~A\x1b[200~B\x1b[201~"}, {"PasteStart", "PasteEnd \"A\\x1b[200~B\""}},
      {{"\x1b[200~\x1bx\x1bn\x01X\x1bOQ\r\n\n\t\x1b[201~z"},
       {"PasteStart", "PasteEnd \"\\x1bx\\x1bn\\x01X\\x1bOQ\\r\\n\\n\\t\"", "'z'"}},
      {{"\x1b[20", "0~ab\x1b", "[2", "01", "~c"}, {"PasteStart", "PasteEnd \"ab\"", "'c'"}},
      {{"\x1b[200~a\x1b[20", "2~b\x1b[201~"}, {"PasteStart", "PasteEnd \"a\\x1b[202~b\""}},
      {{"\x1b[200~\xe2\x82", "\xac\x1b[201~"}, {"PasteStart", "PasteEnd \"\xe2\x82\xac\""}},
      // Unknown sequences are dropped whole, never typed.
      {{"\x1b[?1;2c", "x", "\x1b[I", "\x1b[99~", "\x1bOz", "y"}, {"'x'", "'y'"}},
      {{"\x1b[97;5u\x1b[13;3u"}, {"Ctrl-A", "Alt-Enter"}},
      {{"\x1b[27;5;97~"}, {"Ctrl-A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.chunks, false), c.want) << c.chunks[0];
}

TEST(InputDecoder, LoneEscWaitsForTheTimeout) {
  InputDecoder d;
  std::vector<Event> evs;
  d.Feed("\x1b", evs);
  EXPECT_TRUE(evs.empty());
  EXPECT_TRUE(d.Pending());
  d.Flush(evs);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(Describe(evs[0]), "Esc");
  EXPECT_FALSE(d.Pending());
  // The time-out counts from the bytes that came, not from the last look.
  auto t0 = InputDecoder::Clock::now();
  d.Feed("\x1b", evs, t0);
  EXPECT_EQ(d.Due(), t0 + InputDecoder::EscQuiet);
  d.Feed("[1;", evs, t0 + std::chrono::milliseconds(10));
  EXPECT_EQ(d.Due(), t0 + std::chrono::milliseconds(10) + InputDecoder::EscQuiet);
  d.Flush(evs);
  evs.clear();
  // Two Escs typed quickly are two keys.
  EXPECT_EQ(decode({"\x1b\x1b"}, true), (std::vector<std::string>{"Esc", "Esc"}));
  // A truncated sequence at the timeout is dropped, not typed.
  EXPECT_EQ(decode({"\x1b[1;5"}, true), std::vector<std::string>{});
}

// A paste whose end marker never comes ends after the quiet time with what
// came, and the keys after it are keys again.
TEST(InputDecoder, PasteWithoutEndEndsWhenQuiet) {
  InputDecoder d;
  std::vector<Event> evs;
  d.Feed("\x1b[200~line\n\x1b[20", evs);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(d.Quiet(), InputDecoder::PasteQuiet);
  d.Flush(evs);
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1], Event(PasteEnd("line\n\x1b[20")));
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(d.Quiet(), InputDecoder::EscQuiet);
  evs.clear();
  d.Feed("\x1bx", evs);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(Describe(evs[0]), "Alt-'x'");
}

// A paste longer than the limit arrives in pieces that split no character,
// and loses no byte.
TEST(InputDecoder, LongPasteArrivesInPieces) {
  const std::string euro = "\xe2\x82\xac";
  const std::size_t limit = 1000;  // not a multiple of 3: a cut must back off
  std::string chunk;
  for (int i = 0; i < 111; ++i) chunk += euro;
  InputDecoder d(limit);
  std::vector<Event> evs;
  d.Feed("\x1b[200~", evs);
  std::string sent;
  for (int i = 0; i < 7; ++i) {
    d.Feed(chunk, evs);
    sent += chunk;
  }
  d.Feed("\x1b[201~!", evs);
  std::string got;
  for (const auto& e : evs) {
    auto* p = std::get_if<PasteEvent>(&e);
    if (!p || p->start) continue;
    EXPECT_LE(p->Text().size(), limit);
    EXPECT_EQ(p->Text().size() % 3, 0u);
    got += p->Text();
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(std::count(evs.begin(), evs.end(), Event(PasteEvent{true, nullptr})), 3);
  EXPECT_EQ(Describe(evs.back()), "'!'");
  EXPECT_EQ(InputDecoder::PasteLimit, 64u << 20);
}

TEST(InputDecoder, MousePositionsStayOnTheScreen) {
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"\x1b[<32;2147483647;2147483647M", "Mouse(79,23 b1 m0)"},
      {"\x1b[<32;99999999999999999999;5M", "Mouse(0,4 b1 m0)"},  // unreadable: the first cell
      {"\x1b[<0;0;0M", "Mouse(0,0 b1 m0)"},
      {"\x1b[<0;80;24m", "Mouse(79,23 b0 m0)"},
  };
  for (const auto& c : cases) {
    InputDecoder d;
    d.SetSize(80, 24);
    std::vector<Event> evs;
    d.Feed(c.bytes, evs);
    ASSERT_EQ(evs.size(), 1u) << c.bytes;
    EXPECT_EQ(Describe(evs[0]), c.want) << c.bytes;
  }
  // Without a size the bound is the largest screen the editor draws.
  std::vector<Event> evs;
  InputDecoder d;
  d.Feed("\x1b[<0;2147483647;2147483647M", evs);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(std::get<MouseEvent>(evs[0]).x, MaxWidth - 1);
  EXPECT_EQ(std::get<MouseEvent>(evs[0]).y, MaxHeight - 1);
}

TEST(InputDecoder, KeyReportsThatNameNoCharacterAreDropped) {
  EXPECT_EQ(decode({"\x1b[1114112u", "\x1b[55296;5u", "\x1b[27;5;2147483647~", "z"}, false),
            std::vector<std::string>{"'z'"});
  // A parameter after an intermediate byte: malformed, dropped to its end.
  EXPECT_EQ(decode({"\x1b[-3u", "\x1b[<0;-5;3M", "y"}, false), std::vector<std::string>{"'y'"});
}

TEST(InputDecoder, ARunawaySequenceIsNeverTyped) {
  // However it arrives, a sequence too long to be real is dropped whole,
  // including the part that comes after the decoder gave up on it.
  std::string seq = "\x1b[" + std::string(400, '1') + "A";
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < seq.size(); i += 100) pieces.push_back(seq.substr(i, 100));
  pieces.push_back("k");
  EXPECT_EQ(decode(pieces, false), std::vector<std::string>{"'k'"});
  EXPECT_EQ(decode({seq + "k"}, false), std::vector<std::string>{"'k'"});
}

}  // namespace
}  // namespace velto::term
