// An agent program as a child process: its standard output and input joined
// into one stream for the connection (which reads and writes it on threads
// of its own), its standard error read through a pump and kept for the
// status report, and the optional wire trace.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/acp/agents.h"
#include "core/base/error.h"
#include "core/base/fd.h"
#include "core/base/process.h"
#include "core/base/pump.h"
#include "core/jsonrpc/conn.h"
#include "core/jsonrpc/stream.h"

namespace velto::acp {

// tracer copies every line that crosses a stream into the trace file.
class tracer : public jsonrpc::Stream {
 public:
  tracer(std::unique_ptr<jsonrpc::Stream> s, Fd file, std::function<std::chrono::system_clock::time_point()> now);
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Status Write(std::string_view data) override;
  Status Close() override;

 private:
  void trace(int dir, std::string_view bytes);
  void line(int dir, std::string_view text);
  std::unique_ptr<jsonrpc::Stream> stream_;
  Fd file_;
  std::function<std::chrono::system_clock::time_point()> now_;
  std::mutex mu_;
  std::string partial_[2];
};

// traceStream wraps s in a tracer when VELTO_ACP_TRACE names a file that can
// be opened; otherwise s is returned unchanged.
std::unique_ptr<jsonrpc::Stream> traceStream(std::unique_ptr<jsonrpc::Stream> s);

inline const Error ErrMessageTooLarge = NewError("acp: message too large");
inline constexpr std::size_t kMessageLimit = 64u << 20;

// Framing cuts one JSON message per line. It keeps the bytes read past a
// line for the next message, so each connection has its own.
class Framing : public jsonrpc::Framer {
 public:
  Result<std::string> ReadMessage(jsonrpc::Reader& r) override;
  Status WriteMessage(jsonrpc::Stream& w, std::string_view body) override;

 private:
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no newline
  bool ended_ = false;
};

// shared lets the connection own a stream that the process can also close.
class shared : public jsonrpc::Stream {
 public:
  explicit shared(std::shared_ptr<jsonrpc::Stream> s) : s_(std::move(s)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override { return s_->Read(buf, n); }
  Status Write(std::string_view data) override { return s_->Write(data); }
  Status Close() override { return s_->Close(); }

 private:
  std::shared_ptr<jsonrpc::Stream> s_;
};

inline constexpr std::size_t kLogLines = 200;
inline constexpr std::size_t kLogLineLimit = 1 << 20;

// process is one running agent program.
class process {
 public:
  ~process();
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  // Log copies the last lines the program wrote on standard error.
  std::vector<std::string> Log() const;
  // Stop ends the program (no grace period) and answers the stream's close error.
  Status Stop();
  // stream is the joined output and input (traced when the trace is on).
  std::shared_ptr<jsonrpc::Stream> stream() const { return stream_; }
  // Exit waits up to d for the program to end by itself, and for what it
  // wrote on standard error to be read to the end, and answers its status.
  // Not for the user-interface thread.
  std::optional<ExitStatus> Exit(std::chrono::milliseconds d);

  friend Result<std::unique_ptr<process>> startProcess(const std::string& projectDir,
                                                         std::function<void(const std::string&)> onLog,
                                                         const Agent& agent);

 private:
  process() = default;
  // logBytes cuts standard error into lines (on the pump's reading thread).
  void logBytes(std::string_view got);
  void emit(std::string line);
  void logEnded();

  std::optional<Process> command_;
  std::shared_ptr<jsonrpc::Stream> stream_;
  std::function<void(const std::string&)> onLog_;
  mutable std::mutex mu_;  // log_ and errEnded_
  std::condition_variable errCv_;
  std::vector<std::string> log_;
  bool errEnded_ = false;
  // The reading thread's own: the line so far, and whether it is an
  // endless one being dropped up to its end.
  std::string pending_;
  bool skipping_ = false;
  std::mutex waitMu_;
  bool stopped_ = false;
  // Last, so that it is stopped first: its hooks use the members above.
  std::unique_ptr<Pump> err_;
};

std::string workingDirectory(const std::string& projectDir, const Agent& agent);
std::optional<std::vector<std::string>> environment(const Agent& agent);
Result<std::unique_ptr<process>> startProcess(const std::string& projectDir,
                                              std::function<void(const std::string&)> onLog, const Agent& agent);

}  // namespace velto::acp
