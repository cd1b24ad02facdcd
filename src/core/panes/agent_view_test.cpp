#include "core/panes/agent_view.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/unicode.h"
#include "core/term/sim_screen.h"
#include "core/theme/theme.h"
#include "jslang/scanners.h"

namespace velto::panes {
namespace {

using acp::Command;
using acp::Conversation;
using acp::Entry;
using acp::Mention;
using acp::Paste;
using acp::Transcript;
using acp::Update;
using term::Key;

// conversation keeps a session's visible state in memory: the view's own
// behaviour is under test here; the real session is tested against a real
// agent in session_test.
class conversation : public Conversation {
 public:
  // The return value is the full entry count, while only the entries changed since known go out
  // through changed.
  std::size_t EntriesChanged(std::uint64_t& known,
                             std::vector<std::pair<std::size_t, Entry>>& changed) const override {
    changed = transcript.ChangedSince(known);
    return transcript.Len();
  }
  std::string AgentName() const override { return "Bot"; }
  bool Ready() const override { return ready; }
  bool Running() const override { return running; }
  std::optional<Error> Err() const override { return err; }
  std::vector<Command> Commands() const override { return commands; }
  // Prompts accumulate over sends, but pastes and mentions keep only those of the latest send, so
  // a test must check them before sending again.
  void PromptWith(const std::string& text, const std::vector<Paste>& p, const std::vector<Mention>& m) override {
    prompts.push_back(text);
    pastes = p;
    mentioned = m;
  }
  void Cancel() override { ++cancels; }

  Transcript transcript;
  bool ready = true, running = false;
  std::optional<Error> err;
  std::vector<Command> commands;
  std::vector<std::string> prompts;
  std::vector<Paste> pastes;
  std::vector<Mention> mentioned;
  int cancels = 0;
};

class AgentViewTest : public ::testing::Test {
 protected:
  // The bounds match the screen. At height 14 the transcript gets 14 - 4 = 10 rows, which puts the
  // rule on row 10 and the input box on rows 11 to 13; the row numbers in the tests rest on this.
  void SetUp() override {
    jslang::RegisterLanguages();
    conv->transcript.SetAgentName("Bot");
    view.SetBounds({0, 0, 40, 14});
    view.SetFocused(true);
  }
  void draw() {
    ui::Painter p(screen);
    view.Draw(p, th);
  }
  bool key(Key k, std::uint8_t mods = term::ModNone) { return view.HandleKey({k, 0, mods}); }
  // Sends one key event per character, so the caret, wrapping and picker react as they do to real
  // typing, unlike SetInput or Paste.
  void type(std::u32string_view s) {
    for (char32_t c : s) view.HandleKey({Key::Rune, c, 0});
  }
  // Building the content as JSON escapes quotes, line breaks and control characters, so tests can
  // pass them raw.
  void say(const std::string& text) {
    Update u;
    u.SessionUpdate = "agent_message_chunk";
    u.Content = nlohmann::json{{"type", "text"}, {"text", text}}.dump();
    conv->transcript.Apply(u);
  }

