/*
 * Feeds hand-built session updates to a Transcript and checks the entries that result, then the
 * rows that Lines and Rendered make of them. The helpers build updates in the raw JSON form that
 * Apply takes, and reduce entries and rows to plain lists that are easy to compare. Most tests
 * start from an empty transcript, so entry and row numbers follow from the order of the calls. The
 * rendering test also follows one revision counter through several changes, to show that kept rows
 * equal a full rendering.
 */
#include "core/acp/transcript.h"

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jslang/scanners.h"

namespace velto::acp {
namespace {

using json = nlohmann::json;

// Content is serialised here because an Update holds raw JSON text; dump also escapes the line
// breaks and quotes that a message may contain.
Update chunk(const std::string& kind, const std::string& text) {
  Update u;
  u.SessionUpdate = kind;
  u.Content = json{{"type", "text"}, {"text", text}}.dump();
  return u;
}

// A null content or raw leaves the field empty, which stands for absent. An empty object is
// different: it is sent as the text "{}".
Update tool(const std::string& kind, const std::string& id, const std::string& title = "",
            const std::string& status = "", const json& content = nullptr, const json& raw = nullptr) {
  Update u;
  u.SessionUpdate = kind;
  u.ToolCallID = id;
  u.Title = title;
  u.Status = status;
  if (!content.is_null()) u.Content = content.dump();
  if (!raw.is_null()) u.RawInput = raw.dump();
  return u;
}

std::vector<EntryKind> kinds(const Transcript& t) {
  std::vector<EntryKind> out;
  for (const auto& e : t.Entries()) out.push_back(e.Kind);
  return out;
}

std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.Text);
  return out;
}

// Neighbouring chunks of one kind extend the same entry, so "Hel" and "lo" give one "Hello". A
// chunk of another kind, a tool call or a user message ends the run, and the next agent chunk
// starts a new entry.
TEST(Transcript, ChunksMergeIntoRuns) {
  Transcript t;
  t.SetAgentName("Bot");
  EXPECT_TRUE(t.Apply(chunk("agent_message_chunk", "Hel")));
  EXPECT_TRUE(t.Apply(chunk("agent_message_chunk", "lo")));
  ASSERT_EQ(t.Len(), 1u);
  EXPECT_EQ(t.Entries()[0].Text, "Hello");
  EXPECT_EQ(t.Entries()[0].Speaker, "Bot");
  EXPECT_TRUE(t.Apply(chunk("agent_thought_chunk", "hmm")));
  EXPECT_TRUE(t.Apply(chunk("agent_message_chunk", "again")));
  EXPECT_TRUE(t.Apply(tool("tool_call", "t1", "Read")));
  EXPECT_TRUE(t.Apply(chunk("agent_message_chunk", "after")));
  t.AddUser("You", "next");
  // A user chunk does not join the entry made by AddUser just before it, and its entry has no
  // speaker.
  EXPECT_TRUE(t.Apply(chunk("user_message_chunk", "theirs")));
  EXPECT_EQ(kinds(t), (std::vector<EntryKind>{EntryKind::EntryAgent, EntryKind::EntryThought, EntryKind::EntryAgent,
                                               EntryKind::EntryTool, EntryKind::EntryAgent, EntryKind::EntryUser,
                                               EntryKind::EntryUser}));
  EXPECT_EQ(t.Entries()[6].Speaker, "");
  // An empty or undecodable chunk changes nothing.
  Update bad;
  // The JSON breaks off in the middle. Apply still answers true, since its answer depends on the
  // kind of the update and not on whether the content could be read.
  bad.SessionUpdate = "agent_message_chunk";
  bad.Content = "[1,";
  EXPECT_TRUE(t.Apply(bad));
  EXPECT_TRUE(t.Apply(chunk("agent_message_chunk", "")));
  EXPECT_EQ(t.Len(), 7u);
  Update odd;
  odd.SessionUpdate = "something_new";
  EXPECT_FALSE(t.Apply(odd));
  // A usage update is a known kind but adds no entry, so the count stays at seven.
  odd.SessionUpdate = "usage_update";
  EXPECT_TRUE(t.Apply(odd));
  EXPECT_EQ(t.Len(), 7u);
}

