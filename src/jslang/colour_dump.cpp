// velto-colour-dump [-l LANGUAGE] FILE...: prints, for every file, a line
// "= PATH" and then one line per text line with one letter per character:
// m comment, s string, r regular expression, c anything else. The colour
// check compares these letters with a JavaScript parser's tokens.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/syntax/syntax.h"
#include "jslang/scanners.h"

namespace {

char letter(velto::syntax::Class c) {
  using velto::syntax::Class;
  switch (c) {
    case Class::Comment: return 'm';
    case Class::String: return 's';
    case Class::Char: return 'r';
    default: return 'c';
  }
}

}  // namespace

int main(int argc, char** argv) {
  velto::jslang::RegisterLanguages();
  std::string lang = "javascript";
  int i = 1;
  if (argc > 2 && std::string(argv[1]) == "-l") {
    lang = argv[2];
    i = 3;
  }
  if (!velto::syntax::Find(lang)) {
    std::fprintf(stderr, "velto-colour-dump: unknown language %s\n", lang.c_str());
    return 2;
  }
  std::string out;
  for (; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "velto-colour-dump: cannot read %s\n", argv[i]);
      return 1;
    }
    std::stringstream buf;
    buf << f.rdbuf();
    std::string text = buf.str();
    auto lines = velto::syntax::Highlight(lang, text);
    out = "= ";
    out += argv[i];
    out += '\n';
    std::u32string chars;
    std::size_t pos = 0;
    for (const auto& spans : lines) {
      std::size_t nl = text.find('\n', pos);
      velto::syntax::DecodeLine(std::string_view(text).substr(pos, nl == std::string::npos ? nl : nl - pos), chars);
      pos = nl + 1;
      std::string row(chars.size(), 'c');
      // Spans come in order, do not overlap and stay inside the line.
      int last = 0;
      for (const auto& sp : spans) {
        if (sp.Start < last || sp.End <= sp.Start || sp.End > static_cast<int>(chars.size())) {
          std::fprintf(stderr, "velto-colour-dump: %s: bad span %d-%d after %d\n", argv[i], sp.Start, sp.End, last);
          return 3;
        }
        last = sp.End;
      }
      // The first span over a character wins, as in the editor.
      for (auto sp = spans.rbegin(); sp != spans.rend(); ++sp)
        for (int p = sp->Start; p < sp->End && p < static_cast<int>(row.size()); ++p)
          row[static_cast<std::size_t>(p)] = letter(sp->Class);
      out += row;
      out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}