  // Must stay above view: members are initialised in declaration order, and view is built from
  // this pointer.
  std::shared_ptr<conversation> conv = std::make_shared<conversation>();
  AgentView view{conv};
  term::SimScreen screen{40, 14};
  theme::Theme th = theme::Default("");
};

TEST_F(AgentViewTest, SmallViewKeepsRuleAndInput) {
  // Below height 5 the transcript gets no rows, so the rule moves to row 0 and the input to row 1.
  // The cursor lands at x 4: two cells of prompt plus two typed characters.
  view.SetBounds({0, 0, 30, 4});
  type(U"hi");
  draw();
  EXPECT_TRUE(screen.Row(0).starts_with("\u2500\u2500 Enter sends")) << screen.Row(0);
  EXPECT_EQ(screen.Row(1).substr(0, 4), "> hi");
  EXPECT_EQ(screen.Cursor().x, 4);
  EXPECT_EQ(screen.Cursor().y, 1);
}

TEST_F(AgentViewTest, TitleAndRuleFollowTheSession) {
  conv->ready = false;
  EXPECT_EQ(view.Title(), "Bot \u2014 starting");
  draw();
  EXPECT_NE(screen.Row(10).find("starting\u2026"), std::string::npos);
  conv->ready = true;
  conv->running = true;
  EXPECT_EQ(view.Title(), "Bot \u2014 thinking");
  // 360 ms divided by the 120 ms step gives spinner frame 3, counted from zero.
  view.now = [] { return AgentView::Clock::time_point(std::chrono::nanoseconds(3 * 120000000LL)); };
  draw();
  EXPECT_NE(screen.Row(10).find("\u2838 thinking \u2014 Esc stops it"), std::string::npos) << screen.Row(10);
  // The owner's loop is woken when the next frame is due.
  using std::chrono::milliseconds;
  // 410 ms falls inside frame 3, so the next wake is at the frame boundary, 480 ms, and not a full
  // step later at 530 ms.
  view.now = [] { return AgentView::Clock::time_point(milliseconds(3 * 120 + 50)); };
  EXPECT_EQ(view.NextFrame(), AgentView::Clock::time_point(milliseconds(4 * 120)));
  // running is still true here: an error takes precedence, stopping the spinner and changing the
  // title.
  conv->err = Error("boom");
  EXPECT_EQ(view.NextFrame(), std::nullopt);
  EXPECT_EQ(view.Title(), "Bot \u2014 stopped");
}

TEST_F(AgentViewTest, InputWrapsAndMovesByRows) {
  view.SetBounds({0, 0, 14, 14});  // the box is 11 wide
  type(U"hello world again");
  draw();
  EXPECT_EQ(screen.Row(11).substr(0, 14), "> hello world ");
  EXPECT_EQ(screen.Row(12).substr(0, 7), "  again");
  // The second row starts at column 12, so the caret at 17 is 5 cells into it. Up keeps that
  // offset and gives column 5; Down returns to 12 + 5 = 17.
  EXPECT_TRUE(key(Key::Up));
  EXPECT_EQ(view.InputCaret(), (std::pair<int, int>{0, 5}));
  EXPECT_TRUE(key(Key::Down));
  EXPECT_EQ(view.InputCaret(), (std::pair<int, int>{0, 17}));
  // Up on the first row moves the reading caret instead.
  say("a\nb\nc");
  draw();
  // Up returns to the first input row. Tab, End, Tab then moves the reading caret down the
  // transcript and comes back to the input, leaving it room to move up.
  key(Key::Up);
  key(Key::Tab);
  key(Key::End);
  key(Key::Tab);
  int caret = view.Caret();
  EXPECT_GT(caret, 0);
  key(Key::Up);
  EXPECT_EQ(view.Caret(), caret - 1);
  EXPECT_EQ(view.InputCaret(), (std::pair<int, int>{0, 5}));
}

TEST_F(AgentViewTest, EditingKeys) {
  type(U"ab");
  key(Key::Enter, term::ModAlt);
  type(U"cd");
  EXPECT_EQ(view.Input(), "ab\ncd");
  key(Key::Home);
  key(Key::Backspace);  // joins
  EXPECT_EQ(view.Input(), "abcd");
  key(Key::End);
  key(Key::Delete);  // nothing at the end
  EXPECT_EQ(view.Input(), "abcd");
  // Input of nothing but white space is not sent; otherwise the text is trimmed at both ends
  // before sending.
  view.SetInput("  \n  ");
  key(Key::Enter);
  EXPECT_TRUE(conv->prompts.empty());
  view.SetInput(" go \n");
  key(Key::Enter);
  EXPECT_EQ(conv->prompts, std::vector<std::string>{"go"});
  EXPECT_EQ(view.Input(), "");
}

TEST_F(AgentViewTest, PastesBecomeTokens) {
  // A short one-line paste stays as plain text and uses up no number, since the first token below
  // is still #1.
  view.Paste(std::string(150, 'x'));
  EXPECT_EQ(view.Input(), std::string(150, 'x'));
  view.SetInput("");
  view.Paste(std::string(201, 'y'));
  EXPECT_EQ(view.Input(), "[Pasted #1 \u00b7 1 line \u00b7 201 chars]");
  key(Key::Backspace);  // the whole token goes
  EXPECT_EQ(view.Input(), "");
  // Two lines are enough for a token, however short. The CRLF becomes one line break and the final
  // break is dropped, leaving "one\ntwo", 7 characters. Number 1 is not reused although its token
  // was deleted.
  view.Paste("one\r\ntwo\n");
  std::string tok = "[Pasted #2 \u00b7 2 lines \u00b7 7 chars]";
  EXPECT_EQ(view.Input(), tok);
  key(Key::Left);
  EXPECT_EQ(view.InputCaret().second, 0);
  key(Key::Right);
  type(U" and ");
  view.Paste(std::string(201, 'y'));  // number 3, and the first is not sent
  // The same token now stands twice in the input, yet its paste is sent once: three tokens, two
  // pastes.
  view.SetInput(view.Input() + " " + tok);
  key(Key::Enter);
  ASSERT_EQ(conv->pastes.size(), 2u);
  EXPECT_EQ(conv->pastes[0].Token, tok);
  EXPECT_EQ(conv->pastes[0].Text, "one\ntwo");
  EXPECT_EQ(conv->pastes[1].Token, "[Pasted #3 \u00b7 1 line \u00b7 201 chars]");
  EXPECT_TRUE(view.Pastes().empty());
}

TEST_F(AgentViewTest, CopyTakesTheBlockOrTheSelection) {
  std::vector<std::string> copied;
  view.OnCopy = [&](const std::string& s) { copied.push_back(s); };
  say("Here:\n```js\nlet a = 1;\nlet b = 2;\n```");
  draw();
  key(Key::Tab);
  EXPECT_FALSE(view.Typing());
  key(Key::Home);  // the heading
  EXPECT_TRUE(key(Key::CtrlC));
  key(Key::Down);
  key(Key::Down);  // the code
  EXPECT_TRUE(key(Key::CtrlC));
  key(Key::Up, term::ModShift);
  // What Edit > Copy takes from the window: the same text.
  EXPECT_EQ(view.CopyText(), "Here:\nlet a = 1;");
  EXPECT_TRUE(key(Key::Insert, term::ModCtrl));
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[0], "\u2023 Bot");
  EXPECT_EQ(copied[1], "let a = 1;\nlet b = 2;");
  EXPECT_EQ(copied[2], "Here:\nlet a = 1;");
  // The code is coloured with the editor's own scanner.
  draw();
  EXPECT_EQ(screen.StyleAt(3, 2).fg, th.Style("syntax.keyword").fg);
}

TEST_F(AgentViewTest, EscDropsSelectionOrCancelsATurn) {
  // With no turn running and nothing selected, Esc is reported as unhandled.
  EXPECT_FALSE(key(Key::Esc));
  conv->running = true;
  EXPECT_TRUE(key(Key::Esc));
  EXPECT_EQ(conv->cancels, 1);
}

TEST_F(AgentViewTest, WheelScrollsAndFollowComesBack) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + "\n";
  say(text);
  draw();
  EXPECT_TRUE(view.Following());
  int bottom = view.Scroll();
  EXPECT_GT(bottom, 0);
  view.HandleMouse({5, 2, term::WheelUp, 0});
  EXPECT_EQ(view.Scroll(), bottom - 3);
  EXPECT_FALSE(view.Following());
  // Text that arrives while the view is scrolled back must not move what the reader sees.
  say("more\nmore\n");
  draw();
  EXPECT_EQ(view.Scroll(), bottom - 3);
  // Two steps move six rows, enough to cover the three scrolled back and the lines added since;
  // reaching the bottom turns following on again.
  view.HandleMouse({5, 2, term::WheelDown, 0});
  view.HandleMouse({5, 2, term::WheelDown, 0});
  EXPECT_TRUE(view.Following());
}

