// Buffer holds the text of one file with one cursor, an optional selection,
// the file's line-break style, and the undo history. Every change goes
// through ReplaceRange.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/regex.h"
#include "core/base/units.h"
#include "core/buffer/columns.h"
#include "core/buffer/position.h"
#include "core/buffer/text_store.h"

namespace velto::buffer {

inline const Error ErrNoPath = NewError("buffer: no file name; use SaveAs");
inline const Error ErrModified = NewError("buffer: unsaved changes; will not reload");
// ErrNotLoaded: the file is still being read, or its reading failed or was
// stopped; the text is only its beginning, so it is not saved or reloaded.
inline const Error ErrNotLoaded = NewError("buffer: the file is not loaded whole");

// MaxLineBytes bounds a line: columns are int and the line store keeps
// 31-bit offsets, with room for the lines around it in a block. A file with
// a longer line is refused; an edit that would make one is not made.
inline constexpr std::size_t MaxLineBytes = (std::size_t{1} << 31) - (std::size_t{16} << 20);
// CheckLineLengths fails when a line of text is limit bytes or longer.
Status CheckLineLengths(std::string_view text, std::size_t limit = MaxLineBytes);

// edit is one undoable change; texts are UTF-8 with "\n" between lines.
struct edit {
  Range rng;
  std::string old;
  std::string inserted;
  Position cursorBefore, cursorAfter;
  // id names the text this edit leaves; a merge makes it a new text.
  std::uint64_t id = 0;
  // store, when set, is the whole text on the other side of this step, kept
  // instead of old and inserted (a change of many lines, swapped back and
  // forth rather than copied); the lines rng covers become those from
  // rng.Start to cursorAfter.
  std::unique_ptr<TextStore> store;
};

// Change says which lines one revision touched: from line, removed lines
// were replaced by added lines. Views and caches use it to redo only that.
struct Change {
  std::uint64_t revision;
  int line;
  int removed;
  int added;
};

// DiskStamp is what a file looked like on disk; another program's write
// or rename changes at least one field. A file that is not there has the
// empty stamp.
struct DiskStamp {
  bool exists = false;
  long long size = 0, mtimeNs = 0;
  unsigned long long inode = 0, dev = 0;
  bool operator==(const DiskStamp&) const = default;
};
// StampOf is the stamp of the file path names now (links followed).
DiskStamp StampOf(const std::string& path);

// SaveOptions: where a file rewritten in place keeps the copy of its old
// bytes when its own directory takes no new file (empty: beside it only).
struct SaveOptions {
  std::string BackupDir;
};

struct Normalized;

// BackgroundLoad says how OpenInBackground reads a large file. A file of
// Above bytes or fewer is read at once, as Open does. A larger one has
// about its first First bytes read before the call returns (cut at a line
// feed) and the rest read by a thread of its own in pieces of Piece bytes;
// it hands over whole lines about Part bytes at a time, and waits while
// Bound bytes are handed over and not taken yet.
struct BackgroundLoad {
  std::size_t Above = std::size_t{8} << 20;
  std::size_t First = std::size_t{1} << 20;
  std::size_t Part = std::size_t{4} << 20;
  std::size_t Bound = std::size_t{16} << 20;
  std::size_t Piece = std::size_t{1} << 20;
  std::size_t LineLimit = MaxLineBytes;
  // Wake is called on the reader's thread each time lines are ready or the
  // reading ended; never after the load was taken to its end or cancelled.
  std::function<void()> Wake;
};

// LoadProgress: the bytes of the file read so far and its size.
struct LoadProgress {
  std::uint64_t Read = 0, Size = 0;
};

class Buffer {
 public:
  Buffer();  // one empty line, tab width 8, no path

  static constexpr std::size_t MaxUndo = 1000;

  // Whole text.
  void SetText(std::string_view text);
  std::string Text() const;

