/*
 * Checks the connection-free protocol pieces by calling them with small literal inputs and
 * comparing the whole result. JSON cases are parsed from raw strings, and files are played by a
 * reader function, so the tests open no project files. The permission tests record each reply as
 * "outcome:optionId", which shows both what was sent and how often.
 */
#include "core/acp/protocol.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velto::acp {
namespace {

using json = nlohmann::json;

TEST(Protocol, Slices) {
  struct Case {
    std::string content;
    std::optional<long long> line, limit;
    std::string want;
  } cases[] = {
      {"a\nb\nc\nd", 2, 2, "b\nc\n"},
      {"a\nb\nc", 10, std::nullopt, ""},
      {"a\nb\nc", std::nullopt, 0, ""},
      {"a\r\nb", std::nullopt, std::nullopt, "a\r\nb"},
      {"a\r\nb\r\n", 1, std::nullopt, "a\nb\n"},
      {"a\nb\nc", 0, 1, "a\n"},
      {"a\nb\nc", 2, -1, "b\nc\n"},
  };
  // The content is printed on a mismatch, as the loop alone would not tell which case failed.
  for (const auto& c : cases) EXPECT_EQ(slice(c.content, c.line, c.limit), c.want) << c.content;
}

TEST(Protocol, MimeTypes) {
  // Upper case in the extension must not matter.
  EXPECT_EQ(mimeType("/p/a.JS"), "text/javascript");
  EXPECT_EQ(mimeType("/p/x.json"), "application/json");
  EXPECT_EQ(mimeType("/p/Makefile"), "text/plain");
  EXPECT_EQ(mimeType("/p/a.velto-unknown"), "text/plain");
  // The dot belongs to the directory, so the file has no extension.
  EXPECT_EQ(mimeType("/p.d/noext"), "text/plain");
}

TEST(Protocol, ContentBlocksFromMentions) {
  // One name is the beginning of the other, so "@src/a.json" also starts with "src/a.js". What
  // follows the name has to settle which one is meant.
  std::vector<Mention> offered = {{"src/a.js", "/p/src/a.js"}, {"src/a.json", "/p/src/a.json"}};
  auto read = [](const std::string& p) -> Result<std::string> {
    if (p == "/p/src/a.json") return std::string("{}");
    // The second file fails on purpose, to reach the fallback to a link although embedding is on.
    return Fail(Error("unreadable"));
  };
  json b = contentBlocks("look at @src/a.json and @src/a.jsx @nope @src/a.js", offered, true, read);
  // Two texts and two mentions make four blocks. No empty text block follows the mention at the
  // end.
  ASSERT_EQ(b.size(), 4u) << b.dump();
  EXPECT_EQ(b[0], (json{{"type", "text"}, {"text", "look at "}}));
  EXPECT_EQ(b[1], (json{{"type", "resource"},
                         {"resource", {{"uri", "file:///p/src/a.json"}, {"mimeType", "application/json"}, {"text", "{}"}}}}));
  // "@src/a.jsx" runs on past an offered name and "@nope" was not offered, so both stay in the
  // text, in one block.
  EXPECT_EQ(b[2], (json{{"type", "text"}, {"text", " and @src/a.jsx @nope "}}));
  // Unreadable: a link instead.
  EXPECT_EQ(b[3], (json{{"type", "resource_link"}, {"uri", "file:///p/src/a.js"}, {"name", "src/a.js"},
                         {"mimeType", "text/javascript"}}));
  // With embeds false even a readable file is sent as a link.
  json only = contentBlocks("@src/a.json", offered, false, read);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["type"], "resource_link");
  EXPECT_EQ(only[0]["name"], "src/a.json");
}

TEST(Protocol, PastesReplaceEveryToken) {
  // A null reader is allowed when nothing is embedded. The token stands twice to show that the
  // search goes on after the first hit.
  json b = contentBlocks("A [T1] B [T1]", {}, false, nullptr);
  replacePastes(b, {{"[T1]", "pasted\ntext"}});
  EXPECT_EQ(b[0]["text"], "A pasted\ntext B pasted\ntext");
}

