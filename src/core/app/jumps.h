// Jumps is the history of the places the user jumped from and to (a
// definition, a chosen reference, symbol or problem, a line, a file, a far
// search), for Back and Forward. Each place is a file and a position that
// its buffer keeps right through edits made before it; going back to a file
// that was closed opens it again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/documents.h"
#include "core/app/host.h"

namespace velto::app {

class Jumps {
 public:
  Jumps(Host& host, Documents& documents);

  // Place is where an editor's cursor stood.
  struct Place {
    std::string Path;
    std::shared_ptr<buffer::Position> At;  // moved by its buffer's edits while that lives
    std::weak_ptr<buffer::Buffer> In;
  };
  // Here is the active editor's place, or nothing (no editor, or a buffer
  // without a file).
  std::optional<Place> Here() const;
  // PlaceOf is where v's cursor stands, or nothing for a buffer without a file.
  static std::optional<Place> PlaceOf(const editor::View& v);
  // Jumped records a jump from a place (Here before the jump) to where the
  // active editor is now. A jump within a few lines of the same file is no
  // jump.
  void Jumped(const std::optional<Place>& from);

  void Back();
  void Forward();
  std::size_t Size() const { return places_.size(); }
  int Index() const { return at_; }

  static constexpr std::size_t MaxPlaces = 100;
  static constexpr int NearLines = 3;

 private:
  void go(int index);
  bool near(const Place& a, const Place& b) const;

  Host& host_;
  Documents& documents_;
  // places_[at_] stands for where the user is; those before it are Back's,
  // those after it Forward's.
  std::vector<Place> places_;
  int at_ = -1;
};

}  // namespace velto::app