  const std::string& Path() const { return path_; }
  void SetPath(std::string p) { path_ = std::move(p); }
  bool Modified() const { return modified_; }
  std::uint64_t Revision() const { return revision_; }
  int TabWidth() const { return tabWidth_; }
  int LineCount() const { return static_cast<int>(store_.LineCount()); }
  // LineLen is line i's length in characters: the column of its end.
  CharCol LineLen(int i) const;
  std::string Line(int i) const { return std::string(LineView(i)); }
  // LineView is line i's UTF-8 text, valid until the next change.
  std::string_view LineView(int i) const { return store_.Line(i); }
  std::u32string LineRunes(int i) const;
  Position Cursor() const { return cursor_; }
  bool CRLF() const { return crlf_; }
  bool FinalNewline() const { return finalNewline_; }
  // BOM: the file began with a UTF-8 byte-order mark. It is not part of the
  // text; saving writes it back.
  bool BOM() const { return bom_; }
  // HadInvalidUTF8: the text loaded last held bytes that are not UTF-8;
  // they were replaced by U+FFFD, so saving would change the file.
  bool HadInvalidUTF8() const { return hadInvalidUTF8_; }

  // Cursor placement and movement.
  Position Clamp(Position p) const;
  void SetCursor(Position p);
  void SetCursorKeepingSelection(Position p);
  void MoveLeft();
  void MoveRight();
  void MoveUp();
  void MoveDown();
  void MoveLineStart();
  void MoveLineEnd();
  void MoveBufferStart();
  void MoveBufferEnd();
  void MoveWordLeft();
  void MoveWordRight();

  static bool IsWordRune(char32_t c);
  // DisplayColumn is where column col of a line starts on screen (tabs to
  // the next tab stop, wide characters two columns, combining marks none).
  DisplayCol DisplayColumn(int line, CharCol col) const;
  // CharColumn is the character that covers screen column screen (either
  // half of a wide one, any column of a tab), or the line's end past it.
  CharCol CharColumn(int line, DisplayCol screen) const;
  // ScreenPlace is where drawing a line from screen column screen on
  // starts: the character covering that column, its byte offset in the line
  // and its own screen column (at most screen). Cheap on long lines.
  struct Place {
    ByteCol Byte;
    CharCol Col;
    DisplayCol Screen;
  };
  Place ScreenPlace(int line, DisplayCol screen) const;

  // Editing.
  void Insert(std::string_view text);
  void InsertRune(char32_t c);
  void InsertNewlineAndIndent();
  void Backspace();
  void Delete();
  Position ReplaceRange(Position start, Position end, std::string_view text);
  void DeleteRange(Position start, Position end) { ReplaceRange(start, end, ""); }
  // ReplaceSelection puts text in place of the selection, or at the cursor,
  // as one undo step of its own (never merged with typing around it).
  Position ReplaceSelection(std::string_view text);
  // ReplaceRanges puts each text in place of its range (ranges of the text
  // as it is now, none overlapping another) as one undo step of its own. The
  // cursor stays on the text it was on; one in or at the end of a replaced
  // range goes to the end of its new text. False, changing nothing, when
  // ranges overlap or a line would grow too long.
  bool ReplaceRanges(std::vector<std::pair<Range, std::string>> edits);
  void InsertLineAbove();
  void DeleteLine();

  // Mark keeps a place right through the edits made before it: as text goes
  // in or out ahead of the place, the buffer moves it (a place inside text
  // taken out goes to where that text was). The holder owns the place; the
  // buffer forgets it once nobody holds it, and a reload leaves it as it is.
  std::shared_ptr<Position> Mark(Position p);

  // Selection.
  void StartSelection() { anchor_ = cursor_; }
  void ClearSelection() { anchor_.reset(); }
  void Extend(const std::function<void()>& move);
  std::optional<Range> Selection() const;
  void SelectAll();
  std::string SelectedText() const;
  bool DeleteSelection();
  void SelectWord(Position p);

  // Undo and redo.
  bool Undo();
  bool Redo();
  std::size_t UndoDepth() const { return undo_.size(); }

