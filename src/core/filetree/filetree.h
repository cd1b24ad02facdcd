// The project tree: the working directory as expandable folders and files,
// read only when a folder is first opened, and its view widget.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/ui/listbox.h"
#include "core/ui/painter.h"
#include "core/ui/widget.h"

namespace velto::filetree {

class Node {
 public:
  Node(std::string name, std::string path, bool isDir) : name_(std::move(name)), path_(std::move(path)), isDir_(isDir) {}
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  bool IsDir() const { return isDir_; }
  bool Expanded() const { return expanded_; }
  bool Loaded() const { return loaded_; }
  void Expand();
  void Collapse() { expanded_ = false; }
  void Toggle() { expanded_ ? Collapse() : Expand(); }
  const std::vector<Node>& Children() const { return children_; }
  // refresh reads a loaded directory again, keeping what is expanded.
  void refresh();

 private:
  std::vector<Node> readChildren() const;
  std::string name_, path_;
  bool isDir_ = false;
  bool expanded_ = false;
  bool loaded_ = false;
  std::vector<Node> children_;
};

struct Row {
  const Node* node;
  int Depth;
};

class Tree {
 public:
  explicit Tree(Node root) : root_(std::move(root)) {}
  Node& Root() { return root_; }
  std::vector<Row> Rows() const;

 private:
  Node root_;
};

Result<std::unique_ptr<Tree>> New(const std::string& root);

// View shows the tree's visible rows in a list box (which scrolls, selects
// and takes the clicks) and adds what a tree does: open and fold folders,
// go to a row's parent, refresh, and jump by a typed letter to a name.
class View : public ui::FocusBox {
 public:
  explicit View(std::unique_ptr<Tree> tree);
  View(const View&) = delete;  // the list's hooks point back here
  View& operator=(const View&) = delete;

  void SetBounds(ui::Rect r) override;
  void SetFocused(bool on) override;
  void Draw(ui::Painter& p, const theme::Theme& t) override;
  bool HandleKey(const term::KeyEvent& ev) override;
  bool HandleMouse(const term::MouseEvent& ev) override;
  void Refresh();
  void Choose();
  const Node* Selected() const;
  int SelectedIndex() const { return std::max(list_.Selected(), 0); }
  // GetTree gives the model; changes made to it directly need Refresh to show.
  Tree& GetTree() { return *tree_; }

  std::function<void(const std::string&)> OnOpen;
  // now is the clock for double clicks; tests replace it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

 private:
  // rowsChanged lists the rows again after folders opened or closed, keeping
  // the selection's index (limited to the rows).
  void rowsChanged();
  void select(int i) { list_.Select(i); }
  Node* selectedMutable();
  std::unique_ptr<Tree> tree_;
  std::vector<Row> rows_;  // the visible rows, the list's lines
  ui::ListBox list_;
};

}  // namespace velto::filetree
