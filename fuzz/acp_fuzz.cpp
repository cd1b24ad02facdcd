// What an agent sends, one message a line, as the session takes it: each
// line read as JSON (deep nesting refused), each session/update decoded
// and applied to a transcript, which is then rendered at two widths. The
// transcript's entries stay within their limit and every rendered row is
// valid UTF-8 (control characters are the painter's to replace).
#include <nlohmann/json.hpp>

#include "core/acp/protocol.h"
#include "core/acp/transcript.h"
#include "core/base/utf8.h"
#include "core/jsonrpc/parse.h"
#include "fuzz/driver.h"

using velto::fuzz::Check;

int main(int argc, char** argv) {
  velto::fuzz::Harness h{
      "acp",
      [](std::string_view in) {
        velto::acp::Transcript t;
        t.SetAgentName("fuzz");
        t.AddUser("You", "go");
        while (!in.empty()) {
          std::size_t nl = in.find('\n');
          std::string_view line = in.substr(0, nl);
          in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
          auto msg = velto::jsonrpc::ParseJSON(line);
          if (!msg || !msg->is_object()) continue;
          auto params = msg->find("params");
          if (params == msg->end()) continue;
          (void)velto::acp::updateKind(*params);
          if (auto u = velto::acp::decodeUpdate(*params)) (void)t.Apply(*u);
        }
        for (const auto& e : t.Entries()) {
          Check(e.Text.size() <= velto::acp::kEntryLimit + velto::acp::kTruncated.size(), "an entry within its limit");
        }
        velto::acp::Rendered r;
        for (int width : {12, 80}) {
          std::uint64_t known = 0;
          r.Update(t.ChangedSince(known), t.Len(), t.AgentName(), width);
          for (int i = 0; i < r.Rows(); ++i) {
            auto row = r.Row(i);
            Check(velto::utf8::ValidString(row.Text), "a rendered row is UTF-8");
          }
        }
      },
      {"{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"sessionId\":\"s\",\"update\":{",
       "\"sessionUpdate\":\"agent_message_chunk\"", "\"sessionUpdate\":\"agent_thought_chunk\"",
       "\"sessionUpdate\":\"tool_call\"", "\"sessionUpdate\":\"tool_call_update\"", "\"sessionUpdate\":\"plan\"",
       "\"sessionUpdate\":\"usage_update\"", "\"sessionUpdate\":\"available_commands_update\"",
       "\"content\":{\"type\":\"text\",\"text\":\"", "\"toolCallId\":\"t1\"", "\"rawInput\":", "\"status\":\"completed\"",
       "\"entries\":[{\"content\":\"c\",\"priority\":\"high\",\"status\":\"pending\"}]", "\"title\":\"", "}}}", "\n",
       "\\u001b", "\\ud800", "\xff", "\t", "```js\n", "[", "]", "{", "}", std::string(600, '[')},
      1 << 14,
  };
  return velto::fuzz::Main(argc, argv, h);
}