  // Search; a match never spans a line break.
  std::optional<Range> Find(std::string_view needle, Position from, bool matchCase) const;
  std::optional<Range> FindPrevious(std::string_view needle, Position from, bool matchCase) const;
  // FindMatch and FindMatchPrevious search as Find and FindPrevious do
  // for a compiled pattern (a regular expression, whole words), each line
  // on its own; a match may be empty. The error is the pattern's
  // (ErrRunaway for one that would run away).
  Result<std::optional<Range>> FindMatch(const Pattern& p, Position from) const;
  Result<std::optional<Range>> FindMatchPrevious(const Pattern& p, Position from) const;
  // ReplacementFor is what replacement stands for at r, when r is exactly
  // a match of p (its groups filled in); nothing when it is not one.
  Result<std::optional<std::string>> ReplacementFor(const Pattern& p, Range r, std::string_view replacement) const;
  // ReplaceAll puts the replacement in place of every match of p, as one
  // undo step, and answers how many it replaced. On an error, or when the
  // result would hold a line too long, nothing is changed.
  Result<std::size_t> ReplaceAll(const Pattern& p, std::string_view replacement);

  // Files.
  // A file with a line of lineLimit bytes or more is refused.
  static Result<Buffer> Open(const std::string& path, std::size_t lineLimit = MaxLineBytes);
  // OpenInBackground opens as Open does, a large file with only its
  // beginning read: the rest arrives through TakeLoaded. Meanwhile the last
  // line is the beginning of the next line of the file (empty when the part
  // read ends at a line feed), every line before it is whole, and edits
  // anywhere stay what they are when the rest comes after.
  static Result<Buffer> OpenInBackground(const std::string& path, BackgroundLoad how);
  // Loading: the rest of the file is still to come.
  bool Loading() const { return load_ != nullptr; }
  LoadProgress Progress() const;
  // TakeLoaded appends the lines read since the last call, on the calling
  // thread; true when the text grew or the reading ended. At the end the
  // file's form (line breaks, byte-order mark, final line feed, invalid
  // bytes) is settled and Loading is false; a read error or a line too long
  // found late ends it with that error, the text left partial.
  Result<bool> TakeLoaded();
  // CancelLoad stops the reader and waits for it; the text stays partial.
  void CancelLoad();
  Result<bool> Reload();
  Status SaveAs(const std::string& path, const SaveOptions& opts = {});
  // ChangedOnDisk: the file at the path is no longer the one this buffer
  // was loaded from, reloaded from or saved to last (changed, replaced,
  // removed, or made where there was none).
  bool ChangedOnDisk() const;
  const DiskStamp& LoadedStamp() const { return diskStamp_; }

  // ChangesSince lists the changes after revision rev, oldest first; nothing
  // when the log no longer reaches back that far (rescan everything).
  std::optional<std::vector<Change>> ChangesSince(std::uint64_t rev) const;
  std::size_t MemoryUsage() const;
  const TextStore& Store() const { return store_; }
  // OnReplace, when set, hears of every replacement just before it is made,
  // while the buffer still holds the old text: start and end in that text,
  // and the new text. Loading or reloading a file does not go through it.
  std::function<void(const Buffer& before, Position start, Position end, std::string_view text)> OnReplace;
  // SetLineLimit lowers MaxLineBytes for this buffer (tests reach it cheaply).
  void SetLineLimit(std::size_t limit) { lineLimit_ = limit; }

