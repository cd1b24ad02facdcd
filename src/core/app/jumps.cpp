#include "core/app/jumps.h"

#include <cstdlib>

#include "core/base/path.h"

namespace velto::app {

Jumps::Jumps(Host& host, Documents& documents) : host_(host), documents_(documents) {
  host.Commands().Add({.Id = "search.back", .Key = "Alt-Left", .Action = [this] { Back(); }});
  host.Commands().Add({.Id = "search.forward", .Key = "Alt-Right", .Action = [this] { Forward(); }});
}

std::optional<Jumps::Place> Jumps::Here() const {
  auto v = host_.ActiveView();
  return v ? PlaceOf(*v) : std::nullopt;
}

std::optional<Jumps::Place> Jumps::PlaceOf(const editor::View& v) {
  const auto& b = v.SharedBuffer();
  if (b->Path().empty()) return std::nullopt;
  return Place{b->Path(), b->Mark(b->Cursor()), b};
}

bool Jumps::near(const Place& a, const Place& b) const {
  auto ba = a.In.lock();
  bool same = ba ? ba == b.In.lock() : path::CanonicalPath(a.Path) == path::CanonicalPath(b.Path);
  return same && std::abs(a.At->Line - b.At->Line) <= NearLines;
}

void Jumps::Jumped(const std::optional<Place>& from) {
  auto to = Here();
  if (!from || !to || near(*from, *to)) return;
  if (places_.empty()) {
    places_.push_back(*from);
    at_ = 0;
  } else {
    // Where the user was is the place to come back to; what lay ahead of
    // it is forgotten, as a new jump starts a new way.
    places_[static_cast<std::size_t>(at_)] = *from;
    places_.resize(static_cast<std::size_t>(at_) + 1);
  }
  places_.push_back(*to);
  if (places_.size() > MaxPlaces) places_.erase(places_.begin(), places_.end() - MaxPlaces);
  at_ = static_cast<int>(places_.size()) - 1;
}

void Jumps::Back() {
  if (at_ <= 0) {
    host_.Message("No earlier place to go back to");
    return;
  }
  if (auto here = Here()) places_[static_cast<std::size_t>(at_)] = *here;
  go(at_ - 1);
}

void Jumps::Forward() {
  if (at_ < 0 || at_ + 1 >= static_cast<int>(places_.size())) {
    host_.Message("No later place to go forward to");
    return;
  }
  if (auto here = Here()) places_[static_cast<std::size_t>(at_)] = *here;
  go(at_ + 1);
}

void Jumps::go(int index) {
  at_ = index;
  Place& p = places_[static_cast<std::size_t>(index)];
  documents_.Open(p.Path);
  auto v = host_.ActiveView();
  // A file that would not open leaves another window on top.
  if (!v || path::CanonicalPath(v->Buffer().Path()) != path::CanonicalPath(p.Path)) return;
  const auto& b = v->SharedBuffer();
  if (p.In.lock() != b) {
    // The file was closed and opened again: its new buffer keeps the place now.
    p.At = b->Mark(*p.At);
    p.In = b;
  }
  b->SetCursor(*p.At);
  v->EnsureCursorVisible();
}

}  // namespace velto::app
