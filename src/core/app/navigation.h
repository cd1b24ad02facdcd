// Navigation turns the language server's answers into movement through the
// code: go to definition or type definition, find implementations or
// references, and the description (hover) of the symbol under the cursor.
// Each asks the language service and goes on; when the answer comes (and
// the cursor is still where it was) it jumps, offers a choice, or says why
// not on the status line.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/app/language.h"
#include "core/lsp/types.h"

namespace velto::app {

class Navigation {
 public:
  Navigation(Host& host, Documents& documents, Language& language);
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

  // LocationLabels labels each location with its file, line and the text of
  // that line.
  std::vector<std::string> LocationLabels(const std::vector<lsp::Location>& locations);
  static constexpr std::size_t MaxLabelledFile = 16 << 20;

 private:
  using Request = void (Language::*)(const lsp::TextPosition&, Language::Apply<std::vector<lsp::Location>>);
  void askForLocations(const std::string& title, Request request);
  void showLocations(const std::string& title, const Result<std::vector<lsp::Location>>& answer);
  void chooseLocation(const std::string& title, std::vector<lsp::Location> locations);
  // linesOf is the text of path's editor window, else of the file on disk;
  // an unreadable file, one that is not a regular file, or one larger than
  // MaxLabelledFile has no lines.
  std::vector<std::string> linesOf(const std::string& path);
  std::shared_ptr<editor::View> viewFor(const std::string& path) const;

  Host& host_;
  Documents& documents_;
  Language& language_;
};

// trimHover keeps at most the first 8 lines of a hover text that are not
// code-fence markers, trimmed at both ends.
std::string trimHover(std::string_view text);

// locationLabel is "file:line", then two blanks and the line's text when it
// has any; lineText is that line, if the file has it.
std::string locationLabel(const std::string& path, int line, const std::string* lineText);

}  // namespace velto::app
