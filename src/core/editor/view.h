// View is the editor widget: one buffer shown with line numbers, diagnostic
// marks, syntax colours, selection and scroll bars, edited with the
// keyboard and the mouse.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core/buffer/buffer.h"
#include "core/syntax/cache.h"
#include "core/ui/painter.h"
#include "core/ui/pointer.h"
#include "core/ui/widget.h"

namespace velto::editor {

// Clipboard: one in-process text shared by all editor views.
class Clipboard {
 public:
  bool Empty() const { return text_.empty(); }
  // SetText is a copy or a cut by the user: OnCopy passes it on (to the
  // desktop's clipboard).
  void SetText(std::string s) {
    text_ = std::move(s);
    if (OnCopy) OnCopy(text_);
  }
  // SetFromProgram is text a program (a terminal's child) put there: it
  // stays inside the editor.
  void SetFromProgram(std::string s) { text_ = std::move(s); }
  const std::string& Text() const { return text_; }

  std::function<void(const std::string&)> OnCopy;

 private:
  std::string text_;
};

enum Severity : int { SeverityNone = 0, SeverityHint = 1, SeverityInfo = 2, SeverityWarning = 3, SeverityError = 4 };

class View : public ui::FocusBox {
 public:
  using Clock = std::chrono::steady_clock;

  View(std::shared_ptr<buffer::Buffer> buf, std::shared_ptr<Clipboard> clipboard);

  buffer::Buffer& Buffer() { return *buf_; }
  const std::shared_ptr<buffer::Buffer>& SharedBuffer() const { return buf_; }
  bool LineNumbers() const { return lineNumbers_; }
  void SetLineNumbers(bool on) { lineNumbers_ = on; }
  void RefreshSyntax();
  const syntax::Language& Language() const { return highlight_.GetLanguage(); }
  void SetMarks(std::map<int, int> marks) { marks_ = std::move(marks); }
  const std::map<int, int>& Marks() const { return marks_; }
  void EnsureCursorVisible();
  // CentreCursor puts the cursor's line in the middle of the view when it is
  // out of sight (a jump to another place), then shows the cursor.
  void CentreCursor();
  // IndentUnit is the indentation step the file uses around line (a tab,
  // or a run of spaces).
  std::string IndentUnit(int line) const { return indentUnit(line); }
  int TopLine() const { return top_; }
  DisplayCol Left() const { return left_; }
  int VisibleLines() const;
  void ScrollTo(int line);
  void ScrollBy(int n) { ScrollTo(top_ + n); }
  std::string CursorStatus() const;
  std::pair<int, int> CursorScreenPosition() const;
  int gutterWidth() const;
  int textWidth() const;

  void Draw(ui::Painter& p, const theme::Theme& t) override;
  bool Opaque() const override { return true; }
  // Damage compares what each row would show now with what it showed when
  // last drawn: its line and whether the text there changed (the buffer's
  // change log), its colours, mark, selection and cursor. A row that is not
  // asked for is not drawn at all (Painter::Paints).
  bool Damage(std::vector<char>& rows) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;
  // HandlePaste inserts pasted text as it came, as one undo step: CR LF, CR
  // and LF are line breaks, nothing is indented, nothing asks for completion.
  bool HandlePaste(std::string_view text) override;

  // Commands.
  bool Copy();
  bool Cut();
  bool Paste();
  bool Undo();
  bool Redo();
  void InsertLine();
  void DeleteLine();
  void SelectAll();
  void GoToLine(int n);
  void Indent();
  void Unindent();
  std::string SelectedText() const { return buf_->SelectedText(); }
  std::string WordBeforeCursor() const;
  void ReplaceWordBeforeCursor(std::string_view text);
  void InsertSnippet(std::string_view text);
  // ToggleComment comments out the cursor's line or the selected lines in
  // the language's comment, or takes the comments away when every line
  // with text has one: one undo step. False when the language has none.
  bool ToggleComment();

  std::function<void()> OnChange;
  std::function<void()> OnCursorMove;
  std::function<void()> OnCompletionRequest;
  // now is the clock for click timing; tests replace it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  syntax::Cache& Highlighter() { return highlight_; }
  // WorkAhead colours ahead while nothing else is to be done, a slice of a
  // few milliseconds at a time, given up as soon as waiting says input has
  // come (it is asked between pieces of a fraction of a millisecond); true
  // while some is left.
  bool WorkAhead(const std::function<bool()>& waiting = nullptr);

 private:
  struct click {
    buffer::Position at;
    Clock::time_point when;
    int count = 0;
  };
  class Source;

