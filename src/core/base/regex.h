// Pattern is a search pattern compiled once for the searches in a buffer,
// replacing and the search across the project: plain text or a regular
// expression in JavaScript's syntax (as far as PCRE2 reads it), with case
// folding and whole words. Matching runs on PCRE2 with its JIT, bounded by
// its match, depth and heap limits, so a pattern that would backtrack for
// ever stops with ErrRunaway instead of holding the caller up.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace velto {

struct SearchOptions {
  bool MatchCase = false;
  bool WholeWords = false;  // the match neither begins nor ends inside a word
  bool Regex = false;       // the text is a regular expression, else plain text
  bool operator==(const SearchOptions&) const = default;
};

inline const Error ErrRunaway =
    NewError("The regular expression needs too many steps to match and was stopped; simplify it");

// Span is a byte range of the subject; a group that took no part is unset.
struct Span {
  std::size_t Start = 0, End = 0;
  bool Set = false;
  bool Empty() const { return Start == End; }
};

class Pattern {
 public:
  // Compile fails with PCRE2's message and where in the pattern
  // ("missing closing parenthesis at character 4") for a bad expression, or
  // with "empty pattern".
  static Result<Pattern> Compile(std::string_view text, SearchOptions opts);
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  // Source is the whole pattern in PCRE2's own syntax, the options written
  // into it: what another PCRE2 reader (ripgrep's -P) is to be given.
  const std::string& Source() const;
  const SearchOptions& Options() const;

  // Find looks for the first match in subject (one line, UTF-8) that starts
  // at byte start or after; the text before start is seen by look-behinds
  // and word boundaries. After a match, Group gives its parts. A Pattern
  // holds the last match: one thread at a time.
  Result<bool> Find(std::string_view subject, std::size_t start) const;
  // Group is part n of the last match (0: the whole match).
  Span Group(int n) const;
  // Expand appends the replacement for the last match in subject to out:
  // for a regular expression $1 … $99, $<name>, $& (the match), $` and $'
  // (the text before and after it) and $$ (a dollar), as in JavaScript; for
  // plain text the replacement as it is.
  void Expand(std::string_view replacement, std::string_view subject, std::string& out) const;

 private:
  struct impl;
  explicit Pattern(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

// ToPCRE2 writes a JavaScript regular expression in PCRE2's syntax:
// \uXXXX and \u{X…} become \x{…}, [^] any character and [] none.
std::string ToPCRE2(std::string_view js);

}  // namespace velto