TEST(Protocol, DecodingUpdates) {
  // The unknown field "extra" must be ignored, so that an agent may send more than is read here.
  auto ok = decodeUpdate(json::parse(R"({"sessionId":"s","update":{"sessionUpdate":"plan",
      "entries":[{"content":"x","status":"completed","priority":"high"}],"extra":1}})"));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->SessionUpdate, "plan");
  ASSERT_EQ(ok->Entries.size(), 1u);
  EXPECT_EQ(ok->Entries[0].Status, "completed");
  auto cmds = decodeUpdate(json::parse(R"({"sessionId":"s","update":{"sessionUpdate":"available_commands_update",
      "availableCommands":[{"name":"a","description":"d","input":{"hint":"h"}},{"name":"b"}]}})"));
  ASSERT_TRUE(cmds.has_value());
  EXPECT_TRUE(cmds->AvailableCommands[0].TakesInput());
  EXPECT_EQ(cmds->AvailableCommands[0].Hint(), "h");
  // The second command has no input object and no description; both may be missing.
  EXPECT_FALSE(cmds->AvailableCommands[1].TakesInput());
  // Each of these has one value of the wrong type: a field, a counter, the update itself, and the
  // whole params.
  for (const char* bad : {R"({"sessionId":"s","update":{"sessionUpdate":"tool_call","title":5}})",
                          R"({"sessionId":"s","update":{"sessionUpdate":"usage_update","used":"many"}})",
                          R"({"sessionId":"s","update":[1]})", R"([1])"}) {
    EXPECT_FALSE(decodeUpdate(json::parse(bad)).has_value()) << bad;
  }
  // The same bad title that fails decodeUpdate does not hide the kind.
  EXPECT_EQ(updateKind(json::parse(R"({"update":{"sessionUpdate":"tool_call","title":5}})")), "tool_call");
  EXPECT_EQ(updateKind(json::parse(R"({"update":3})")), std::nullopt);
}

TEST(Protocol, PermissionIsAnsweredOnce) {
  std::vector<std::string> sent;
  // All three kinds are present, with an allow first, so RejectOption has to go by kind and not by
  // position.
  Permission p("t", "", {{"a", "Allow", "allow_once"}, {"r", "Reject", "reject_once"}, {"n", "Never", "reject_always"}},
               [&](const std::string& o, const std::string& id) { sent.push_back(o + ":" + id); });
  EXPECT_EQ(p.RejectOption(), "r");
  p.Answer("a");
  p.Cancel();
  p.Answer("r");
  // The later Cancel and second Answer must leave no trace, so the list holds exactly one reply.
  EXPECT_EQ(sent, std::vector<std::string>{"selected:a"});
  // An option of no reject kind is never the reject option.
  Permission q("t", "", {{"a", "Allow", "allow_once"}, {"z", "Later", ""}}, nullptr);
  EXPECT_EQ(q.RejectOption(), "");
  Permission none("t", "", {}, nullptr);
  EXPECT_EQ(none.RejectOption(), "");
}

// A question closed without a choice is answered with a reject option when
// it has one (reject_once before reject_always), else "cancelled": never
// with an allow, whatever the order and mix of the options.
TEST(Protocol, DismissingAQuestionNeverAllows) {
  // Five options, one of them of an unknown kind, are mixed below in different orders.
  const PermissionOption ao{"ao", "Allow", "allow_once"}, aa{"aa", "Always", "allow_always"},
      ro{"ro", "Reject", "reject_once"}, ra{"ra", "Never", "reject_always"}, odd{"odd", "Maybe", "maybe"};
  struct Case {
    std::vector<PermissionOption> options;
    std::string want;
  } cases[] = {
      {{}, "cancelled:"},
      {{ao}, "cancelled:"},
      {{aa}, "cancelled:"},
      {{ao, aa}, "cancelled:"},
      {{odd}, "cancelled:"},
      {{ao, odd}, "cancelled:"},
      {{ro}, "selected:ro"},
      {{ra}, "selected:ra"},
      {{ra, aa}, "selected:ra"},
      {{aa, ra}, "selected:ra"},
      {{ao, ro}, "selected:ro"},
      {{ro, ao}, "selected:ro"},
      {{ra, ro}, "selected:ro"},
      {{ao, aa, ra}, "selected:ra"},
      {{ao, aa, ro, ra}, "selected:ro"},
      {{ra, aa, ao, ro, odd}, "selected:ro"},
  };
  for (const auto& c : cases) {
    // The reply is appended, so a second one would make the string longer and fail the comparison.
    std::string sent;
    Permission p("t", "", c.options, [&](const std::string& o, const std::string& id) { sent += o + ":" + id; });
    p.Dismiss();
    std::string ids;
    for (const auto& o : c.options) ids += o.OptionId + " ";
    EXPECT_EQ(sent, c.want) << ids;
  }
  // Ten thousand options, the allows last: still the reject.
  std::vector<PermissionOption> many;
  // Only option 17 is a reject, and allows stand on both sides of it.
  for (int i = 0; i < 10000; ++i) many.push_back({std::to_string(i), "o", i == 17 ? "reject_once" : "allow_always"});
  std::string sent;
  Permission p("t", "", many, [&](const std::string& o, const std::string& id) { sent = o + ":" + id; });
  p.Dismiss();
  EXPECT_EQ(sent, "selected:17");
}

}  // namespace
}  // namespace velto::acp
