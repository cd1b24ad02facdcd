/*
 * Checks that Reader rebuilds lines and counted bodies however the reads are split, and tells a
 * clean end from one in mid-body. It also checks that a descriptor stream carries bytes both ways
 * and wakes blocked calls when closed. The Reader tests run on chunks, whose scripted pieces
 * decide where each Read stops; the others use a real socket pair with Peer at the far end.
 */
#include "core/jsonrpc/stream.h"

#include <sys/socket.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "core/jsonrpc/testpeer.h"

namespace velto::jsonrpc {
namespace {

using testing::Peer;

// chunks is a stream that hands out scripted pieces, then end of stream.
class chunks : public Stream {
 public:
  explicit chunks(std::vector<std::string> parts) : parts_(std::move(parts)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (i_ == parts_.size()) return 0;
    std::string& p = parts_[i_];
    // A Read never crosses into the next piece: with n = 4, a piece of 10 bytes comes out as 4, 4
    // and 2. A scripted piece must not be empty, since it would return 0, which means end of
    // stream.
    std::size_t take = std::min(n, p.size() - off_);
    std::memcpy(buf, p.data() + off_, take);
    off_ += take;
    if (off_ == p.size()) {
      ++i_;
      off_ = 0;
    }
    return take;
  }
  Status Write(std::string_view) override { return {}; }
  Status Close() override { return {}; }

 private:
  std::vector<std::string> parts_;
  std::size_t i_ = 0, off_ = 0;
};

TEST(Reader, LinesAcrossReadsAndTheEnd) {
  chunks s({"ab", "c\nde", "f\n", "tail"});
  Reader r(s, 4);
  std::string line;
  ASSERT_TRUE(r.ReadLine(line).has_value());
  EXPECT_EQ(line, "abc\n");
  line.clear();
  ASSERT_TRUE(r.ReadLine(line).has_value());
  EXPECT_EQ(line, "def\n");
  line.clear();
  auto st = r.ReadLine(line);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrEOF));
  EXPECT_EQ(line, "tail");
}

TEST(Reader, ReadFullTellsACleanEndFromATruncatedOne) {
  {
    chunks s({"0123456789"});
    Reader r(s);
    std::string out;
    ASSERT_TRUE(r.ReadFull(4, out).has_value());
    // ReadFull appends to out, so 4 bytes and then 6 leave all ten there.
    ASSERT_TRUE(r.ReadFull(6, out).has_value());
    EXPECT_EQ(out, "0123456789");
    auto st = r.ReadFull(3, out);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(Is(st.error(), ErrEOF));
  }
  {
    chunks s({"0123456789"});
    Reader r(s);
    std::string out;
    auto st = r.ReadFull(64 << 20, out);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(Is(st.error(), ErrUnexpectedEOF));
    // A huge declared size cost only about what arrived.
    EXPECT_EQ(out, "0123456789");
    EXPECT_LT(out.capacity(), 64u * 1024);
  }
}

TEST(Reader, ReadFullOfALargeBodyInPieces) {
  std::string body(3 << 20, 'x');
  // The marks every 4099 bytes make a lost, repeated or swapped piece show up in the comparison,
  // which a body of plain x would hide.
  for (std::size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>('a' + i % 26);
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < body.size(); i += 70000) parts.push_back(body.substr(i, 70000));
  chunks s(parts);
  Reader r(s);
  std::string out;
  ASSERT_TRUE(r.ReadFull(body.size(), out).has_value());
  EXPECT_TRUE(out == body);
}

TEST(FdStream, CloseWakesABlockedReadAndWrite) {
  Peer peer;
  auto s = testing::SocketStream(peer);
  ASSERT_NE(s, nullptr);
  Status readResult, writeResult;
  std::jthread reader([&] {
    char buf[16];
    auto r = s->Read(buf, sizeof buf);
    readResult = r ? Status{} : Status(Fail(r.error()));
  });
  std::jthread writer([&] {
    // Larger than any socket buffer: blocks until Close.
    writeResult = s->Write(std::string(32 << 20, 'w'));
  });
  // Gives both threads time to block; if Close came first, nothing would be waiting to be woken.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(s->Close().has_value());
  // Both joins come before the results are read, because the threads write them without a lock.
  reader.join();
  writer.join();
  ASSERT_FALSE(readResult.has_value());
  EXPECT_TRUE(Is(readResult.error(), ErrStreamClosed));
  ASSERT_FALSE(writeResult.has_value());
  EXPECT_TRUE(Is(writeResult.error(), ErrStreamClosed));
  EXPECT_TRUE(s->Close().has_value());
}

TEST(FdStream, WritesAndReadsThroughTheDescriptors) {
  Peer peer;
  auto s = testing::SocketStream(peer);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->Write("hello\n").has_value());
  EXPECT_EQ(peer.ReadLine(), "hello");
  peer.Write("back");
  peer.CloseWrite();
  Reader r(*s);
  std::string line;
  auto st = r.ReadLine(line);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrEOF));
  EXPECT_EQ(line, "back");
}

}  // namespace
}  // namespace velto::jsonrpc
