// A scripted peer for the connection tests: the far end of a socket pair,
// read and written a line at a time, and a line framer for the connection.
#pragma once

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "core/jsonrpc/conn.h"

namespace velto::jsonrpc::testing {

// LineFramer: one message per line.
class LineFramer : public Framer {
 public:
  Result<std::string> ReadMessage(Reader& r) override {
    std::string line;
    if (auto st = r.ReadLine(line); !st) return Fail(st.error());
    line.pop_back();
    return line;
  }
  Status WriteMessage(Stream& w, std::string_view body) override {
    std::string b(body);
    b += '\n';
    return w.Write(b);
  }
};

struct Peer {
  int fd = -1;
  std::string buf;
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  // ReadLine blocks for the next line the connection wrote; empty at end.
  std::string ReadLine() {
    for (;;) {
      if (auto nl = buf.find('\n'); nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return line;
      }
      char tmp[4096];
      ssize_t n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) return {};
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }
  void Write(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(fd, s.data(), s.size());
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void WriteLine(const std::string& s) { Write(s + "\n"); }
  void CloseWrite() { ::shutdown(fd, SHUT_WR); }
};

// SocketStream makes a stream over one end of a fresh socket pair and gives
// the other end to peer.
inline std::unique_ptr<Stream> SocketStream(Peer& peer) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  peer.fd = sv[1];
  int dup = ::fcntl(sv[0], F_DUPFD_CLOEXEC, 0);
  auto s = FdStream::Make(Fd(sv[0]), Fd(dup));
  if (!s) return nullptr;
  return std::move(*s);
}

}  // namespace velto::jsonrpc::testing
