// Every syntax scanner the registry holds, over any text: spans stay inside
// their line, in order and apart, and a line's colours depend only on the
// line and the carry it receives.
#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/syntax/syntax.h"
#include "fuzz/driver.h"
#include "jslang/scanners.h"

using namespace velto::syntax;
using velto::fuzz::Check;

namespace {

// prevEnd holds the end of the span before, so touching spans pass and overlapping ones fail:
// after [0,3), a span starting at 3 is accepted and one starting at 2 is not. Starting from 0 also
// rejects a negative Start on the first span.
void checkSpans(const std::string& lang, std::u32string_view line, const Spans& spans) {
  int prevEnd = 0;
  for (const auto& sp : spans) {
    Check(sp.Start >= prevEnd, fmt::format("{}: spans in order and apart", lang));
    Check(sp.Start < sp.End, fmt::format("{}: no empty or reversed span", lang));
    Check(sp.End <= static_cast<int>(line.size()), fmt::format("{}: spans inside the line", lang));
    // Link is taken as the highest value of Class, so a class added after it has to be named here
    // instead.
    Check(static_cast<int>(sp.Class) <= static_cast<int>(Class::Link), fmt::format("{}: a known class", lang));
    prevEnd = sp.End;
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterBuiltins();
  velto::jslang::RegisterLanguages();
  // The harness lambda holds langs by reference, so langs is declared before h and lives until
  // Main returns. Both registrations must come first, or their languages go untested.
  std::vector<std::string> langs = Registered();
  fmt::print(stderr, "fuzz scanners: {} languages: {}\n", langs.size(), fmt::join(langs, " "));
  velto::fuzz::Harness h{
      "scanner",
      [&langs](std::string_view in) {
        std::vector<std::u32string> lines;
        std::size_t pos = 0;
        // Splitting keeps the piece after the last newline, so "a\nb\n" gives "a", "b" and "", and
        // empty input still gives one empty line.
        for (;;) {
          std::size_t nl = in.find('\n', pos);
          std::u32string l;
          DecodeLine(in.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos), l);
          lines.push_back(std::move(l));
          if (nl == std::string_view::npos) break;
          pos = nl + 1;
        }
        for (const auto& lang : langs) {
          const Definition* def = Find(lang);
          if (!def || !def->Scan) continue;
          std::vector<Carry> carries;
          std::vector<Spans> all;
          Carry c = 0;
          for (const auto& l : lines) {
            // carries[i] is the carry going into line i; once the loop ends, c is the carry
            // leaving the last line.
            carries.push_back(c);
            Spans sp;
            c = def->Scan(l, c, sp);
            checkSpans(lang, l, sp);
            all.push_back(std::move(sp));
          }
          // Rescanning any line from the carry it received gives the same
          // colours and the same carry onward: the cache relies on it.
          for (std::size_t i = 0; i < lines.size(); ++i) {
            Spans again;
            Carry out = def->Scan(lines[i], carries[i], again);
            Check(again == all[i], fmt::format("{}: line {} colours alike from its carry", lang, i));
            // The last line has no following entry in carries, so its outgoing carry is compared
            // with c.
            Check(out == (i + 1 < lines.size() ? carries[i + 1] : c), fmt::format("{}: the same carry onward", lang));
          }
        }
      },
      {"\n", "/*", "*/", "//", "`", "${", "}", "'", "\"", "\\", "<!--", "-->", "<", ">", "</", "<script>",
       "</script>", "<style>", "#", "```", "---", "- ", ": ", "|", ">-", "[", "]", "[[", "]]", "=", "\"\"\"", "'''",
       "$(", "$((", "))", "<<EOF", "EOF", "<<-", "FROM ", "RUN ", "\\\n", "/re/g", "=>", "0x", "1e9", "\xe2\x82\xac",
       "\xff", "\r", "\t", "#!", "{{", "*", "**", "_", "[x](y)", "&amp;", "<![CDATA[", "]]>", "<?", "?>"},
      4096,
  };
  return velto::fuzz::Main(argc, argv, h);
}
