#include "core/jsonrpc/parse.h"

#include <nlohmann/json.hpp>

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

}  // namespace

Result<json> ParseJSON(std::string_view text) {
  json out;
  depthLimited sax(out);
  bool ok = json::sax_parse(text, &sax);
  if (sax.tooDeep()) return Fail(Errorf("nested deeper than {} levels", MaxDepth));
  if (!ok || sax.is_errored()) return Fail(NewError("not JSON"));
  return out;
}

}  // namespace velto::jsonrpc
