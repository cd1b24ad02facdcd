// AgentView is the widget inside an agent window: the conversation, a rule with
// the session's state and key hints, and a three-row input box; with pasted
// text kept aside as tokens, and a picker for "/" commands and "@" files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/acp/conversation.h"
#include "core/acp/transcript.h"
#include "core/base/error.h"
#include "core/ui/painter.h"
#include "core/ui/widget.h"

namespace velto::panes {

// Choice is one row of the picker.
struct Choice {
  std::string Label;
  std::string Detail;
  std::string Hint;
  std::string Insert;
  bool operator==(const Choice&) const = default;
};

std::vector<Choice> CommandChoices(const std::vector<acp::Command>& commands, const std::string& prefix);
std::vector<Choice> FileChoices(const std::vector<acp::Mention>& files, const std::string& prefix);
// pasteToken makes the token of paste number n.
std::string pasteToken(int n, const std::string& text);

class AgentView : public ui::FocusBox {
 public:
  // The loop's clock: the spinner shows the frame of the loop's time.
  using Clock = std::chrono::steady_clock;
  // How long each frame of the spinner stays.
  static constexpr std::chrono::milliseconds SpinnerStep{120};

  explicit AgentView(std::shared_ptr<acp::Conversation> session);

  std::string Title() const;
  void Send();
  void SetInput(const std::string& text);
  std::string Input() const;
  void Paste(const std::string& text);
  // Copy gives the selected rows, or the caret's entry, to OnCopy;
  // CopyText is that text.
  bool Copy();
  std::optional<std::string> CopyText() const override;
  bool Typing() const { return onInput_; }
  int Scroll() const { return scroll_; }
  bool Following() const { return follow_; }
  int Caret() const { return caret_; }
  int LaidOut() const { return laidOut_; }
  std::pair<int, int> InputCaret() const { return {cursor_, column_}; }
  const std::vector<acp::Paste>& Pastes() const { return pastes_; }
  // Choices are the picker's rows as they stand (empty: the picker is closed).
  std::vector<Choice> Choices();
  acp::Conversation& Session() { return *session_; }

  void Draw(ui::Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;
  bool HandlePaste(std::string_view text) override {
    Paste(std::string(text));
    return true;
  }

  std::function<void(const std::string&)> OnCopy;
  std::function<std::string()> OnPaste;
  std::function<std::vector<acp::Mention>()> Files;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // NextFrame is when the spinner moves next, while a turn runs: the owner
  // wakes its loop then, so that nothing needs a thread of its own to move it.
  std::optional<Clock::time_point> NextFrame() const;

  // tokensIn gives the [start, end) columns of the paste tokens in a line.
  std::vector<std::pair<int, int>> tokensIn(const std::u32string& line) const;
  std::vector<acp::Paste> pastesIn(const std::string& text) const;
  std::vector<acp::Mention> mentions(const std::string& text);

 private:
  struct row {
    int line, start, end;
  };
  void sync();
  int transcriptRows() const { return bounds_.H >= 5 ? bounds_.H - 4 : 0; }
  int renderWidth() const { return bounds_.W >= 4 ? bounds_.W - 3 : 1; }
  int maxScroll() const { return std::max(0, laidOut_ - transcriptRows()); }
  std::vector<row> wrapInput() const;
  int caretRow(const std::vector<row>& rows, int* offset) const;
  std::string ruleLabel() const;
  void typeText(const std::u32string& s);
  bool inputKey(const term::KeyEvent& ev);
  bool readingKey(const term::KeyEvent& ev);
  void moveCaret(int to, bool extend);
  bool moveRows(int by);
  void leaveToken();
  void lineBreak();
  void changed() { ++inputRev_; }

  // Picker.
  std::string currentWord() const;
  const std::vector<acp::Mention>& fileList();
  bool handlePickerKey(const term::KeyEvent& ev);
  bool clickPick(int x, int y);
  void drawPicker(const ui::Painter& p, const theme::Theme& t);
  void take(const Choice& c);

  std::shared_ptr<acp::Conversation> session_;
  std::vector<std::u32string> input_{U""};
  int cursor_ = 0, column_ = 0;
  std::vector<acp::Paste> pastes_;
  int pasteCount_ = 0;
  int scroll_ = 0;
  bool follow_ = true;
  bool onInput_ = true;
  int laidOut_ = 0;
  int caret_ = 0;
  int anchor_ = -1;
  bool dragging_ = false;
  std::uint64_t inputRev_ = 0;
  acp::Rendered rendered_;
  std::uint64_t known_ = 0;
  struct {
    int selected = 0, top = 0;
    std::string typed;
    bool dismissed = false;
    std::optional<std::vector<acp::Mention>> files;
    ui::Rect bounds;
  } picker_;
};

}  // namespace velto::panes
