// The byte streams a connection runs over, and the buffered reader that
// framers read whole messages from.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/fd.h"

namespace velto::jsonrpc {

// End of stream, as framers must report it so that the reading loop can tell
// a clean end from a failure; ErrUnexpectedEOF is an end inside a message.
inline const Error ErrEOF = NewError("EOF");
inline const Error ErrUnexpectedEOF = NewError("unexpected EOF");
inline const Error ErrLineTooLong = NewError("line too long");
// A read or write on a stream that was closed.
inline const Error ErrStreamClosed = NewError("file already closed");

// Stream is a readable, writable, closable byte stream. Read, Write and Close
// may be called from different threads at once; Close wakes a Read or Write
// that is blocked in the stream.
class Stream {
 public:
  virtual ~Stream() = default;
  // Read reads at least one byte into buf, or answers 0 at end of stream.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  // Write writes every byte or fails.
  virtual Status Write(std::string_view data) = 0;
  virtual Status Close() = 0;
};

// FdStream runs over two file descriptors (pipes to a child, or the two ends
// of a socket: then pass a dup of the one descriptor as the other). Closing
// closes the writing side first, then the reading side.
class FdStream : public Stream {
 public:
  // readFd is read from, writeFd written to; both are taken over.
  static Result<std::unique_ptr<FdStream>> Make(Fd readFd, Fd writeFd);
  ~FdStream() override;

  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Status Write(std::string_view data) override;
  Status Close() override;

 private:
  struct Side {
    int fd = -1;
    int users = 0;
    bool closing = false;
  };
  FdStream() = default;
  int acquire(Side& s);
  void release(Side& s);
  Status closeSide(Side& s);  // under mu_
  Status wait(int fd, short events);

  std::mutex mu_;
  Side read_, write_;
  int wake_ = -1;  // eventfd, signalled once by Close
  bool closed_ = false;
};

// Reader is a buffered reader over a stream (4096 bytes unless told).
class Reader {
 public:
  explicit Reader(Stream& s, std::size_t size = 4096) : s_(s), buf_(size, '\0') {}

  // ReadLine appends bytes up to and including the next line feed to out;
  // ErrEOF if the stream ends first (out then holds what there was), and
  // ErrLineTooLong once more than max bytes came without one.
  Status ReadLine(std::string& out, std::size_t max = std::string::npos);
  // ReadFull appends exactly n bytes to out. Memory grows with the bytes that
  // arrive, never with n alone. ErrEOF if the stream ends before the first
  // byte, ErrUnexpectedEOF if it ends after it.
  Status ReadFull(std::size_t n, std::string& out);
  // Read answers what is buffered, or reads once; 0 at end of stream.
  Result<std::size_t> Read(char* buf, std::size_t n);
  std::size_t BufferSize() const { return buf_.size(); }

 private:
  Status fill();  // at least one more byte in the buffer, or ErrEOF
  Stream& s_;
  std::string buf_;
  std::size_t pos_ = 0, end_ = 0;
};

}  // namespace velto::jsonrpc
