/*
 * Shows the project directory in a single desktop window, opened by F9 and reread whenever
 * documents report a save. Open sets window_ and view_ together and close drops them together, so
 * a set window_ means the tree is open.
 */
#include "core/app/tree.h"

#include "core/base/path.h"

namespace velto::app {

ProjectTree::ProjectTree(Host& host, Documents& documents) : host_(host), documents_(documents) {
  host.Commands().Add({.Id = "window.tree", .Key = "F9", .Action = [this] { Open(); }});
  documents.Saved.Connect([this](editor::View&, bool, const std::string&) { Refresh(); });
}

void ProjectTree::Refresh() {
  if (view_) view_->Refresh();
}

void ProjectTree::Open() {
  if (window_) {
    host_.Desktop().Focus(window_.get());
    return;
  }
  // Both failures return before a member is set, so a later Open starts afresh.
  const auto& wd = host_.ProjectDir();
  if (!wd) {
    host_.ShowMessage("Project tree", "Cannot tell which directory this is:\n" + wd.error().Text());
    return;
  }
  auto t = filetree::New(*wd);
  if (!t) {
    host_.ShowMessage("Project tree", t.error().Text());
    return;
  }
  std::string name = (*t)->Root().Name();
  view_ = std::make_shared<filetree::View>(std::move(*t));
  view_->OnOpen = [this](const std::string& p) { documents_.Open(p); };
  window_ = ui::NewWindow(name, view_);
  window_->SetGrow(ui::GrowWidth | ui::GrowHeight);
  window_->OnClose = [this] {
    close();
    return true;
  };
  host_.OpenWindow(window_);
}

// Remove gets the raw pointer, so it comes before the resets.
void ProjectTree::close() {
  if (window_) host_.Desktop().Remove(window_.get());
  window_.reset();
  view_.reset();
}

}  // namespace velto::app