TEST_F(AgentViewTest, ControlCharactersNeverReachTheScreen) {
  // Escape and bell each become a replacement character and the tab a space; the harmless rest of
  // the sequence stays as text.
  say("evil \x1b[2J\x07 text\tok");
  draw();
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 40; ++x) EXPECT_FALSE(unicode::IsControl(screen.RuneAt(x, y))) << x << "," << y;
  EXPECT_NE(screen.Row(1).find("evil \uFFFD[2J\uFFFD text ok"), std::string::npos) << screen.Row(1);
}

TEST_F(AgentViewTest, CommandPicker) {
  conv->commands = {{"review", "Review the change", false, {}}, {"explain", "", true, {"what"}}};
  type(U"/");
  EXPECT_EQ(view.Choices().size(), 2u);
  draw();
  EXPECT_NE(screen.Text().find("commands"), std::string::npos);
  type(U"e");
  auto c = view.Choices();
  ASSERT_EQ(c.size(), 1u);
  // This command has a hint, and its inserted text ends in a space; /review below is inserted
  // without one.
  EXPECT_EQ(c[0], (Choice{"/explain", "", "what", "/explain "}));
  key(Key::Esc);
  EXPECT_TRUE(view.Choices().empty());
  type(U"x");  // a change opens it again
  EXPECT_EQ(view.Choices().size(), 1u);
  key(Key::Backspace);
  key(Key::Backspace);
  type(U"r");
  key(Key::Tab);  // takes the choice rather than switching modes
  EXPECT_TRUE(view.Typing());
  EXPECT_EQ(view.Input(), "/review");
  key(Key::Enter);  // already complete: sends
  EXPECT_EQ(conv->prompts, std::vector<std::string>{"/review"});
  // A slash opens the picker only at the very start of the input, neither after a word nor at the
  // start of a later line.
  type(U"x /");
  EXPECT_TRUE(view.Choices().empty());
  view.SetInput("x\n/");
  EXPECT_TRUE(view.Choices().empty());
}

