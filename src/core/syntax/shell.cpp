// Colouring for shell scripts and Dockerfiles.
#include "core/syntax/scanners.h"
#include "core/syntax/words.h"

namespace velto::syntax {

namespace {

const WordTable& shellWords() {
  // Built on the first call and shared by later ones; the lambda lets the table be filled and
  // still be const.
  static const WordTable t = [] {
    WordTable w;
    w.Add({"if", "then", "elif", "else", "fi", "for", "while", "until", "do", "done", "case", "esac", "in", "function",
           "select", "time", "return", "break", "continue", "exit"},
          Class::Keyword);
    w.Add({"true", "false"}, Class::Constant);
    w.Add({"echo", "printf", "read", "cd", "export", "local", "declare", "readonly", "unset", "shift", "set", "test",
           "source", "eval", "exec", "trap", "wait", "command"},
          Class::Builtin);
    return w;
  }();
  return t;
}

// Leaves out "-", so "$HOME-x" ends after HOME; ScanBash adds "-" itself for command words.
bool nameRune(char32_t c) { return IsLetter(c) || IsDigit(c) || c == U'_'; }

// expansion colours "$..." from the position as builtin.
void expansion(LineScanner& s) {
  int start = s.Pos();
  char32_t n = s.Peek(1);
  int p;
  // Counts only the bracket that opened the expansion. p starts on that bracket, so depth rises to
  // 1 before a closer can be met. In "$(ls -l (x))" it goes 1, 2, 1, 0 and the last ")" ends the
  // span. Without a match the rest of the line is taken.
  if (n == U'(' || n == U'{') {
    char32_t open = n, close = n == U'(' ? U')' : U'}';
    int depth = 0;
    p = start + 1;
    while (p < s.Len()) {
      char32_t c = s.At(p);
      if (c == open) ++depth;
      if (c == close && --depth == 0) {
        ++p;
        break;
      }
      ++p;
    }
  } else if (nameRune(n)) {
    p = start + 1;
    while (p < s.Len() && nameRune(s.At(p))) ++p;
  } else {
    // Two characters for forms such as "$?", cut to one when "$" ends the line.
    p = std::min(start + 2, s.Len());
  }
  s.Emit(start, p, Class::Builtin);
  s.SetPos(p);
}

}  // namespace

Carry ScanBash(std::u32string_view line, Carry, Spans& out) {
  LineScanner s(line, out);
  // Set by the first word, keywords and assigned names included, and kept to the line end. Only a
  // word met before it is set can be coloured as a function.
  bool seenWord = false;
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    if (c == U' ' || c == U'\t') {
      s.SkipSpaces();
    } else if (c == U'"') {
      int start = s.Pos();
      s.Advance(1);
      // from marks where the string part not yet written starts. Each "$" writes the part before
      // it, expansion writes its own span, and from moves behind that, so the spans do not
      // overlap.
      int from = start;
      bool closed = false;
      while (!s.AtEnd()) {
        char32_t d = s.Peek();
        // Skips the escaped character too, so that \" does not close the string and \$ does not
        // start an expansion.
        if (d == U'\\') {
          s.Advance(2);
        } else if (d == U'$') {
          s.Emit(from, s.Pos(), Class::String);
          expansion(s);
          from = s.Pos();
        } else if (d == U'"') {
          s.Advance(1);
          closed = true;
          break;
        } else {
          s.Advance(1);
        }
      }
      (void)closed;
      // Writes the last part, with the closing quote or up to the line end if there is none.
      s.Emit(from, s.Pos(), Class::String);
    } else if (c == U'#') {
      s.TakeRest(Class::Comment);
    } else if (c == U'$') {
      expansion(s);
    } else if (c == U'\'') {
      // A backslash does not escape inside shell single quotes, so the next quote always ends the
      // string.
      int at = s.Find(U"'", s.Pos() + 1);
      s.Take(at < 0 ? s.Len() - s.Pos() : at + 1 - s.Pos(), Class::String);
    } else if (IsDigit(c)) {
      s.TakeWhile(IsDigit, Class::Number);
    } else if (IsLetter(c) || c == U'_' ||
               (c == U'-' && (IsLetter(s.Peek(1)) || IsDigit(s.Peek(1)) || s.Peek(1) == U'_' || s.Peek(1) == U'-'))) {
      // Reached for a "-" only when a word character or a second "-" follows, so "-rf" and
      // "--force" are single words.
      int start = s.Pos();
      int p = start + 1;
      while (p < s.Len() && (nameRune(s.At(p)) || s.At(p) == U'-')) ++p;
      std::u32string_view w = line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(p - start));
      Class cls;
      // The table comes first, so its words keep their colour anywhere on the line. A negative
      // answer means the word is not in it; otherwise the number is the Class given to Add.
      if (int k = shellWords().Lookup(w); k >= 0) {
        cls = static_cast<Class>(k);
      } else if (s.At(p) == U'=' || seenWord) {
        cls = Class::Identifier;
      } else {
        cls = Class::Function;
      }
      s.Emit(start, p, cls);
      s.SetPos(p);
      seenWord = true;
    } else if (IsPunctuationRune(c)) {
      s.Take(1, Class::Punctuation);
    } else if (IsOperatorRune(c)) {
      s.TakeWhile(IsOperatorRune, Class::Operator);
    } else {
      s.Advance(1);
    }
  }
  return 0;
}

