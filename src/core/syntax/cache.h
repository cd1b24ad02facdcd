// Cache keeps the colouring of one text: the carry at the start of every
// line, scanned lazily only as far as the lines asked for, and patched after
// an edit by rescanning from the changed line until the carries agree with
// the previous scan again. Spans are made for the lines that are drawn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/syntax/carries.h"
#include "core/syntax/syntax.h"

namespace velto::syntax {

// LineSource is the text a cache colours, line by line.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual int LineCount() const = 0;
  virtual std::string_view LineAt(int i) const = 0;  // without its line feed
  // LinesFrom answers the text of line i and of the lines stored after it,
  // each ended by a line feed (the text's last line may not be), and how
  // many lines that is: at least 1. A source whose lines are stored apart
  // answers just line i.
  virtual std::string_view LinesFrom(int i, int& count) const {
    count = 1;
    return LineAt(i);
  }
};

class Cache {
 public:
  explicit Cache(Language lang = "");

  const Language& GetLanguage() const { return language_; }
  // SetLanguage changes the language and forces a full rescan.
  void SetLanguage(Language lang);
  bool Enabled() const { return !language_.empty(); }

  // Whole-text use: the text is kept until the next Update with another revision.
  void Update(std::string_view text, std::uint64_t revision);
  int LineCount() const { return own_.LineCount(); }
  Spans Line(int i) { return LineSpans(own_, i); }

  // Incremental use: report each edit (lines from line: removed replaced by
  // added), or Reset when the edits are not known; then ask for lines.
  void Edit(int line, int removed, int added);
  void Reset();
  std::uint64_t Revision() const { return revision_; }
  void SetRevision(std::uint64_t r) { revision_ = r; }
  bool Scanned() const { return scanned_; }
  // LineSpans answers the spans of line i of src, scanning up to it if needed.
  // With a limit, only the line's first limit characters need to be right:
  // a view of a very long line asks for what it shows, not the whole line.
  const Spans& LineSpans(const LineSource& src, int i, int limit = -1);
  // WorkAhead finds the carries of up to lines more lines past those known,
  // so that a later jump far down colours at once; true while some remain.
  bool WorkAhead(const LineSource& src, int lines);
  // ScannedTo: the carries of the lines before this one are known.
  int ScannedTo() const { return valid_; }
  // CarryIn answers the carry at the start of line i (for tests and tools).
  Carry CarryIn(const LineSource& src, int i);
  // CarriesIn answers the carries at the start of count lines from first,
  // as CarryIn would one by one (a view's rows); 0 for lines past the end.
  void CarriesIn(const LineSource& src, int first, int count, std::vector<Carry>& out);
  std::size_t MemoryUsage() const;

 private:
  class Text : public LineSource {
   public:
    void Set(std::string_view text);
    int LineCount() const override { return static_cast<int>(starts_.size()); }
    std::string_view LineAt(int i) const override;
    std::string_view LinesFrom(int i, int& count) const override;

   private:
    std::string text_;
    std::vector<std::size_t> starts_{0};
  };

  void ensure(const LineSource& src, int line);
  // runCarries finds the carries of count lines stored together.
  void runCarries(std::string_view text, int count, Carry in, Carry* out);
  void trimDirty();
  void fit(const LineSource& src);
  bool dirty(int line) const;
  void markDirty(int a, int b);
  int nextDirtyAfter(int line) const;

  Language language_;
  const Definition* def_ = nullptr;
  bool scanned_ = false;
  std::uint64_t revision_ = 0;
  Carries carries_;                // carry in of each line, and out of the last
  int valid_ = 0;                  // carries_[0..valid_] are right
  int known_ = 0;                  // carries_ up to here hold the previous scan's values
  std::vector<std::pair<int, int>> dirty_;  // changed line ranges since that scan, sorted
  struct lineSpans {
    Spans spans;
    int limit;  // -1: the whole line
    Carry in;   // the carry the line was scanned with
  };
  std::unordered_map<int, lineSpans> spans_;
  std::u32string line_;
  Spans scratch_;
  std::vector<Carry> outs_;
  Text own_;
  Spans empty_;
};

}  // namespace velto::syntax
