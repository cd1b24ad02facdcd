#include "core/jsonrpc/parse.h"

#include <nlohmann/json.hpp>

#include "core/base/utf8.h"

namespace velto::jsonrpc {

using nlohmann::json;

namespace {

// depthLimited builds the value as nlohmann's own parser does and stops the
// parse at the first array or object one level too deep.
class depthLimited : public nlohmann::detail::json_sax_dom_parser<json> {
  using base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  explicit depthLimited(json& root) : base(root, false) {}

  bool start_object(std::size_t n) { return enter() && base::start_object(n); }
  bool start_array(std::size_t n) { return enter() && base::start_array(n); }
  bool end_object() {
    --depth_;
    return base::end_object();
  }
  bool end_array() {
    --depth_;
    return base::end_array();
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    if (++depth_ <= MaxDepth) return true;
    tooDeep_ = true;
    return false;
  }
  int depth_ = 0;
  bool tooDeep_ = false;
};

int hexValue(std::string_view s) {
  int v = 0;
  for (char c : s) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

// escapedUnit is the UTF-16 unit of the six-character escape at the start of s,
// or -1 when s does not start with one.
int escapedUnit(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  return hexValue(s.substr(2, 4));
}

bool highSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool lowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

Result<json> parse(std::string_view text) {
  json out;
  depthLimited sax(out);
  bool ok = json::sax_parse(text, &sax);
  if (sax.tooDeep()) return Fail(Errorf("nested deeper than {} levels", MaxDepth));
  if (!ok || sax.is_errored()) return Fail(NewError("not JSON"));
  return out;
}

}  // namespace

std::string RepairText(std::string_view raw) {
  // Bytes first; what is left to mend is escapes, all ASCII.
  std::string bytes = utf8::Repair(raw);
  std::string_view text = bytes;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t slash = text.find('\\', i);
    if (slash == std::string_view::npos) slash = text.size();
    out.append(text.substr(i, slash - i));
    i = slash;
    if (i == text.size()) break;
    int u = escapedUnit(text.substr(i));
    if (u < 0) {
      // Any other escape, "\\" included, is copied whole so that its
      // second character is not taken for the start of one.
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (highSurrogate(u) && lowSurrogate(escapedUnit(text.substr(i + 6)))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else if (highSurrogate(u) || lowSurrogate(u)) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

Result<json> ParseJSON(std::string_view text) {
  auto r = parse(text);
  if (r || r.error().Text() != "not JSON") return r;
  // A peer's text may carry bytes that are not UTF-8 or half a surrogate
  // pair (Node writes those): each becomes U+FFFD rather than costing the
  // whole message. Only a message that failed pays for the copy.
  std::string repaired = RepairText(text);
  if (repaired == text) return r;
  return parse(repaired);
}

}  // namespace velto::jsonrpc
