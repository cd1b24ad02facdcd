#include "core/app/gotofile.h"

#include <fmt/format.h>

#include "core/base/path.h"
#include "core/base/text.h"

namespace velto::app {

GoToFile::GoToFile(Host& host, Documents& documents, Jumps& jumps)
    : host_(host), documents_(documents), jumps_(jumps) {
  host.Commands().Add({.Id = "search.goToFile", .Key = "Ctrl-P", .Action = [this] { Open(); }});
  host.OnTick(TickStep::ProjectFiles, [this] { take(); });
}

// The pump's thread calls only Host::Wake, which outlives this.
GoToFile::~GoToFile() { stop(""); }

void GoToFile::Open() {
  const auto& dir = host_.ProjectDir();
  if (!dir) {
    host_.Message("Go to file: " + dir.error().Text());
    return;
  }
  stop("");
  paths_.clear();
  auto l = projectsearch::Listing::Start(*dir, [&host = host_] { host.Wake(); });
  if (!l) {
    if (Is(l.error(), projectsearch::ErrNoRipgrep)) {
      host_.Message("Go to file needs ripgrep (rg): install it with " + std::string(projectsearch::InstallRipgrep));
    } else {
      host_.Message("Go to file: " + l.error().Text());
    }
    return;
  }
  listing_ = std::move(*l);
  picker_ = std::make_shared<Picker>("Go to file", std::vector<std::string>{}, 0, host_.ScreenRect(),
                                     Picker::Fill::Screen);
  picker_->SetNote("listing\u2026");
  host_.PushModal(picker_->Dialog(), [this, p = picker_](int result) {
    if (picker_ != p) return;
    chosen(result);
  });
}

void GoToFile::take() {
  if (!listing_) return;
  std::vector<std::string> names;
  auto listed = listing_->Take(names);
  std::vector<std::string> labels;
  labels.reserve(names.size());
  for (auto& n : names) {
    labels.push_back(EscapeControls(n));
    paths_.push_back(std::move(n));
  }
  if (picker_ && !labels.empty()) picker_->Append(std::move(labels));
  if (listed.Capped) {
    stop(fmt::format("(the first {})", Plural(paths_.size(), "file")));
  } else if (listed.Finished) {
    stop("");
  }
}

void GoToFile::stop(const std::string& note) {
  if (listing_) {
    listing_.reset();  // ripgrep is killed and reaped with it
  }
  if (picker_) picker_->SetNote(note);
}

void GoToFile::chosen(int result) {
  auto p = std::move(picker_);
  int i = p->Chosen();
  stop("");
  if (result != ui::ResultOK || i < 0 || static_cast<std::size_t>(i) >= paths_.size()) return;
  const auto& dir = host_.ProjectDir();
  if (!dir) return;
  auto from = jumps_.Here();
  documents_.Open(path::Join(*dir, paths_[static_cast<std::size_t>(i)]));
  jumps_.Jumped(from);
}

}  // namespace velto::app