TEST(Transcript, ToolCallsFoldTheirUpdates) {
  Transcript t;
  // An update for an unknown id makes a new entry, pending by default.
  t.Apply(tool("tool_call_update", "x"));
  ASSERT_EQ(t.Len(), 1u);
  EXPECT_EQ(t.Entries()[0].Status, "pending");
  // The command wins over the path as the detail, with its line break folded into a space. The
  // later updates carry no raw input, and the detail stays.
  t.Apply(tool("tool_call", "t1", "Run", "in_progress", nullptr,
               json{{"command", "npm\ntest"}, {"path", "/p"}}));
  // The empty title leaves "Run" in place while the status moves on. In the next update the empty
  // status leaves "completed" while the title becomes "Ran".
  t.Apply(tool("tool_call_update", "t1", "", "completed",
               json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", "ok"}}}}})));
  t.Apply(tool("tool_call_update", "t1", "Ran", "",
               json::array({{{"type", "diff"}, {"path", "/p/a.js"}, {"newText", "x"}}})));
  ASSERT_EQ(t.Len(), 2u);
  const Entry& e = t.Entries()[1];
  EXPECT_EQ(e.Speaker, "Ran");
  EXPECT_EQ(e.Status, "completed");
  EXPECT_EQ(e.Detail, "npm test");
  // Content from both updates is kept, one line each; the diff is reduced to the path it edited,
  // without its new text.
  EXPECT_EQ(e.Text, "ok\nedited /p/a.js");
  // Without an id every call is new.
  t.Apply(tool("tool_call", ""));
  t.Apply(tool("tool_call", ""));
  EXPECT_EQ(t.Len(), 4u);
}

// A flood of tool calls costs each one what it changes: finding the entry
// of an id does not walk the conversation.
TEST(Transcript, ManyToolCallsFindTheirEntriesQuickly) {
  Transcript t;
  // Walking the entries for each of these took 24 s here; found by id, well under a second.
  constexpr int n = 20000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) t.Apply(tool("tool_call", "t" + std::to_string(i), "T"));
  for (int i = 0; i < n; ++i) t.Apply(tool("tool_call_update", "t" + std::to_string(i), "", "completed"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(t.Len(), static_cast<std::size_t>(n));
  EXPECT_EQ(t.Entries()[0].Status, "completed");
  EXPECT_EQ(t.Entries()[n - 1].Status, "completed");
  // The bound is far above the time needed by id, so a slow machine passes, and below what a walk
  // per call would take.
  EXPECT_LT(took, std::chrono::seconds(8));
}

// The second plan overwrites entry 0 although a message has come after it, so the length stays two
// and the plan keeps its place.
TEST(Transcript, PlanIsReplacedInPlace) {
  Transcript t;
  Update p;
  p.SessionUpdate = "plan";
  p.Entries = {{"one", "", "completed"}};
  t.Apply(p);
  t.Apply(chunk("agent_message_chunk", "x"));
  p.Entries = {{"two", "", "in_progress"}, {"three", "", ""}};
  t.Apply(p);
  ASSERT_EQ(t.Len(), 2u);
  EXPECT_EQ(t.Entries()[0].Plan, p.Entries);
  auto rows = Lines(t.Entries(), "A", 40);
  // Row 0 is the plan's heading, so the steps start at row 1. A step with an empty status gets an
  // empty box.
  EXPECT_EQ(texts(rows)[1], "  [~] two");
  EXPECT_EQ(texts(rows)[2], "  [ ] three");
}

// The first chunk leaves room for ten bytes. Of the hundred b's ten are kept and the marker
// follows; the third chunk then adds nothing, so the size is exactly the limit plus the marker.
TEST(Transcript, LongMessagesAreCut) {
  Transcript t;
  std::string big(kEntryLimit - 10, 'a');
  t.Apply(chunk("agent_message_chunk", big));
  t.Apply(chunk("agent_message_chunk", std::string(100, 'b')));
  t.Apply(chunk("agent_message_chunk", "more"));
  const std::string& text = t.Entries()[0].Text;
  EXPECT_EQ(text.size(), kEntryLimit + kTruncated.size());
  EXPECT_EQ(text.substr(kEntryLimit - 10, 10), std::string(10, 'b'));
  EXPECT_TRUE(text.ends_with(kTruncated));
}

// An empty string or an array under a known key is passed over for the next key: the empty path
// yields to the pattern, and the array in cmd to the path 12. Numbers are written out without an
// exponent. A top-level array, an unknown key or text that is not JSON gives an empty summary.
TEST(Transcript, Summaries) {
  struct Case {
    json raw;
    std::string want;
  } cases[] = {
      {{{"command", "npm\n  test"}, {"path", "/x"}}, "npm test"},
      {{{"path", ""}, {"pattern", "a.*b"}}, "a.*b"},
      {{{"url", 1e21}}, "1000000000000000000000"},
      {{{"query", 0.000001}}, "0.000001"},
      {{{"cmd", true}}, "true"},
      {{{"cmd", json::array({"ls"})}, {"path", 12}}, "12"},
      {json::array({"x"}), ""},
      {{{"other", "x"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summarise(c.raw.dump()), c.want) << c.raw.dump();
  EXPECT_EQ(summarise("not json"), "");
}

// Prose wraps and headings are cut by terminal columns: a wide character
// takes two, a combining mark none.
TEST(Transcript, WrapsAndCutsByColumns) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> want;  // the rows after the heading
  } cases[] = {
      {"aaa bbb", 5, {"  aaa", "  bbb"}},
      {"abcdefghij", 6, {"  abcd", "  efgh", "  ij"}},
      {"a\n\nb", 7, {"  a", "  ", "  b"}},
      {"\u00e9\u00e9\u00e9 \u00e9\u00e9", 5, {"  \u00e9\u00e9\u00e9", "  \u00e9\u00e9"}},
      {"\u4e2d\u6587\u4e2d\u6587", 6, {"  \u4e2d\u6587", "  \u4e2d\u6587"}},
      {"e\u0301e\u0301e\u0301 x", 5, {"  e\u0301e\u0301e\u0301", "  x"}},
  };
  // Each row starts with two blank columns, so width 5 leaves three for text and width 6 leaves
  // four. That is two wide characters in a row of 6, while three letters with combining marks
  // still fit in a row of 5.
  for (const auto& c : cases) {
    Transcript t;
    t.AddUser("U", c.text);
    auto rows = texts(Lines(t.Entries(), "Bot", c.width));
    ASSERT_FALSE(rows.empty()) << c.text;
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.end()), c.want) << c.text;
  }
  // A tool's heading is cut to the width in columns.
  Transcript t;
  t.Apply(tool("tool_call", "t", "\u4e2d\u6587\u4e2d\u6587\u4e2d", "pending", nullptr, json::object()));
  auto rows = texts(Lines(t.Entries(), "Bot", 8));
  ASSERT_FALSE(rows.empty());
  // The marker and its space take two of the eight columns. The remaining six hold three wide
  // characters, and the rest of the heading is cut.
  EXPECT_EQ(rows[0], "\u2023 \u4e2d\u6587\u4e2d");
}

// The fence's tag is matched without regard to case, so JS gives javascript. Python has no
// registered scanner here, so its block stays code with an empty language. The last fence is never
// closed, and its text still counts as code up to the end.
TEST(Transcript, Blocks) {
  jslang::RegisterLanguages();
  auto b = SplitBlocks("intro\n```JS\nlet x = 1;\n```\nmid\n```python\nprint(1)\n```\n```\nopen");
  ASSERT_EQ(b.size(), 5u);
  EXPECT_FALSE(b[0].Code);
  EXPECT_EQ(b[0].Text, "intro");
  EXPECT_TRUE(b[1].Code);
  EXPECT_EQ(b[1].Language, "javascript");
  EXPECT_EQ(b[1].Text, "let x = 1;");
  EXPECT_EQ(b[2].Text, "mid");
  EXPECT_TRUE(b[3].Code);
  EXPECT_EQ(b[3].Language, "");
  EXPECT_TRUE(b[4].Code);
  EXPECT_EQ(b[4].Text, "open");
}

TEST(Transcript, RenderingAndRegions) {
  jslang::RegisterLanguages();
  Transcript t;
  t.SetAgentName("Bot");
  t.AddUser("You", "hi there");
  t.Apply(chunk("agent_message_chunk", "Look:\n```js\nlet x = 1;\nx++;\n```\ndone"));
  t.Apply(tool("tool_call", "t", "Edit", "failed", nullptr, json{{"path", "a.js"}}));
  t.AddNotice("The turn ended: max_tokens reached");
  auto rows = Lines(t.Entries(), "Bot", 30);
  // The fence lines get no rows of their own, an empty row stands before each entry but the first,
  // and the notice has no heading.
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"\u2023 You", "  hi there", "", "\u2023 Bot", "  Look:",
                                                   "  let x = 1;", "  x++;", "  done", "",
                                                   "\u2023 Edit  a.js  \u2717 failed", "", "  The turn ended: max_tokens",
                                                   "  reached"}));
  EXPECT_EQ(rows[0].Style, "syntax.keyword");
  EXPECT_EQ(rows[9].Style, "diagnostic.error");
  EXPECT_EQ(rows[11].Style, "diagnostic.error");
  // The heading and the prose of a user message share a region; every block
  // of a message is a region of its own and numbers rise.
  EXPECT_EQ(rows[0].Region, rows[1].Region);
  EXPECT_LT(rows[1].Region, rows[2].Region);
  EXPECT_LT(rows[3].Region, rows[4].Region);
  EXPECT_LT(rows[4].Region, rows[5].Region);
  EXPECT_EQ(rows[5].Region, rows[6].Region);
  EXPECT_LT(rows[6].Region, rows[7].Region);
  EXPECT_EQ(rows[11].Region, rows[12].Region);
  EXPECT_LT(rows[10].Region, rows[11].Region);
  // Code is coloured by the editor's own scanner, two columns in.
  ASSERT_FALSE(rows[5].Spans.empty());
  // The keyword starts at column 0 of the code; the span is moved by the two columns of indent so
  // that it matches the row's text.
  EXPECT_EQ(rows[5].Spans[0].Start, 2);
  EXPECT_EQ(rows[5].Spans[0].Class, syntax::Class::Keyword);
  // Two columns are used up by the indent alone, and such a narrow width gives fewer rows instead
  // of wrapping without end.
  EXPECT_TRUE(Lines(t.Entries(), "Bot", 2).size() < rows.size());

  // The kept rendering gives the same rows and regions as a full one, also
  // after entries change and a new one arrives.
  Rendered r;
  // Starting from 0 asks for every entry. ChangedSince moves known forward, so each later call
  // reports only what changed after the one before.
  std::uint64_t known = 0;
  r.Update(t.ChangedSince(known), t.Len(), "Bot", 30);
  t.Apply(tool("tool_call_update", "t", "", "completed"));
  t.Apply(chunk("agent_message_chunk", "more\n```js\nvar y\n```"));
  auto changed = t.ChangedSince(known);
  // The two are the updated tool call and a new agent entry; the notice had ended the earlier
  // agent run, so the chunk could not extend it.
  EXPECT_EQ(changed.size(), 2u);
  r.Update(std::move(changed), t.Len(), "Bot", 30);
  auto want = Lines(t.Entries(), "Bot", 30);
  ASSERT_EQ(r.Rows(), static_cast<int>(want.size()));
  for (int i = 0; i < r.Rows(); ++i) {
    EXPECT_EQ(r.Row(i).Text, want[static_cast<std::size_t>(i)].Text) << i;
    EXPECT_EQ(r.Row(i).Region, want[static_cast<std::size_t>(i)].Region) << i;
    EXPECT_EQ(r.Region(i), want[static_cast<std::size_t>(i)].Region) << i;
  }
  // Nothing has changed since the last call, so the list is empty. The new width alone must make
  // Rendered lay out its kept entries again.
  r.Update(t.ChangedSince(known), t.Len(), "Bot", 12);
  EXPECT_EQ(r.Rows(), static_cast<int>(Lines(t.Entries(), "Bot", 12).size()));
}

TEST(Transcript, UserHeadingsReadYou) {
  Transcript t;
  t.AddUser("You", "a");
  t.Apply(chunk("user_message_chunk", "b"));
  auto rows = Lines(t.Entries(), "Bot", 20);
  EXPECT_EQ(rows[0].Text, "\u2023 You");
  // The second entry came without a speaker, and its heading still reads "You". It is row 3, after
  // the first entry's two rows and the empty separator.
  EXPECT_EQ(rows[3].Text, "\u2023 You");
}

}  // namespace
}  // namespace velto::acp
