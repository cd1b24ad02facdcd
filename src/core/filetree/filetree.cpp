#include "core/filetree/filetree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/base/path.h"
#include "core/theme/theme.h"
#include "core/ui/listbox.h"

namespace velto::filetree {

std::vector<Node> Node::readChildren() const {
  std::vector<Node> dirs, files;
  DIR* d = ::opendir(path_.c_str());
  if (!d) return dirs;  // an unreadable directory shows no children
  std::string prefix = path_ == "/" ? "/" : path_ + "/";
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || n == ".git") continue;
    bool dir = e->d_type == DT_DIR;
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

void Node::Expand() {
  if (!isDir_) return;
  if (!loaded_) {
    children_ = readChildren();
    loaded_ = true;
  }
  expanded_ = true;
}

void Node::refresh() {
  if (!isDir_ || !loaded_) return;
  std::vector<Node> fresh = readChildren();
  for (auto& n : fresh) {
    if (!n.isDir_) continue;
    for (auto& old : children_) {
      if (old.isDir_ && old.name_ == n.name_) {
        n.expanded_ = old.expanded_;
        n.loaded_ = old.loaded_;
        n.children_ = std::move(old.children_);
        n.refresh();
        break;
      }
    }
  }
  children_ = std::move(fresh);
}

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

const std::vector<Row>& View::rows() const {
  if (!rowsValid_) {
    rows_ = tree_->Rows();
    rowsValid_ = true;
  }
  return rows_;
}

const Node* View::Selected() const {
  const auto& rows = this->rows();
  if (rows.empty()) return nullptr;
  return rows[static_cast<std::size_t>(std::clamp(selected_, 0, static_cast<int>(rows.size()) - 1))].node;
}

Node* View::selectedMutable() { return const_cast<Node*>(Selected()); }

void View::select(int i) {
  follow_ = true;
  int n = static_cast<int>(rows().size());
  selected_ = std::clamp(i, 0, std::max(n - 1, 0));
}

void View::Refresh() {
  const Node* s = Selected();
  std::string keep = s ? s->Path() : "";
  tree_->Root().refresh();
  rowsValid_ = false;
  const auto& rows = this->rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].node->Path() == keep) {
      selected_ = static_cast<int>(i);
      return;
    }
  }
  select(selected_);
}

void View::Choose() {
  Node* n = selectedMutable();
  if (!n) return;
  if (n->IsDir()) {
    n->Toggle();
    rowsValid_ = false;
    select(selected_);
  } else if (OnOpen) {
    OnOpen(n->Path());
  }
}

bool View::HandleKey(const term::KeyEvent& ev) {
  if (!focused_) return false;
  const auto rows = this->rows();
  int page = std::max(bounds_.H, 1);
  switch (ev.key) {
    case term::Key::Up: select(selected_ - 1); return true;
    case term::Key::Down: select(selected_ + 1); return true;
    case term::Key::PgUp: select(selected_ - page); return true;
    case term::Key::PgDn: select(selected_ + page); return true;
    case term::Key::Home: select(0); return true;
    case term::Key::End: select(static_cast<int>(rows.size()) - 1); return true;
    case term::Key::Enter: Choose(); return true;
    case term::Key::CtrlR:
    case term::Key::F5: Refresh(); return true;
    case term::Key::Rune: {
      // A typed letter moves to the next row whose name starts with it.
      if (ev.Has(term::ModCtrl) || ev.Has(term::ModAlt)) return false;
      int i = ui::NextStartingWith(static_cast<int>(rows.size()), selected_, ev.ch, [&rows](int k) -> std::string_view {
        return rows[static_cast<std::size_t>(k)].node->Name();
      });
      if (i >= 0) select(i);
      return true;
    }
    case term::Key::Right: {
      Node* n = selectedMutable();
      if (n && n->IsDir() && !n->Expanded()) {
        n->Expand();
        rowsValid_ = false;
      } else {
        select(selected_ + 1);
      }
      return true;
    }
    case term::Key::Left: {
      Node* n = selectedMutable();
      if (n && n->IsDir() && n->Expanded()) {
        n->Collapse();
        rowsValid_ = false;
        select(selected_);
      } else if (!rows.empty()) {
        int depth = rows[static_cast<std::size_t>(selected_)].Depth;
        for (int i = selected_ - 1; i >= 0; --i) {
          if (rows[static_cast<std::size_t>(i)].Depth < depth) {
            selected_ = i;
            follow_ = true;
            break;
          }
        }
      }
      return true;
    }
    default: return false;
  }
}

