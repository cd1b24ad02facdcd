/*
 * Tests the framing on in-memory streams: exact output, accepted and refused headers, clean and
 * broken ends, and the size limit. The stream class hands out its input in pieces of a chosen
 * size, so the same bytes can arrive whole or split anywhere. The last test puts the framing under
 * a complete connection and feeds it damaged input.
 */
#include "core/lsp/framing.h"

#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"

namespace velto::lsp {
namespace {

// bytes is a stream that reads from a fixed string in pieces of at most
// step bytes and records what is written.
class bytes : public jsonrpc::Stream {
 public:
  explicit bytes(std::string in, std::size_t step = 1 << 20) : in_(std::move(in)), step_(step) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    // Takes the smallest of what is asked for, the piece size and what is left. At the end of the
    // input this is 0, which the reader takes as the end of the stream.
    std::size_t take = std::min({n, step_, in_.size() - off_});
    std::memcpy(buf, in_.data() + off_, take);
    off_ += take;
    return take;
  }
  Status Write(std::string_view d) override {
    if (failWrites) return Fail(NewError("broken pipe"));
    out.append(d);
    writes++;
    return {};
  }
  Status Close() override { return {}; }
  std::string out;
  int writes = 0;
  bool failWrites = false;

 private:
  std::string in_;
  std::size_t off_ = 0, step_;
};

// Uses a new stream and reader each time, so bytes left over from one case cannot reach the next.
Result<std::string> readOne(const std::string& in) {
  bytes s(in);
  jsonrpc::Reader r(s);
  return Framing().ReadMessage(r);
}

TEST(Framing, WritesTheLengthHeaderAndTheBodyAsTwoWrites) {
  bytes s("");
  ASSERT_TRUE(Framing().WriteMessage(s, "0123456789").has_value());
  EXPECT_EQ(s.out, "Content-Length: 10\r\n\r\n0123456789");
  // One write for the header and one for the body.
  EXPECT_EQ(s.writes, 2);
  s.failWrites = true;
  auto st = Framing().WriteMessage(s, "x");
  ASSERT_FALSE(st.has_value());
  // The first write already fails, so the error names the header and not the body.
  EXPECT_EQ(st.error().Text(), "lsp: writing the header: broken pipe");
}

// Covers bare line feeds, odd case and spacing, a repeated length where the first counts, and
// bytes past the body that are left alone. The padded line is exactly at the limit: 7 for "X-Pad:
// ", 8183 for the x's and 2 for the line end make 8192.
TEST(Framing, ReadsHeadersInAnyCaseAndOrder) {
  struct {
    std::string in, body;
  } cases[] = {
      {"Content-Length: 2\r\n\r\n{}", "{}"},
      {"content-length:2\n\n{}", "{}"},
      {"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nCONTENT-LENGTH:   3  \r\n\r\nabc", "abc"},
      {"Content-Length: 3\r\nContent-Type: x\r\n\r\nabcdef", "abc"},
      {"Content-Length: 1\r\nContent-Length: 5\r\n\r\nabcdef", "a"},
      {"Content-Length: +2\r\n\r\nab", "ab"},
      {"Content-Length: 0\r\n\r\n", ""},
      // The longest line and the most lines a header may have.
      {"X-Pad: " + std::string(8183, 'x') + "\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {[] {
         std::string s;
         // With the length line this makes 32 fields, the most allowed.
         for (int i = 0; i < 31; ++i) s += "X-Junk: 1\r\n";
         return s + "Content-Length: 2\r\n\r\n{}";
       }(),
       "{}"},
  };
  for (auto& c : cases) {
    auto b = readOne(c.in);
    ASSERT_TRUE(b.has_value()) << Quote(c.in) << ": " << b.error().Text();
    EXPECT_EQ(*b, c.body) << Quote(c.in);
  }
}

// Each row breaks one rule and pins the full message. The twenty-digit length does not fit the
// integer type, so it counts as no size at all, while 67108865 is a valid number one byte over the
// limit.
TEST(Framing, RefusesBadHeaders) {
  struct {
    std::string in, err;
  } cases[] = {
      {"Content-Type: x\r\n\r\n{}", "lsp: the frame has no Content-Length header"},
      {"Content-Length: \r\n\r\n{}", "lsp: the frame has no Content-Length header"},
      {"Content-Length: -1\r\n\r\n{}", R"(lsp: Content-Length is "-1", which is not a size)"},
      {"Content-Length: 1e3\r\n\r\n{}", R"(lsp: Content-Length is "1e3", which is not a size)"},
      {"Content-Length: 99999999999999999999\r\n\r\n", R"(lsp: Content-Length is "99999999999999999999", which is not a size)"},
      {"Content-Length: 67108865\r\n\r\n{}", "lsp: message too large: 67108865 bytes"},
      {"garbage line\r\n\r\n", R"(lsp: reading the header: malformed MIME header line: "garbage line")"},
      {"Content-Length: 10\r\n\r\n{\"a\":", "lsp: reading a 10-byte body: unexpected EOF"},
      // Bytes with no line feed, or header lines without end, are not a header.
      {std::string(1 << 20, '\0'), "lsp: reading the header: line too long: over 8192 bytes"},
      {"X-Pad: " + std::string(8192, 'x') + "\r\nContent-Length: 2\r\n\r\n{}",
       "lsp: reading the header: line too long: over 8192 bytes"},
      {[] {
         std::string s;
         // One field too many: the reader gives up after the 33rd and never gets to the length
         // line.
         for (int i = 0; i < 33; ++i) s += "X-Junk: 1\r\n";
         return s + "Content-Length: 2\r\n\r\n{}";
       }(),
       "lsp: reading the header: more than 32 header lines"},
  };
  for (auto& c : cases) {
    auto b = readOne(c.in);
    ASSERT_FALSE(b.has_value()) << Quote(c.in);
    EXPECT_EQ(b.error().Text(), c.err);
    // None of these may look like a plain end of stream, not even the body cut short; otherwise a
    // broken frame would pass for a normal close.
    EXPECT_FALSE(Is(b.error(), jsonrpc::ErrEOF)) << c.err;
  }
  EXPECT_TRUE(Is(readOne("Content-Length: 67108865\r\n\r\n").error(), ErrMessageTooLarge));
}

