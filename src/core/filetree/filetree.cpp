/*
 * Directories are read lazily into a tree of nodes, and the open part of that tree is shown as
 * rows in a list box. Keys and clicks either move the list's selection or open, fold or reread
 * nodes; after such a change rowsChanged must run, as it flattens the tree again and rebuilds the
 * labels. The list knows its lines by index, so rows_ and the labels have to match one to one.
 * Rows hold raw pointers into the nodes' child vectors, so those from before a reread must not be
 * followed after it.
 */
#include "core/filetree/filetree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/base/path.h"
#include "core/theme/theme.h"
#include "core/ui/listbox.h"

namespace velto::filetree {

// Folders come first, then files, each group in byte order, so capitals sort before small letters:
// .github, src, .env, README.md.
std::vector<Node> Node::readChildren() const {
  std::vector<Node> dirs, files;
  DIR* d = ::opendir(path_.c_str());
  if (!d) return dirs;  // an unreadable directory shows no children
  std::string prefix = path_ == "/" ? "/" : path_ + "/";
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || n == ".git") continue;
    bool dir = e->d_type == DT_DIR;
    // Some filesystems report no type, and a link's own type does not tell what it points to. stat
    // follows the link, so a link to a directory becomes a folder, while a broken link fails here
    // and is listed as a file.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      dir = ::stat((prefix + std::string(n)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    (dir ? dirs : files).emplace_back(std::string(n), prefix + std::string(n), dir);
  }
  ::closedir(d);
  auto byName = [](const Node& a, const Node& b) { return a.name_ < b.name_; };
  std::sort(dirs.begin(), dirs.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  dirs.reserve(dirs.size() + files.size());
  for (auto& f : files) dirs.push_back(std::move(f));
  return dirs;
}

// An unreadable directory also counts as loaded, with no children, so opening it again does not
// retry; refresh does.
void Node::Expand() {
  if (!isDir_) return;
  if (!loaded_) {
    children_ = readChildren();
    loaded_ = true;
  }
  expanded_ = true;
}

// Rereads loaded folders at every level, including folded ones, and leaves those not yet opened
// unread. State carries over by name, and only where both the old and the new entry are
// directories.
void Node::refresh() {
  if (!isDir_ || !loaded_) return;
  std::vector<Node> fresh = readChildren();
  for (auto& n : fresh) {
    if (!n.isDir_) continue;
    for (auto& old : children_) {
      if (old.isDir_ && old.name_ == n.name_) {
        n.expanded_ = old.expanded_;
        n.loaded_ = old.loaded_;
        // The old children and the loaded flag must be in place before the recursive call, which
        // returns at once on an unloaded node and matches names against these children.
        n.children_ = std::move(old.children_);
        n.refresh();
        break;
      }
    }
  }
  children_ = std::move(fresh);
}

// Lists a parent directly before its descendants, an order that the Left key relies on. The root
// gets no row itself; its children have depth 0.
static void walk(const Node& n, int depth, std::vector<Row>& out) {
  for (const auto& c : n.Children()) {
    out.push_back(Row{&c, depth});
    if (c.IsDir() && c.Expanded()) walk(c, depth + 1, out);
  }
}

std::vector<Row> Tree::Rows() const {
  std::vector<Row> out;
  walk(root_, 0, out);
  return out;
}

Result<std::unique_ptr<Tree>> New(const std::string& root) {
  auto abs = path::Abs(root);
  if (!abs) return Fail(Wrap(abs.error(), "resolving {}", root));
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0) return Fail(Wrap(SysError(errno, "stat " + *abs), "reading {}", *abs));
  if (!S_ISDIR(st.st_mode)) return Fail(Errorf("{} is not a directory", *abs));
  Node n(path::Base(*abs), *abs, true);
  n.Expand();
  return std::make_unique<Tree>(std::move(n));
}

