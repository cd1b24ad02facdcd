// Navigation turns the language server's answers into movement through the
// code: go to definition or type definition, find implementations or
// references, and the description (hover) of the symbol under the cursor.
// Each asks the language service and goes on; when the answer comes (and
// the cursor is still where it was) it jumps, offers a choice, or says why
// not on the status line.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <string_view>
#include <vector>

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/app/jumps.h"
#include "core/app/language.h"
#include "core/lsp/types.h"
#include "core/ui/textview.h"

namespace velto::app {

class Navigation {
 public:
  Navigation(Host& host, Documents& documents, Language& language, Jumps& jumps);
  ~Navigation();
  Navigation(const Navigation&) = delete;
  Navigation& operator=(const Navigation&) = delete;

  // Commands.
  void GoToDefinition();
  void GoToTypeDefinition();
  void FindImplementations();
  void FindReferences();
  void DescribeSymbol();

  // JumpTo opens uri's file (or brings its window forward) and puts the
  // cursor on start, clamped to the text.
  void JumpTo(const std::string& uri, lsp::Position start);
  // OfferJumps lets the user choose one of places, shown by labels, in a
  // dialog titled "title (count)", and jumps to the one accepted.
  void OfferJumps(const std::string& title, std::vector<std::string> labels, std::vector<lsp::Location> places);
  // ChooseLocation offers locations labelled with their file, line and the
  // text of that line: open files give it at once, other files are read on
  // a thread of their own and the list opens when they are in.
  void ChooseLocation(const std::string& title, std::vector<lsp::Location> locations);
  // Labelling reports whether a list waits for its files to be read.
  bool Labelling() const { return labelling_ != nullptr; }
  static constexpr std::size_t MaxLabelledFile = 16 << 20;

 private:
  // labelling is one list whose labels are being read from files.
  struct labelling {
    std::string title;
    std::vector<lsp::Location> places;
    std::vector<std::string> labels;
    std::vector<std::pair<std::size_t, std::string>> unread;  // (index, path): for the reader
    std::atomic<bool> done{false};
  };
  // openLabelled opens the list whose files have been read (a tick step),
  // and joins the readers that are done.
  void openLabelled();

  using Request = void (Language::*)(const lsp::TextPosition&, Language::Apply<std::vector<lsp::Location>>);
  void askForLocations(const std::string& title, Request request);
  void showLocations(const std::string& title, const Result<std::vector<lsp::Location>>& answer);

  Host& host_;
  Documents& documents_;
  Language& language_;
  Jumps& jumps_;
  std::shared_ptr<labelling> labelling_;  // the newest list, until it opens
  // The reading threads, each with its list; a newer list leaves an older
  // one to finish unseen. Joined when done, and at the latest here.
  std::vector<std::pair<std::shared_ptr<labelling>, std::jthread>> readers_;
};

// fileLines reads path's lines for labels, on any thread: an unreadable
// file, one that is not a regular file, or one larger than
// Navigation::MaxLabelledFile has none.
std::vector<std::string> fileLines(const std::string& path);

// StyledText is text with parts of it drawn in theme styles of their own.
struct StyledText {
  std::string Text;
  std::vector<ui::StyledRange> Styles;
  bool operator==(const StyledText&) const = default;
};

// trimHover is a hover's markdown as the Symbol box shows it: at most the
// first 8 lines that are not code-fence markers, trimmed at both ends.
// Markdown's marks go and what they meant stays as a style: emphasis,
// strong text and headings, code spans and the lines of fenced blocks
// (shown as they are). A list's bullet is "•", a link shows its text, an
// escaped mark is the mark. Control characters are shown as U+FFFD.
StyledText trimHover(std::string_view text);

// locationLabel is "file:line" (file as the list shows it), then two blanks
// and the line's text when it has any; lineText is that line, if the file has it.
std::string locationLabel(const std::string& path, int line, const std::string* lineText);

}  // namespace velto::app