TEST(Framing, EndsBetweenFramesAreCleanEnds) {
  // The stream stops before the header, inside a line, between lines, and after the blank line
  // with no body byte yet. A body that has begun and then stops is a different error, "unexpected
  // EOF".
  for (std::string in : {"", "Content-Len", "Content-Length: 5\r\n", "Content-Length: 5\r\n\r\n"}) {
    auto b = readOne(in);
    ASSERT_FALSE(b.has_value());
    EXPECT_TRUE(Is(b.error(), jsonrpc::ErrEOF)) << Quote(in) << ": " << b.error().Text();
  }
}

TEST(Framing, TheLargestBodyIsAcceptedAndAHugeClaimCostsWhatArrives) {
  // A stream of the header and then as many bytes as the reader asks for.
  class endless : public jsonrpc::Stream {
   public:
    // Gives out the header first, over several calls if the buffer is small, and from then on
    // fills every buffer with x.
    Result<std::size_t> Read(char* buf, std::size_t n) override {
      std::string_view head = "Content-Length: 67108864\r\n\r\n";
      if (off_ < head.size()) {
        std::size_t take = std::min(n, head.size() - off_);
        std::memcpy(buf, head.data() + off_, take);
        off_ += take;
        return take;
      }
      std::memset(buf, 'x', n);
      return n;
    }
    Status Write(std::string_view) override { return {}; }
    Status Close() override { return {}; }

   private:
    std::size_t off_ = 0;
  } big;
  jsonrpc::Reader br(big);
  auto b = Framing().ReadMessage(br);
  ASSERT_TRUE(b.has_value());
  // The announced length equals the limit, and only more than the limit is refused.
  EXPECT_EQ(b->size(), MaxMessage);
  EXPECT_EQ(b->back(), 'x');

  // A peer that announces the limit and sends ten bytes.
  bytes s("Content-Length: 67108864\r\n\r\n0123456789", 3);
  jsonrpc::Reader r(s);
  auto small = Framing().ReadMessage(r);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().Text(), "lsp: reading a 67108864-byte body: unexpected EOF");
}

// Random and truncated byte streams, fed through the framing and the whole
// connection: nothing may crash or leak (the debug tree runs this under
// AddressSanitizer), and every outcome is a value.
TEST(Framing, RandomAndTruncatedStreams) {
  // A fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(20261214);
  std::vector<std::string> good;
  // Builds three kinds of message by turns: notifications for i = 0, 3 and 6, responses for 1, 4
  // and 7, and requests for 2 and 5.
  for (int i = 0; i < 8; ++i) {
    std::string body = nlohmann::json{{"jsonrpc", "2.0"}, {"method", "m" + std::to_string(i)}, {"params", {1, 2, i}}}.dump();
    if (i % 3 == 1) body = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{"x":[1,2]}})";
    if (i % 3 == 2) body = R"({"jsonrpc":"2.0","id":"s)" + std::to_string(i) + R"(","method":"req"})";
    good.push_back("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // Runs a whole connection over the input until it stops, and returns how many notifications were
  // delivered.
  auto feed = [&](const std::string& in, std::size_t step) {
    auto s = std::make_unique<bytes>(in, step);
    bytes* raw = s.get();
    int notes = 0;
    jsonrpc::Conn conn(std::move(s), std::make_unique<Framing>(), [&](const std::string&, const nlohmann::json&) { ++notes; },
                       nullptr);
    auto st = conn.Run();
    (void)st;
    (void)raw;
    return notes;
  };
  std::string stream;
  for (auto& g : good) stream += g;
  // The intact stream delivers every notification and ends cleanly.
  EXPECT_EQ(feed(stream, 7), 3);
  for (int round = 0; round < 2000; ++round) {
    // The cut may fall anywhere, from an empty input to the whole stream; each round then adds one
    // of four kinds of damage, or none beyond the cut.
    std::string in = stream.substr(0, rng() % (stream.size() + 1));
    switch (round % 4) {
      case 0:
        break;  // truncated
      case 1:
        // Overwrites up to four bytes, which may hit a header or a body.
        for (int k = 0; k < 4 && !in.empty(); ++k) in[rng() % in.size()] = static_cast<char>(rng());
        break;
      case 2: {
        // Puts up to 199 random bytes in front, so the first header is usually unreadable.
        std::string noise(rng() % 200, '\0');
        for (auto& c : noise) c = static_cast<char>(rng());
        in = noise + in;
        break;
      }
      case 3:
        in = "Content-Length: " + std::to_string(rng() % 100000000) + "\r\n\r\n" + in;
        break;
    }
    // The piece size runs from 1 to 64; a size of 0 would look like the end of the stream. The
    // count is ignored, since damaged input has no fixed result and the round only has to finish.
    feed(in, 1 + rng() % 64);
  }
}

}  // namespace
}  // namespace velto::lsp
