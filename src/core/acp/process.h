// An agent program as a child process: its standard output and input joined
// into one stream for the connection, its standard error kept for the status
// report, and the optional wire trace.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/acp/agents.h"
#include "core/base/error.h"
#include "core/base/fd.h"
#include "core/base/process.h"

namespace velto::acp {

// Stream is the byte stream a connection talks over. Read answers 0 at the
// end of input (also once the stream is closed).
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  virtual Status Write(std::string_view data) = 0;
  virtual Status Close() = 0;
};

inline const Error ErrStreamClosed = NewError("acp: stream closed");

// pipes reads the child's standard output and writes its standard input.
// Closing wakes a blocked read or write at once; the descriptors themselves
// are released only when the object goes, so no other thread can ever use a
// descriptor number that was reused.
class pipes : public Stream {
 public:
  static Result<std::unique_ptr<pipes>> make(Fd out, Fd in);
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Status Write(std::string_view data) override;
  Status Close() override;

 private:
  pipes() = default;
  Fd out_, in_;
  Pipe wake_;
  std::mutex writeMu_;
  std::atomic<bool> closed_{false};
};

// tracer copies every line that crosses a stream into the trace file.
class tracer : public Stream {
 public:
  tracer(std::unique_ptr<Stream> s, Fd file, std::function<std::chrono::system_clock::time_point()> now);
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Status Write(std::string_view data) override;
  Status Close() override;

 private:
  void trace(int dir, std::string_view bytes);
  void line(int dir, std::string_view text);
  std::unique_ptr<Stream> stream_;
  Fd file_;
  std::function<std::chrono::system_clock::time_point()> now_;
  std::mutex mu_;
  std::string partial_[2];
};

// traceStream wraps s in a tracer when VELTO_ACP_TRACE names a file that can
// be opened; otherwise s is returned unchanged.
std::unique_ptr<Stream> traceStream(std::unique_ptr<Stream> s);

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
  std::shared_ptr<acp::Stream> stream() const { return stream_; }
  // Exit waits up to d for the program to end by itself and answers its status.
  std::optional<ExitStatus> Exit(std::chrono::milliseconds d);

  friend Result<std::unique_ptr<process>> startProcess(const std::string& projectDir,
                                                         std::function<void(const std::string&)> onLog,
                                                         const Agent& agent);

 private:
  process() = default;
  void drain(std::stop_token st);

  std::optional<Process> command_;
  std::shared_ptr<acp::Stream> stream_;
  Fd err_;
  Pipe errWake_;
  std::function<void(const std::string&)> onLog_;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::mutex waitMu_;
  bool stopped_ = false;
  std::jthread drain_;
};

std::string workingDirectory(const std::string& projectDir, const Agent& agent);
std::optional<std::vector<std::string>> environment(const Agent& agent);
Result<std::unique_ptr<process>> startProcess(const std::string& projectDir,
                                              std::function<void(const std::string&)> onLog, const Agent& agent);

}  // namespace velto::acp