// A click selects the row under the pointer; a second click on the same
// row within 400 ms chooses it (opens the file, or opens or closes the
// directory). Motion with the button held does neither.
bool View::HandleMouse(const term::MouseEvent& ev) {
  ui::Phase phase = press_.Next(ev);
  const int h = bounds_.H, n = static_cast<int>(rows().size());
  if (phase == ui::Phase::Drag || phase == ui::Phase::Release) {
    if (thumbHeld_) {
      top_ = std::clamp(ui::ThumbPosition(ev.y - bounds_.Y, h, h, n), 0, std::max(n - h, 0));
      follow_ = false;
    }
    if (phase == ui::Phase::Release) thumbHeld_ = false;
    return true;
  }
  if (!hit(ev)) {
    if (phase == ui::Phase::Press) press_.Reset();
    return false;
  }
  if (phase == ui::Phase::Press && ui::Primary(ev) && ev.x == bounds_.Right() - 1 && h >= 2) {
    // The scroll bar: an arrow scrolls a row, the track a page, the thumb drags.
    ui::BarPart part = ui::HitBar(ev.y - bounds_.Y, h, top_, h, n);
    thumbHeld_ = part == ui::BarPart::Thumb;
    if (!thumbHeld_) top_ = std::clamp(ui::PressBar(part, top_, h), 0, std::max(n - h, 0));
    follow_ = false;
  } else if (phase == ui::Phase::Press && ui::Primary(ev)) {
    int i = top_ + (ev.y - bounds_.Y);
    auto t = now();
    bool twice = i == lastClick_.row && i == selected_ && i < n && t - lastClick_.when <= std::chrono::milliseconds(400);
    if (twice) {
      lastClick_ = {};
      Choose();
    } else {
      select(i);
      lastClick_ = {i, t};
    }
  } else if (ev.buttons & term::WheelUp) {
    select(selected_ - 3);
  } else if (ev.buttons & term::WheelDown) {
    select(selected_ + 3);
  }
  return true;
}

void View::Draw(ui::Painter& parent, const theme::Theme& t) {
  ui::Painter p = parent.Sub(bounds_);
  p.Clear(t.Style("tree.text"));
  const auto& rows = this->rows();
  int h = bounds_.H, w = bounds_.W - 1, n = static_cast<int>(rows.size());
  if (follow_) {
    if (selected_ < top_) top_ = selected_;
    if (selected_ >= top_ + h) top_ = selected_ - h + 1;
  }
  top_ = std::clamp(top_, 0, std::max(n - h, 0));
  for (int r = 0; r < h && top_ + r < n; ++r) {
    const Row& row = rows[static_cast<std::size_t>(top_ + r)];
    bool sel = top_ + r == selected_;
    term::Style st = sel ? t.Style(focused_ ? "tree.selected" : "tree.unfocused")
                         : t.Style(row.node->IsDir() ? "tree.directory" : "tree.text");
    if (sel) p.HLine(0, r, w, U' ', st);
    std::string label(static_cast<std::size_t>(2 * row.Depth), ' ');
    label += row.node->IsDir() ? (row.node->Expanded() ? "\u25bc " : "\u25b6 ") : "  ";
    label += row.node->Name();
    p.TextLimited(0, r, w, label, st);
  }
  ui::DrawVScrollBar(p, bounds_.W - 1, 0, h, top_, h, n, t.Style("scrollbar"), t.Style("scrollbar.thumb"));
}

}  // namespace velto::filetree
