// ProjectTree is the one project tree window: opened on the working
// directory, focused when asked for again, refreshed after every save.
#pragma once

#include <memory>

#include "core/app/documents.h"
#include "core/app/host.h"
#include "core/filetree/filetree.h"

namespace velto::app {

class ProjectTree {
 public:
  ProjectTree(Host& host, Documents& documents);

  void Open();
  // Refresh reads the tree's directories again when it is open.
  void Refresh();
  const std::shared_ptr<ui::Window>& Window() const { return window_; }

 private:
  void close();

  Host& host_;
  Documents& documents_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<filetree::View> view_;
};

}  // namespace velto::app
