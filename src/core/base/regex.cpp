#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/base/regex.h"

#include <algorithm>

namespace velto {

namespace {

// The bounds of one match attempt. A line of a few thousand characters
// against a pattern that backtracks exponentially reaches the match limit
// in some tens of milliseconds; honest patterns stay far below it.
constexpr uint32_t kMatchLimit = 5'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKiB = 64 << 10;

// kEdge stands at both ends of a whole-words pattern: an end of the match
// that is a word character (a letter, a digit or an underscore, as the
// editor's word moves have it) must not have another beside it; an end that
// is not one (as "-" in "-x") may stand anywhere.
constexpr std::string_view kEdge = "(?:(?<![\\p{L}\\p{N}_])|(?![\\p{L}\\p{N}_]))";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// escapeLiteral writes plain text as a pattern that matches it: a backslash
// before any ASCII character that is not a letter or digit is that character.
std::string escapeLiteral(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    bool plain = u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!plain) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string ToPCRE2(std::string_view js) {
  std::string out;
  out.reserve(js.size() + 8);
  bool inClass = false;
  for (std::size_t i = 0; i < js.size(); ++i) {
    char c = js[i];
    if (c == '\\' && i + 1 < js.size()) {
      char n = js[i + 1];
      if (n == 'u') {
        // \u{X…} and \uXXXX are code points in JavaScript; PCRE2 spells them \x{…}.
        if (i + 2 < js.size() && js[i + 2] == '{') {
          std::size_t close = js.find('}', i + 3);
          if (close != std::string_view::npos && close > i + 3) {
            out += "\\x{";
            out += js.substr(i + 3, close - i - 3);
            out += '}';
            i = close;
            continue;
          }
        } else if (i + 5 < js.size() && isHex(js[i + 2]) && isHex(js[i + 3]) && isHex(js[i + 4]) &&
                   isHex(js[i + 5])) {
          out += "\\x{";
          out += js.substr(i + 2, 4);
          out += '}';
          i += 5;
          continue;
        }
      }
      out.push_back(c);
      out.push_back(n);
      ++i;
      continue;
    }
    if (!inClass && c == '[') {
      if (js.substr(i, 3) == "[^]") {
        out += "[\\s\\S]";
        i += 2;
        continue;
      }
      if (js.substr(i, 2) == "[]") {
        out += "(?!)";
        i += 1;
        continue;
      }
      inClass = true;
      out.push_back(c);
      // A ] first in a class (after ^) is a character in PCRE2 but ends the
      // class in JavaScript, which has no empty class but these two.
      continue;
    }
    if (inClass && c == ']') inClass = false;
    out.push_back(c);
  }
  return out;
}

struct Pattern::impl {
  std::string source;
  SearchOptions opts;
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  ~impl() {
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
};

Pattern::Pattern(std::unique_ptr<impl> p) : p_(std::move(p)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

const std::string& Pattern::Source() const { return p_->source; }
const SearchOptions& Pattern::Options() const { return p_->opts; }

Result<Pattern> Pattern::Compile(std::string_view text, SearchOptions opts) {
  if (text.empty()) return Fail(NewError("empty pattern"));
  std::string body = opts.Regex ? ToPCRE2(text) : escapeLiteral(text);
  std::string src;
  if (!opts.MatchCase) src += "(?i)";
  std::size_t lead = src.size() + (opts.WholeWords ? kEdge.size() + 3 : 0);  // what comes before the body
  if (opts.WholeWords) {
    src += kEdge;
    src += "(?:" + body + ")";
    src += kEdge;
  } else {
    src += body;
  }
  auto p = std::make_unique<impl>();
  p->source = std::move(src);
  p->opts = opts;
  int err = 0;
  PCRE2_SIZE at = 0;
  p->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p->source.data()), p->source.size(),
                          PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MATCH_UNSET_BACKREF, &err, &at, nullptr);
  if (!p->code) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    // The offset is in the source made from the text; for plain text
    // compiling cannot fail.
    std::size_t where = std::min(at > lead ? at - lead : 0, text.size());
    return Fail(Errorf("{} at character {}", reinterpret_cast<const char*>(msg), where + 1));
  }
  // Without the JIT (a platform it does not support) PCRE2 interprets.
  (void)pcre2_jit_compile(p->code, PCRE2_JIT_COMPLETE);
  p->data = pcre2_match_data_create_from_pattern(p->code, nullptr);
  p->context = pcre2_match_context_create(nullptr);
  if (!p->data || !p->context) return Fail(NewError("out of memory"));
  pcre2_set_match_limit(p->context, kMatchLimit);
  pcre2_set_depth_limit(p->context, kDepthLimit);
  pcre2_set_heap_limit(p->context, kHeapLimitKiB);
  return Pattern(std::move(p));
}

Result<bool> Pattern::Find(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return false;
  int rc = pcre2_match(p_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, p_->data,
                       p_->context);
  if (rc >= 0) return true;
  switch (rc) {
    case PCRE2_ERROR_NOMATCH:
      return false;
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      return Fail(ErrRunaway);
    default: {
      PCRE2_UCHAR msg[256];
      pcre2_get_error_message(rc, msg, sizeof msg);
      return Fail(Errorf("regular expression: {}", reinterpret_cast<const char*>(msg)));
    }
  }
}

Span Pattern::Group(int n) const {
  if (n < 0 || static_cast<uint32_t>(n) >= pcre2_get_ovector_count(p_->data)) return {};
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(p_->data);
  PCRE2_SIZE s = ov[2 * n], e = ov[2 * n + 1];
  if (s == PCRE2_UNSET) return {};
  // \K can put a match's start after its end; a span never runs backwards.
  return {s, std::max(s, e), true};
}

void Pattern::Expand(std::string_view rep, std::string_view subject, std::string& out) const {
  if (!p_->opts.Regex) {
    out += rep;
    return;
  }
  auto group = [&](int n) {
    Span g = Group(n);
    if (g.Set) out += subject.substr(g.Start, g.End - g.Start);
  };
  uint32_t groups = 0;
  pcre2_pattern_info(p_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  for (std::size_t i = 0; i < rep.size(); ++i) {
    char c = rep[i];
    if (c != '$' || i + 1 == rep.size()) {
      out.push_back(c);
      continue;
    }
    char n = rep[i + 1];
    if (n == '$') {
      out.push_back('$');
      ++i;
    } else if (n == '&') {
      group(0);
      ++i;
    } else if (n == '`') {
      out += subject.substr(0, Group(0).Start);
      ++i;
    } else if (n == '\'') {
      out += subject.substr(Group(0).End);
      ++i;
    } else if (n >= '0' && n <= '9') {
      // As in JavaScript: two digits when that names a group, else one;
      // a number that names no group stays as written.
      int one = n - '0';
      int two = i + 2 < rep.size() && rep[i + 2] >= '0' && rep[i + 2] <= '9' ? one * 10 + (rep[i + 2] - '0') : -1;
      if (two >= 1 && static_cast<uint32_t>(two) <= groups) {
        group(two);
        i += 2;
      } else if (one >= 1 && static_cast<uint32_t>(one) <= groups) {
        group(one);
        ++i;
      } else {
        out.push_back(c);
      }
    } else if (n == '<') {
      std::size_t close = rep.find('>', i + 2);
      if (close == std::string_view::npos) {
        out.push_back(c);
        continue;
      }
      std::string name(rep.substr(i + 2, close - i - 2));
      int num = pcre2_substring_number_from_name(p_->code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
      if (num > 0) group(num);
      i = close;
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace velto