View::View(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {
  list_.Styles = {.Normal = "tree.text", .Selected = "tree.selected", .Unfocused = "tree.unfocused"};
  list_.LineStyle = [this](int i) -> std::string_view {
    return rows_[static_cast<std::size_t>(i)].node->IsDir() ? "tree.directory" : "tree.text";
  };
  list_.WheelStep = 3;
  list_.OnChoose = [this](int) { Choose(); };
  // Calls the member at each use instead of copying it, so a clock replaced later takes effect.
  list_.now = [this] { return now(); };
  rowsChanged();
}

void View::rowsChanged() {
  rows_ = tree_->Rows();
  std::vector<std::string> labels;
  labels.reserve(rows_.size());
  for (const Row& row : rows_) {
    std::string label(static_cast<std::size_t>(2 * row.Depth), ' ');
    label += row.node->IsDir() ? (row.node->Expanded() ? "\u25bc " : "\u25b6 ") : "  ";
    label += row.node->Name();
    labels.push_back(std::move(label));
  }
  list_.SetItemsKeepingPlace(std::move(labels));
}

void View::SetBounds(ui::Rect r) {
  FocusBox::SetBounds(r);
  list_.SetBounds(r);
}

void View::SetFocused(bool on) {
  FocusBox::SetFocused(on);
  list_.SetFocused(on);
}

const Node* View::Selected() const {
  int i = list_.Selected();
  return i < 0 ? nullptr : rows_[static_cast<std::size_t>(i)].node;
}

// The rows point into the tree the view owns, so a row's node may be changed.
Node* View::selectedMutable() { return const_cast<Node*>(Selected()); }

void View::Refresh() {
  const Node* s = Selected();
  // The path is copied because the refresh destroys the node that s points to.
  std::string keep = s ? s->Path() : "";
  tree_->Root().refresh();
  rowsChanged();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].node->Path() == keep) {
      // Where the row has not moved, a view scrolled away from it stays.
      if (static_cast<int>(i) != list_.Selected()) select(static_cast<int>(i));
      return;
    }
  }
  // The selected entry is gone, so its index stands, limited to the rows: with index 6 and five
  // rows left, the last row, 4, is selected.
  select(list_.Selected());
}

void View::Choose() {
  Node* n = selectedMutable();
  if (!n) return;
  if (n->IsDir()) {
    n->Toggle();
    rowsChanged();
    // Toggling adds or removes rows only after the folder's own, so the index still means the same
    // folder.
    select(list_.Selected());
  } else if (OnOpen) {
    OnOpen(n->Path());
  }
}

bool View::HandleKey(const term::KeyEvent& ev) {
  if (!focused_) return false;
  Node* n = selectedMutable();
  switch (ev.key) {
    case term::Key::CtrlR:
    case term::Key::F5: Refresh(); return true;
    case term::Key::Rune: {
      // A typed letter moves to the next row whose name (not its indentation) starts with it.
      if (ev.Has(term::ModCtrl) || ev.Has(term::ModAlt)) return false;
      int i = ui::NextStartingWith(static_cast<int>(rows_.size()), list_.Selected(), ev.ch,
                                   [this](int k) -> std::string_view { return rows_[static_cast<std::size_t>(k)].node->Name(); });
      if (i >= 0) select(i);
      return true;
    }
    case term::Key::Right:
      if (n && n->IsDir() && !n->Expanded()) {
        n->Expand();
        rowsChanged();
      } else {
        select(list_.Selected() + 1);
      }
      return true;
    case term::Key::Left:
      if (n && n->IsDir() && n->Expanded()) {
        n->Collapse();
        rowsChanged();
        select(list_.Selected());
      } else if (n) {
        int at = list_.Selected(), depth = rows_[static_cast<std::size_t>(at)].Depth;
        // The nearest row above with a smaller depth is the parent. With depths 0, 0, 1, 2, 1,
        // going left from row 4 passes rows 3 and 2 and stops at row 1. A row at depth 0 finds
        // none and the selection stays.
        for (int i = at - 1; i >= 0; --i) {
          if (rows_[static_cast<std::size_t>(i)].Depth < depth) {
            select(i);
            break;
          }
        }
      }
      return true;
    default: return list_.HandleKey(ev);
  }
}

// The list takes the mouse: a click selects the row under the pointer, a
// second click on it within 400 ms chooses it (opens the file, or opens or
// closes the directory), dragging along the rows selects, the wheel moves
// three rows.
bool View::HandleMouse(const term::MouseEvent& ev) { return list_.HandleMouse(ev); }

void View::Draw(ui::Painter& p, const theme::Theme& t) { list_.Draw(p, t); }

}  // namespace velto::filetree