  // prepare brings the colouring and the scroll position up to the buffer,
  // as a draw sees them.
  void prepare();
  void syncSyntax();
  void notifyChange();
  void cursorMoved();
  bool movementKey(const term::KeyEvent& ev);
  bool clipboardKey(const term::KeyEvent& ev);
  bool commandKey(const term::KeyEvent& ev);
  bool editingKey(const term::KeyEvent& ev);
  bool typingKey(const term::KeyEvent& ev);
  void page(int direction);
  // newline breaks the line keeping its indentation, a level more after an
  // opening bracket, and between a pair puts the closer on a line of its own.
  void newline();
  // typeCloser types a closing bracket that begins its line at its opener's
  // indentation, in one step; false when it is not such a case.
  bool typeCloser(char32_t ch);
  std::string indentUnit(int line) const;
  void reindent(int first, int last, const std::function<std::string(std::string_view)>& transform);
  void pressOrDrag(int x, int y);
  bool pressBar(int x, int y);
  void dragBar(int x, int y);
  void scrollColumnsTo(int col);
  // pin keeps the view where the wheel or a scroll bar put it until the
  // cursor moves or the text changes.
  void pin();

  std::shared_ptr<buffer::Buffer> buf_;
  syntax::Cache highlight_;
  std::shared_ptr<Clipboard> clipboard_;
  int top_ = 0;
  DisplayCol left_;
  bool lineNumbers_ = true;
  click lastClick_;
  std::map<int, int> marks_;
  bool selecting_ = false;
  // The scroll bar part a held press started on: none, an arrow or the
  // track (the rest of the press does nothing), or a thumb being dragged.
  enum class Bar { None, Held, VThumb, HThumb } bar_ = Bar::None;
  int widest_ = 1;  // the widest visible line, as last drawn
  struct pinned {
    buffer::Position cursor;
    std::uint64_t revision = 0;
  };
  std::optional<pinned> pin_;
  // What the last draw showed, for Damage. A row's record: its line (-1
  // past the end), mark, whether it is the cursor's line and the cursor's
  // cell on it (-1: none), the selection when it reaches the line, the
  // colouring's carry into the line (its colours follow from that and the
  // text), and the line's display width (for the scroll bar).
  struct drawnRow {
    int line = -1;
    int mark = 0;
    bool current = false;
    int cursorX = -1;
    std::optional<buffer::Range> sel;
    syntax::Carry in = 0;
    int width = 0;
    bool operator==(const drawnRow& o) const {
      return line == o.line && mark == o.mark && current == o.current && cursorX == o.cursorX && sel == o.sel &&
             in == o.in;
    }
  };
  // What the whole view was drawn with; any change repaints every row.
  struct drawnView {
    ui::Rect bounds;
    int top = 0;
    DisplayCol left;
    int gutter = 0, tab = 0;
    bool focused = false, lineNumbers = false;
    syntax::Language language;
    bool operator==(const drawnView&) const = default;
  };
  // drawnAs and rowAs answer what the view and a row are to show now.
  drawnView drawnAs() const;
  void rowAs(int row, drawnRow& r, buffer::Position cursor, const std::optional<buffer::Range>& sel, syntax::Carry in);
  // rowCarries finds the colouring's carry into each of the first rows rows
  // at once, in rowCarries_.
  void rowCarries(int rows);
  // lineWidth is a line's display width, as the horizontal bar measures it.
  int lineWidth(int line) const;
  int thumbRow() const;
  // hThumb is where the horizontal bar's thumb stands for that widest line.
  int hThumb(int widest) const;
  // The theme's styles the view draws with, looked up once per theme.
  struct styles {
    std::uint64_t theme = 0;
    term::Style text, current, selection, lineno, cursor, track, thumb;
    term::Style marks[5];
    term::Style classes[17];
  };
  const styles& stylesOf(const theme::Theme& t);
  styles styles_;
  std::optional<drawnView> drawnView_;
  std::uint64_t drawnRevision_ = 0;
  int drawnThumb_ = -1;
  int drawnHThumb_ = -1;
  std::vector<drawnRow> drawn_;
  std::vector<syntax::Carry> rowCarries_;
  drawnRow scratchRow_;
};

// ToggleCommentLines comments lines out with c, or takes the comments away
// when every line with text has one (blank lines are left alone).
std::vector<std::string> ToggleCommentLines(const std::vector<std::string>& lines, const syntax::Comments& c);

std::shared_ptr<View> NewView(std::shared_ptr<buffer::Buffer> buf, std::shared_ptr<Clipboard> clipboard);

}  // namespace velto::editor
