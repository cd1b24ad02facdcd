// The language server's Content-Length framing over whatever a server
// writes: messages come out whole and bounded, or the stream is refused.
#include <algorithm>

#include "core/jsonrpc/stream.h"
#include "core/lsp/framing.h"
#include "fuzz/driver.h"

using velto::fuzz::Check;

namespace {

// stringStream reads from a fixed text in small pieces and keeps what is written.
class stringStream : public velto::jsonrpc::Stream {
 public:
  stringStream(std::string_view in, std::size_t piece) : in_(in), piece_(piece) {}
  velto::Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, piece_, in_.size()});
    std::copy_n(in_.data(), k, buf);
    in_.remove_prefix(k);
    return k;
  }
  velto::Status Write(std::string_view data) override {
    written += data;
    return {};
  }
  velto::Status Close() override { return {}; }
  std::string written;

 private:
  std::string_view in_;
  std::size_t piece_;
};

}  // namespace

int main(int argc, char** argv) {
  velto::fuzz::Harness h{
      "lsp_framing",
      [](std::string_view in) {
        if (in.empty()) return;
        std::size_t piece = 1 + static_cast<unsigned char>(in[0]) % 13;
        in.remove_prefix(1);
        stringStream s(in, piece);
        velto::jsonrpc::Reader r(s);
        velto::lsp::Framing f;
        std::size_t got = 0;
        for (int i = 0; i < 1000; ++i) {
          auto m = f.ReadMessage(r);
          if (!m) break;
          Check(m->size() <= velto::lsp::MaxMessage, "a message is within the bound");
          got += m->size();
        }
        Check(got <= in.size(), "no message holds bytes that were never sent");
        // What the framing writes, it reads back whole.
        stringStream out("", 1);
        std::string body(in.substr(0, std::min<std::size_t>(in.size(), 300)));
        Check(f.WriteMessage(out, body).has_value(), "writing a message");
        stringStream back(out.written, piece);
        velto::jsonrpc::Reader rb(back);
        auto m = f.ReadMessage(rb);
        Check(m.has_value() && *m == body, "a written message reads back the same");
      },
      {"Content-Length: ", "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n", "\r\n", "\r\n\r\n", "\n",
       ":", " ", "0", "67108864", "67108865", "-1", "18446744073709551616", "{\"jsonrpc\":\"2.0\"}", "content-length: "},
      4096,
  };
  return velto::fuzz::Main(argc, argv, h);
}
