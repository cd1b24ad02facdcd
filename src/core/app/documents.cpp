// The file commands: open, new, save, save as, close and the question
// about unsaved changes.
#include "core/app/documents.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "core/app/dialogs.h"
#include "core/app/filedialog.h"
#include "core/base/path.h"
#include "core/base/text.h"

namespace velto::app {

namespace {

// tail is the last n parts of a path, joined by "/".
std::string tail(const std::vector<std::string>& parts, std::size_t n) {
  // The start is clamped, so an n beyond the number of parts gives them all. For home, a, x.js and
  // n = 2 the result is a/x.js.
  std::string out;
  for (std::size_t i = parts.size() - std::min(n, parts.size()); i < parts.size(); ++i)
    out += (out.empty() ? "" : "/") + parts[i];
  return out;
}

// Empty parts come from a leading or doubled slash and are dropped: /a//x.js gives a and x.js.
std::vector<std::string> partsOf(std::string_view p) {
  std::vector<std::string> out;
  for (auto& part : Split(p, '/'))
    if (!part.empty()) out.push_back(std::move(part));
  return out;
}

// When no absolute path can be had, the path is used as given, so a name can still be formed.
std::string absolute(const std::string& p) {
  auto a = path::Abs(p);
  return a ? *a : p;
}

// nameOf is the name a buffer shows as: its file's base name, with as many
// parent directories as tell it apart from rivals, the absolute paths of
// the other open files of the same base name.
std::string nameOf(const buffer::Buffer& b, const std::vector<std::string>& rivals) {
  if (b.Path().empty()) return "Untitled";
  if (rivals.empty()) return path::Base(b.Path());
  std::string mine = absolute(b.Path());
  auto parts = partsOf(mine);
  std::vector<std::vector<std::string>> others;
  // A rival with the very same path is left out, since no number of directories would tell the two
  // apart.
  for (const auto& o : rivals)
    if (o != mine) others.push_back(partsOf(o));
  std::size_t n = 1;
  for (; n < parts.size(); ++n) {
    std::string t = tail(parts, n);
    if (std::none_of(others.begin(), others.end(), [&](const auto& o) { return tail(o, n) == t; })) break;
  }
  return tail(parts, n);
}

}  // namespace

// A null window is accepted, and a window with other content gives null, so callers need just one
// check.
std::shared_ptr<editor::View> ViewOf(const std::shared_ptr<ui::Window>& w) {
  return w ? std::dynamic_pointer_cast<editor::View>(w->Content()) : nullptr;
}

Documents::Documents(Host& host) : host_(host) {
  auto window = [&host] { return host.HasWindow(); };
  Commands& c = host.Commands();
  c.Add({.Id = "file.new", .Key = "F4", .Action = [this] { NewFile(); }});
  c.Add({.Id = "file.open", .Key = "F3", .Action = [this] { OpenFile(); }});
  c.Add({.Id = "file.save", .Key = "F2", .Action = [this] { SaveFile(); }, .Enabled = window});
  c.Add({.Id = "file.saveAs", .Action = [this] { SaveFileAs(); }, .Enabled = window});
  // The readers of large files wake the loop; Documents stops them before it goes.
  load_.Wake = [&host] { host.Wake(); };
  host.OnTick(TickStep::LoadDocuments, [this] { takeLoaded(); });
  host.OnTick(TickStep::ReloadChangedFiles, [this] { reloadChangedFiles(); });
  host.OnTick(TickStep::Autosave, [this] { saveDueDocuments(); });
  host.OnQuit([this] { CancelAutosave(); });
}

Documents::~Documents() {
  for (const auto& w : host_.Desktop().Windows())
    if (auto v = ViewOf(w)) v->Buffer().CancelLoad();
}

bool Documents::Loading() const { return loading_ > 0; }

buffer::LoadProgress Documents::LoadProgress() const {
  buffer::LoadProgress all;
  if (loading_ == 0) return all;
  for (const auto& w : host_.Desktop().Windows()) {
    auto v = ViewOf(w);
    if (!v || !v->Buffer().Loading()) continue;
    auto p = v->Buffer().Progress();
    all.Read += p.Read;
    all.Size += p.Size;
  }
  return all;
}

void Documents::takeLoaded() {
  if (loading_ == 0) return;
  int still = 0;
  for (const auto& w : std::vector<std::shared_ptr<ui::Window>>(host_.Desktop().Windows())) {
    auto v = ViewOf(w);
    if (!v || !v->Buffer().Loading()) continue;
    auto took = v->Buffer().TakeLoaded();
    if (!took) {
      // Only the file's beginning is here: the window goes, and with it
      // whatever was typed in it.
      discard(w);
      host_.ShowMessage("Cannot open", took.error().Text());
      continue;
    }
    if (v->Buffer().Loading()) {
      ++still;
      continue;
    }
    refreshTitle(*w);
    Opened(*v);
  }
  loading_ = still;
}

// Compares by address and answers null once the view's window has left the desktop, which callers
// must allow for.
std::shared_ptr<ui::Window> Documents::windowOf(const editor::View* view) const {
  for (const auto& w : host_.Desktop().Windows())
    if (w->Content().get() == view) return w;
  return nullptr;
}

// rivalsOf lists the absolute paths of the other editor windows whose
// files have the same base name as w's.
std::vector<std::string> Documents::rivalsOf(const ui::Window& w, const buffer::Buffer& b) {
  std::vector<std::string> out;
  if (b.Path().empty()) return out;
  auto it = sameName_.find(path::Base(b.Path()));
  if (it == sameName_.end()) return out;
  auto& group = it->second;
  // The groups hold weak pointers, so windows that are gone are swept out here, when the group is
  // next read.
  std::erase_if(group, [](const auto& g) { return g.expired(); });
  for (const auto& g : group) {
    auto other = g.lock();
    auto v = ViewOf(other);
    // A window can outlive its place on the desktop while a dialog's callback still holds it; such
    // a window must not lengthen the names of the others.
    if (other.get() == &w || !v || !onDesktop(other.get())) continue;
    out.push_back(absolute(v->Buffer().Path()));
  }
  return out;
}

bool Documents::onDesktop(const ui::Window* w) const {
  const auto& ws = host_.Desktop().Windows();
  return std::any_of(ws.begin(), ws.end(), [w](const auto& x) { return x.get() == w; });
}

std::string Documents::NameOf(const ui::Window& w, const buffer::Buffer& b) {
  if (b.Path().empty()) {
    if (auto it = givenNames_.find(&b); it != givenNames_.end()) return it->second;
  }
  return nameOf(b, rivalsOf(w, b));
}

// The title is worked out afresh each time from the current rivals, with " *" added while there
// are unsaved changes. Windows without an editor view keep their title.
void Documents::refreshTitle(ui::Window& w) {
  auto v = std::dynamic_pointer_cast<editor::View>(w.Content());
  if (!v) return;
  std::string t = NameOf(w, v->Buffer());
  w.SetTitle(v->Buffer().Modified() ? t + " *" : t);
}

// renamed files w under its buffer's path instead of previous, and names
// again every window that shares either base name with it.
void Documents::renamed(const std::shared_ptr<ui::Window>& w, const std::string& previous) {
  auto v = ViewOf(w);
  if (!v) return;
  std::string now = v->Buffer().Path().empty() ? "" : path::Base(v->Buffer().Path());
  std::string before = previous.empty() ? "" : path::Base(previous);
  // Saving a/x.js as b/x.js leaves the base name alone, so the window stays in its group and is
  // not entered twice; only the titles are renewed. A new base name moves it from one group to the
  // other.
  if (!before.empty() && before != now) leaveGroup(w, before);
  if (!now.empty() && (before != now || previous.empty())) sameName_[now].push_back(w);
  refreshGroup(now);
  // An untitled buffer belongs to no group, so its title is set here and not by refreshGroup.
  refreshTitle(*w);
}

// The windows that remain are named again, since with one rival fewer they may need fewer
// directories. A group left empty is taken out of the map.
void Documents::leaveGroup(const std::shared_ptr<ui::Window>& w, const std::string& name) {
  auto it = sameName_.find(name);
  if (it == sameName_.end()) return;
  std::erase_if(it->second, [&](const auto& g) { return g.expired() || g.lock() == w; });
  if (it->second.empty()) {
    sameName_.erase(it);
    return;
  }
  refreshGroup(name);
}

// Each name depends on the other members, so a change to one means naming the whole group again.
void Documents::refreshGroup(const std::string& name) {
  auto it = sameName_.find(name);
  if (it == sameName_.end()) return;
  auto group = it->second;  // refreshing prunes the group's dead entries
  for (const auto& g : group)
    if (auto other = g.lock()) refreshTitle(*other);
}

// The starting point for the Open dialog: the active file's own path, else the project directory,
// else the working directory.
std::string Documents::currentDirectory() const {
  if (auto v = host_.ActiveView(); v && !v->Buffer().Path().empty()) return v->Buffer().Path();
  const auto& wd = host_.ProjectDir();
  return wd ? *wd : ".";
}

void Documents::OpenFile() {
  auto fd = NewFileDialog("Open", currentDirectory(), host_.ScreenRect());
  // The callback holds fd, which keeps the file dialog's object and its chosen path available
  // until the result arrives.
  host_.PushModal(fd->Dialog(), [this, fd](int result) {
    if (result == ui::ResultOK) Open(fd->Path());
  });
}

void Documents::Open(const std::string& p) { OpenAll({p}); }

void Documents::OpenAll(const std::vector<std::string>& paths) {
  // One index of the open files for the whole batch, so that opening n
  // files costs n canonical paths, not n times the windows already open.
  std::unordered_map<std::string, std::shared_ptr<ui::Window>> open;
  for (const auto& w : host_.Desktop().Windows()) {
    auto v = ViewOf(w);
    if (!v || v->Buffer().Path().empty()) continue;
    const std::string& bp = v->Buffer().Path();
    auto known = canonical_.find(bp);
    open.emplace(known != canonical_.end() ? known->second : path::CanonicalPath(bp), w);
  }
  for (const auto& p : paths) {
    if (p.empty()) continue;
    std::string canon = path::CanonicalPath(p);
    if (auto it = open.find(canon); it != open.end()) {
      host_.Desktop().Focus(it->second.get());
      continue;
    }
    auto b = buffer::Buffer::OpenInBackground(p, load_);
    if (!b) {
      host_.ShowMessage("Cannot open", b.error().Text());
      continue;
    }
    OpenBuffer(std::make_shared<buffer::Buffer>(std::move(*b)));
    open.emplace(canon, host_.Desktop().Active());
  }
}

void Documents::OpenBuffer(std::shared_ptr<buffer::Buffer> buf, std::string name) {
  if (!name.empty()) givenNames_[buf.get()] = std::move(name);
  auto view = editor::NewView(buf, host_.Clipboard());
  auto w = ui::NewWindow("", view);
  w->SetClosable(true);
  w->SetGrow(ui::GrowWidth | ui::GrowHeight);
  editor::View* rawView = view.get();
  ui::Window* rawWindow = w.get();
  w->OnClose = [this, rawWindow] {
    for (const auto& other : host_.Desktop().Windows()) {
      if (other.get() == rawWindow) {
        CloseWindow(other);
        break;
      }
    }
    return true;
  };
  view->OnChange = [this, rawView, rawWindow] { viewChanged(*rawView, *rawWindow); };
  host_.OpenWindow(w);
  renamed(w, "");
  if (!buf->Path().empty()) stampFile(buf->Path());
  if (buf->Loading()) {
    ++loading_;
    return;
  }
  Opened(*view);
}

// Runs on every change in the view: the title gains or loses its star first, then listeners hear
// of it, and last the edit is noted for autosave.
void Documents::viewChanged(editor::View& view, ui::Window& w) {
  refreshTitle(w);
  Changed(view);
  noteEdit();
}

void Documents::NewFile() { OpenBuffer(std::make_shared<buffer::Buffer>()); }

// An untitled buffer passes an empty path, which saveView turns into a Save as dialog.
void Documents::SaveFile() {
  auto v = host_.ActiveView();
  if (!v) return;
  saveView(v, v->Buffer().Path(), nullptr);
}

void Documents::SaveFileAs() {
  auto v = host_.ActiveView();
  if (!v) return;
  saveAsThen(v, nullptr);
}

void Documents::saveAsThen(const std::shared_ptr<editor::View>& view, std::function<void()> then) {
  auto fd = NewFileDialog("Save as", view->Buffer().Path(), host_.ScreenRect());
  // The callback shares ownership of the view, so the buffer lasts while the dialog is up. Any
  // result but OK drops then without running it.
  host_.PushModal(fd->Dialog(), [this, fd, view, then](int result) {
    if (result == ui::ResultOK) saveView(view, fd->Path(), then);
  });
}

void Documents::saveView(const std::shared_ptr<editor::View>& view, const std::string& p,
                         std::function<void()> then) {
  // An empty path has two meanings. For a buffer without a file it asks for a name, again if the
  // dialog was answered with none; for a buffer that has a file it ends the save with nothing
  // written.
  if (p.empty()) {
    if (view->Buffer().Path().empty()) saveAsThen(view, std::move(then));
    return;
  }
  confirmSave(view, p, std::move(then), 0);
}

// confirmSave asks, from question step on, whatever must be agreed before
// writing view's buffer to p: each Yes goes on to the next question, and the
// write comes after the last.
void Documents::confirmSave(const std::shared_ptr<editor::View>& view, const std::string& p,
                            std::function<void()> then, int step) {
  const buffer::Buffer& b = view->Buffer();
  // Canonical paths are compared, so choosing the buffer's own file under another spelling in Save
  // as is not taken for replacing a different file.
  bool ownFile = !b.Path().empty() && path::CanonicalPath(b.Path()) == path::CanonicalPath(p);
  std::string name = path::Base(p);
  // Steps whose condition does not hold are passed over. For its own file, changed on disk and
  // holding invalid UTF-8, step 0 is skipped, step 1 asks, and Yes resumes at step 2, which asks
  // again. The next Yes enters with step 3, so the loop does not run and the file is written.
  for (; step < 3; ++step) {
    std::string title = "Save", question;
    if (step == 0 && !ownFile && stampOf(p).exists) {
      title = "Save as";
      question = name + " already exists. Replace it?";
    } else if (step == 1 && ownFile && b.ChangedOnDisk() && stampOf(p).exists) {
      question = name + " was changed by another program. Replace it with your version?";
    } else if (step == 2 && b.HadInvalidUTF8()) {
      // Writing would replace the bytes that are not UTF-8.
      question = "Bytes not in UTF-8 become U+FFFD. Save?";
    }
    if (question.empty()) continue;
    auto d = NewConfirmDialog(title, question, host_.ScreenRect());
    host_.PushModal(d, [this, view, p, then, step](int result) {
      // No and Cancel both end the save here: nothing is written and then is not run.
      if (result == ui::ResultOK) confirmSave(view, p, then, step + 1);
    });
    return;
  }
  writeView(view, p, std::move(then));
}

void Documents::writeView(const std::shared_ptr<editor::View>& view, const std::string& p,
                          std::function<void()> then) {
  buffer::Buffer& b = view->Buffer();
  // The old path and whether the file existed are taken before the write, since SaveAs can change
  // both.
  std::string previous = b.Path();
  bool existed = stampOf(p).exists;
  // On failure then is not run, so a window waiting to close stays open with its text, and an exit
  // in progress stops.
  if (auto s = b.SaveAs(p, saveOptions()); !s) {
    host_.ShowMessage("Cannot save", s.error().Text());
    return;
  }
  afterSave(view, !existed, previous);
  if (then) then();
}

void Documents::Moved(const std::shared_ptr<editor::View>& view, const std::string& to) {
  std::string previous = view->Buffer().Path();
  view->Buffer().SetPath(to);
  stampFile(to);
  view->RefreshSyntax();
  if (auto w = windowOf(view.get())) renamed(w, previous);
  Closed(previous);
  Opened(*view);
}

void Documents::Deleted(const std::shared_ptr<editor::View>& view) {
  if (auto w = windowOf(view.get())) discard(w);
}

void Documents::afterSave(const std::shared_ptr<editor::View>& view, bool created, const std::string& previous) {
  buffer::Buffer& b = view->Buffer();
  // Forgets why autosave last skipped this buffer, so that a later reason is reported again.
  autosaveSkipped_.erase(&b);
  stampFile(b.Path());
  view->RefreshSyntax();
  // The window may already be gone, in which case there is no title or group to update.
  if (auto w = windowOf(view.get())) renamed(w, previous);
  host_.Message("Saved " + path::Base(b.Path()));
  Saved(*view, created, previous);
}

// Closes without a question when the window holds no editor, has no changes, or autosave has taken
// care of them. The order matters: savedByAutosave is tried only for a modified buffer.
void Documents::CloseWindow(const std::shared_ptr<ui::Window>& w) {
  auto v = ViewOf(w);
  if (!v || !v->Buffer().Modified() || savedByAutosave(w)) {
    discard(w);
    return;
  }
  askToSave("Close", w, nullptr);
}

// The window must hold an editor view, which both callers check first. Cancel matches neither
// branch of the callback, so the window stays and then is dropped.
void Documents::askToSave(const std::string& title, const std::shared_ptr<ui::Window>& w,
                          std::function<void()> then) {
  auto v = ViewOf(w);
  auto d = NewConfirmDialog(title, NameOf(*w, v->Buffer()) + " has unsaved changes. Save them?", host_.ScreenRect());
  host_.PushModal(d, [this, w, v, then](int result) {
    // Passed on as the save's continuation, this runs only after a successful write. An untitled
    // buffer goes through Save as first, and cancelling there keeps the window too.
    auto done = [this, w, then] {
      discard(w);
      if (then) then();
    };
    if (result == ui::ResultOK) {
      // The window goes only once its text is safely on disk.
      host_.Desktop().Focus(w.get());
      saveView(v, v->Buffer().Path(), done);
    } else if (result == ui::ResultNo) {
      done();
    }
  });
}

void Documents::discard(const std::shared_ptr<ui::Window>& w) {
  if (auto v = ViewOf(w)) {
    autosaveSkipped_.erase(&v->Buffer());
    givenNames_.erase(&v->Buffer());
    Closed(v->Buffer().Path());
  }
  host_.Desktop().Remove(w.get());
  if (auto v = ViewOf(w); v && !v->Buffer().Path().empty()) leaveGroup(w, path::Base(v->Buffer().Path()));
}

// Handles one window per call, because the answer arrives later in a callback. Each Yes or No
// discards that window and starts over from the bottom, so the rounds come to an end. With two
// modified windows it asks twice, and the third call finds none and runs then. Unmodified windows
// stay open.
void Documents::ConfirmAll(std::function<void()> then) {
  for (const auto& w : host_.Desktop().Windows()) {
    auto v = ViewOf(w);
    if (!v || !v->Buffer().Modified() || savedByAutosave(w)) continue;
    askToSave("Exit", w, [this, then] { ConfirmAll(then); });
    return;
  }
  then();
}

std::shared_ptr<editor::View> Documents::ViewFor(const std::string& path) const {
  std::string want = path::CanonicalPath(path);
  for (const auto& w : host_.Desktop().Windows()) {
    auto v = ViewOf(w);
    if (v && !v->Buffer().Path().empty() && path::CanonicalPath(v->Buffer().Path()) == want) return v;
  }
  return nullptr;
}

}  // namespace velto::app
