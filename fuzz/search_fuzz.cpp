// ripgrep's --json output as a stranger's ripgrep (or a program in its
// place) may write it, fed to the search's reader in pieces cut anywhere:
// deep nesting, bad UTF-8, base64 text, offsets past the line and lines
// past the bounds are read or left, and every result kept stays inside its
// bounds and valid to draw.
#include "core/base/utf8.h"
#include "core/projectsearch/search.h"
#include "fuzz/driver.h"

using velto::fuzz::Check;
namespace ps = velto::projectsearch;

int main(int argc, char** argv) {
  velto::fuzz::Harness h{
      "search",
      [](std::string_view in) {
        ps::Reader r("/nonexistent-velto-fuzz");
        // The first byte says where the pieces are cut, as reads cut them.
        std::size_t step = in.empty() ? 1 : 1 + static_cast<unsigned char>(in[0]) % 61;
        for (std::size_t at = 0; at < in.size(); at += step) r.Feed(in.substr(at, step));
        r.End();
        r.Finish("");
        std::vector<ps::Hit> hits;
        ps::Progress p = r.Take(hits);
        Check(p.Finished, "finished");
        Check(hits.size() <= ps::MaxKept && p.Kept == hits.size(), "kept within the bound, as counted");
        Check(p.Matches >= p.Kept, "every result kept is counted");
        for (const auto& h : hits) {
          Check(h.Text.size() <= ps::MaxLineText, "a line kept within its bound");
          Check(velto::utf8::ValidString(h.Text), "a line kept is UTF-8");
          Check(h.MatchStart <= h.MatchEnd && h.MatchEnd <= h.Text.size(), "the match lies in its line");
          Check(h.Column >= 1, "columns count from 1");
        }
        Check(r.Files().size() <= ps::MaxFiles, "files within the bound");
      },
      {R"({"type":"begin","data":{"path":{"text":"a.js"}}})", R"({"type":"match","data":{)", R"("path":{"text":"a.js"},)",
       R"("path":{"bytes":"/w=="},)", R"("lines":{"text":"foo(foo);\n"},)", R"("lines":{"bytes":"YXj/Yg=="},)",
       R"("line_number":2,)", R"("submatches":[{"match":{"text":"foo"},"start":0,"end":3},)",
       R"({"match":{"text":"x"},"start":99,"end":1}]}})", R"({"type":"end","data":{}})",
       R"({"type":"summary","data":{"stats":{"matches":7}}})", "\n", "[[[[[[[[", "]]]]", "\\u00e9", "\\ud800",
       "\xff", "\"start\":-1", "\"end\":18446744073709551615", "{", "}", ","},
      8192,
  };
  return velto::fuzz::Main(argc, argv, h);
}