Carry ScanDockerfile(std::u32string_view line, Carry, Spans& out) {
  static const char* const instructions[] = {"ADD",  "ARG",    "CMD",     "COPY",   "ENTRYPOINT", "ENV",
                                             "EXPOSE", "FROM", "HEALTHCHECK", "LABEL", "MAINTAINER", "ONBUILD",
                                             "RUN",  "SHELL",  "STOPSIGNAL", "USER", "VOLUME",     "WORKDIR"};
  // Lets "run" match "RUN" and "as" match "AS".
  auto upper = [](std::u32string_view w) {
    std::string u;
    for (char32_t c : w) u.push_back(static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c));
    return u;
  };
  LineScanner s(line, out);
  s.SkipSpaces();
  if (s.Peek() == U'#') {
    s.TakeRest(Class::Comment);
    return 0;
  }
  // Only the first word can be an instruction. If it matches none, nothing is taken and the loop
  // below colours it like any other word.
  int p = s.Pos();
  while (p < s.Len() && IsASCIILetter(s.At(p))) ++p;
  std::string word = upper(line.substr(static_cast<std::size_t>(s.Pos()), static_cast<std::size_t>(p - s.Pos())));
  for (const char* ins : instructions) {
    if (word == ins) {
      s.Take(p - s.Pos(), Class::Keyword);
      break;
    }
  }
  while (!s.AtEnd()) {
    char32_t c = s.Peek();
    if (c == U' ' || c == U'\t') {
      s.SkipSpaces();
    } else if (c == U'"' || c == U'\'') {
      TakeQuoted(s, c, Class::String);
    } else if (c == U'#') {
      s.TakeRest(Class::Comment);
    } else if (c == U'$') {
      if (s.Peek(1) == U'{') {
        // Ends at the first "}", without the depth count that expansion keeps.
        int at = s.Find(U"}", s.Pos());
        s.Take(at < 0 ? s.Len() - s.Pos() : at + 1 - s.Pos(), Class::Builtin);
      } else {
        int start = s.Pos();
        s.Advance(1);
        while (!s.AtEnd() && nameRune(s.Peek())) s.Advance(1);
        s.Emit(start, s.Pos(), Class::Builtin);
      }
    } else if (s.HasPrefix(U"--")) {
      s.TakeWhile([](char32_t d) { return d != U'=' && d != U' '; }, Class::Attribute);
    } else if (c == U'\\' && s.Pos() == s.Len() - 1) {
      s.Take(1, Class::Operator);
    } else if (c == U'.' || c == U'/' || IsLetter(c) || c == U'_') {
      int start = s.Pos();
      int q = start;
      // Takes "-./@:" and digits too, so images and paths such as "node:20" or "/a" make one span.
      while (q < s.Len() && (IsLetter(s.At(q)) || IsDigit(s.At(q)) || s.At(q) == U'_' ||
                             std::u32string_view(U"-./@:").find(s.At(q)) != std::u32string_view::npos))
        ++q;
      std::string w = upper(line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(q - start)));
      s.Emit(start, q, w == "AS" || w == "NONE" ? Class::Keyword : Class::Identifier);
      s.SetPos(q);
    } else if (IsDigit(c)) {
      s.TakeWhile([](char32_t d) { return IsDigit(d) || d == U'.'; }, Class::Number);
    } else if (IsPunctuationRune(c) || c == U'=' || c == U':') {
      s.Take(1, Class::Punctuation);
    } else {
      s.Advance(1);
    }
  }
  return 0;
}

void RegisterBuiltins() {
  const Comments hash{.Line = "#"}, markup{.Open = "<!--", .Close = "-->"};
  Register({"bash", {".sh", ".bash", ".zsh"}, {}, {"sh", "bash", "zsh", "dash", "ksh"}, ScanBash, nullptr, hash,
            true});
  Register({"css", {".css"}, {}, {}, ScanCSS, nullptr, {.Open = "/*", .Close = "*/"}, true});
  Register({"dockerfile", {".dockerfile", ".containerfile"}, {"Dockerfile", "Containerfile"}, {}, ScanDockerfile,
            nullptr, hash});
  Register({"html", {".html", ".htm"}, {}, {}, ScanHTML, nullptr, markup});
  Register({"markdown", {".md", ".markdown"}, {}, {}, ScanMarkdown, nullptr, markup});
  Register({"toml", {".toml"}, {}, {}, ScanTOML, nullptr, hash});
  Register({"xml", {".xml", ".xsd", ".xsl", ".xslt", ".svg", ".plist", ".csproj", ".pom"}, {}, {}, ScanXML, nullptr,
            markup});
  Register({"yaml", {".yaml", ".yml"}, {}, {}, ScanYAML, nullptr, hash});
}

}  // namespace velto::syntax