TEST_F(AgentViewTest, FilePickerAndMentions) {
  int walks = 0;
  view.Files = [&] {
    ++walks;
    std::vector<Mention> out = {{"README.md", "/p/README.md"}, {"src/thread.js", "/p/src/thread.js"},
                                {"src/reader.js", "/p/src/reader.js"}, {"src/a.js", "/p/src/a.js"}};
    // More matches than the picker shows, to reach its limit of 200 rows.
    for (int i = 0; i < 300; ++i) out.push_back({"gen/f" + std::to_string(i) + ".js", "/p/gen"});
    return out;
  };
  // Matching ignores case. Names whose last part starts with "read" come before src/thread.js,
  // which merely contains it.
  type(U"see @read");
  auto c = view.Choices();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].Label, "@README.md");
  EXPECT_EQ(c[1].Label, "@src/reader.js");
  EXPECT_EQ(c[2].Label, "@src/thread.js");
  key(Key::Down);
  // Enter takes the selected row instead of sending; the space added after it ends the word, which
  // closes the picker.
  key(Key::Enter);
  EXPECT_EQ(view.Input(), "see @src/reader.js ");
  EXPECT_TRUE(view.Choices().empty());
  type(U"@f");
  EXPECT_EQ(view.Choices().size(), 200u);
  key(Key::Backspace);
  key(Key::Backspace);
  type(U"and @src/a.js");
  key(Key::Enter);  // the word equals the choice: sent
  ASSERT_EQ(conv->prompts.size(), 1u);
  ASSERT_EQ(conv->mentioned.size(), 2u);
  EXPECT_EQ(conv->mentioned[0].Name, "src/reader.js");
  EXPECT_EQ(conv->mentioned[1].Name, "src/a.js");
  // The list is fetched again for a later "@" word, not kept for the life of the view.
  EXPECT_GE(walks, 2);
}

}  // namespace
}  // namespace velto::panes