 private:
  ByteCol byteOf(int line, CharCol col) const;  // col clamped to the line
  // columnsOf is the column index of a long line (built on first use), or
  // nothing for a line short enough to scan.
  const ColumnIndex* columnsOf(int line) const;
  CharCol colOf(int line, ByteCol byte) const;
  // bytes is a byte column as an offset into the line's text, and byteCol
  // the other way (a line is shorter than MaxLineBytes, so it fits).
  static std::size_t bytes(ByteCol b) { return static_cast<std::size_t>(b.value); }
  static ByteCol byteCol(std::size_t b) { return ByteCol(static_cast<int>(b)); }
  Position splice(Position start, Position end, std::string_view text);
  // replaceOwned is ReplaceRange taking the text it keeps for the undo step
  // (a large replacement is not copied again).
  Position replaceOwned(Position start, Position end, std::string text);
  // swapLines makes other the text and keeps the old one in other: whole
  // lines first to last become first to newLast. It is splice for a store
  // built anew.
  void swapLines(TextStore& other, int first, int last, int newLast);
  void moveMarks(Position start, Position end, Position after);
  std::string textBetween(Position start, Position end) const;
  Position endOf(Position start, std::string_view text) const;
  void record(edit e);
  bool mergeIntoLast(const edit& e);
  void clearHistory();
  // textId names the current text by the newest undo step (0: the text
  // the history starts from); the buffer is modified while it differs
  // from the one last loaded or saved.
  std::uint64_t textId() const { return undo_.empty() ? baseId_ : undo_.back().id; }
  void markSaved() {
    savedId_ = textId();
    modified_ = false;
  }
  void touched(int line, int removed, int added);
  // adoptLoaded makes store the text just loaded, in the form given.
  void adoptLoaded(TextStore store, const Normalized& form);
  std::string fileBytes() const;  // Text() with the byte-order mark, if any
  Position bufferEnd() const;
  bool findForward(std::string_view needle, int fromLine, CharCol fromCol, int toLine, bool matchCase, Range& out) const;

  // The reading of the rest of the file: a thread and the slot it hands
  // lines through. Ending it stops and joins the thread.
  struct loadState;
  std::shared_ptr<loadState> load_;
  bool partial_ = false;  // the reading failed or was stopped
  TextStore store_;
  std::string path_;
  bool modified_ = false;
  bool crlf_ = false;
  bool finalNewline_ = false;
  bool hadInvalidUTF8_ = false;
  bool bom_ = false;
  DiskStamp diskStamp_;
  Position cursor_;
  std::optional<Position> anchor_;
  int tabWidth_ = 8;
  std::deque<edit> undo_, redo_;
  bool coalesce_ = false;
  std::vector<std::weak_ptr<Position>> marks_;
  std::uint64_t nextId_ = 0, savedId_ = 0, baseId_ = 0;
  std::uint64_t revision_ = 0;
  std::deque<Change> changes_;
  mutable std::unordered_map<int, ColumnIndex> columns_;
  std::size_t lineLimit_ = MaxLineBytes;
};

// Normalized is file bytes made ready for the buffer.
struct Normalized {
  std::string text;  // valid UTF-8, "\n" line breaks, no final one
  bool crlf = false;
  bool finalNewline = false;
  bool hadInvalid = false;
  bool bom = false;  // a leading byte-order mark was taken off
};
Normalized Normalize(std::string bytes);
// DropCRLF turns every CR LF into LF; reports whether there was one.
bool DropCRLF(std::string& s);
// MakeValidUTF8 replaces every invalid byte by U+FFFD; reports whether it had to.
bool MakeValidUTF8(std::string& s);

// writeFile saves data at path. A symbolic link is followed to the file it
// names now. A file that exists keeps its owner, group and mode bits: it is
// replaced through a flushed temporary file renamed over it, or, where that
// would lose its other hard links or its owner or the directory takes no
// new file, rewritten in place after its old bytes are copied to a backup.
// A failure leaves the old or the new bytes whole.
// Its temporary file is named ".BASE.velto-save.PID.RANDOM"; one of that
// name left by a process that is gone (a save killed midway) is removed by
// the next save of the file (removeStaleTemporaries).
Status writeFile(const std::string& path, std::string_view data, const SaveOptions& opts = {});
inline constexpr const char* kTempMark = ".velto-save.";
void removeStaleTemporaries(const std::string& dir, const std::string& base);

}  // namespace velto::buffer
