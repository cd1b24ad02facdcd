// JSON-RPC messages as a peer may send them, one a line, into a connection
// that answers every request with its own parameters: deep nesting, bad
// UTF-8 and lone surrogates end the reading cleanly or are read whole, and
// what goes back to the peer is always JSON it can read.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/jsonrpc/conn.h"
#include "core/jsonrpc/parse.h"
#include "fuzz/driver.h"

using velto::fuzz::Check;

namespace {

// memoryStream reads from a fixed text and keeps what is written.
class memoryStream : public velto::jsonrpc::Stream {
 public:
  explicit memoryStream(std::string_view in, std::string& written) : in_(in), written_(written) {}
  velto::Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, in_.size());
    std::copy_n(in_.data(), k, buf);
    in_.remove_prefix(k);
    return k;
  }
  velto::Status Write(std::string_view data) override {
    written_ += data;
    return {};
  }
  velto::Status Close() override { return {}; }

 private:
  std::string_view in_;
  std::string& written_;
};

class lineFramer : public velto::jsonrpc::Framer {
 public:
  velto::Result<std::string> ReadMessage(velto::jsonrpc::Reader& r) override {
    std::string line;
    if (auto st = r.ReadLine(line, 1 << 20); !st) return velto::Fail(st.error());
    line.pop_back();
    return line;
  }
  velto::Status WriteMessage(velto::jsonrpc::Stream& w, std::string_view body) override {
    return w.Write(std::string(body) + "\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  velto::fuzz::Harness h{
      "jsonrpc",
      [](std::string_view in) {
        // A value alone: refused or read, and a value read writes as JSON
        // that reads back to the same text.
        if (auto v = velto::jsonrpc::ParseJSON(in)) {
          std::string text = velto::jsonrpc::DumpJSON(*v);
          auto again = velto::jsonrpc::ParseJSON(text);
          Check(again.has_value() && velto::jsonrpc::DumpJSON(*again) == text, "a value read writes back as itself");
        }
        std::string written;
        {
          velto::jsonrpc::Conn c(
              std::make_unique<memoryStream>(in, written), std::make_unique<lineFramer>(),
              [](const std::string&, const nlohmann::json& params) { (void)velto::jsonrpc::DumpJSON(params); },
              [](const velto::jsonrpc::Request& req) { req.Reply(req.Params()); });
          (void)c.Run();
        }
        std::string_view out = written;
        while (!out.empty()) {
          std::size_t nl = out.find('\n');
          Check(nl != std::string_view::npos, "every message written ends its line");
          auto reply = velto::jsonrpc::ParseJSON(out.substr(0, nl));
          Check(reply.has_value() && reply->is_object(), "every message written is a JSON object");
          out.remove_prefix(nl + 1);
        }
      },
      {"{", "}", "[", "]", ",", ":", "\"", "\\u", "\\ud800", "\\udc00", "\\ud83d\\ude00", "\xff", "\xc3", "\xed\xa0\x80",
       "\"jsonrpc\":\"2.0\"", "\"id\":", "\"method\":", "\"params\":", "\"result\":", "\"error\":", "\"data\":",
       "\"code\":-32600", "\"message\":\"m\"", "null", "true", "1e400", "-0", "18446744073709551616", "\n",
       std::string(600, '['), std::string(600, ']')},
      1 << 14,
  };
  return velto::fuzz::Main(argc, argv, h);
}
