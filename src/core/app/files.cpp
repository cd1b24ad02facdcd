// The file commands: open, new, save, save as, close and quit.
#include <sys/stat.h>

#include "core/app/app.h"
#include "core/app/dialogs.h"
#include "core/app/filedialog.h"
#include "core/base/path.h"

namespace velto::app {

namespace {

std::string windowTitle(const buffer::Buffer& b) {
  std::string t = b.Path().empty() ? "Untitled" : path::Base(b.Path());
  return b.Modified() ? t + " *" : t;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Null for no window and for a window whose content is not an editor, so callers test just the
// result.
std::shared_ptr<editor::View> viewOf(const std::shared_ptr<ui::Window>& w) {
  return w ? std::dynamic_pointer_cast<editor::View>(w->Content()) : nullptr;
}

}  // namespace

std::shared_ptr<editor::View> App::activeView() const { return viewOf(desktop_.Active()); }

std::shared_ptr<ui::Window> App::windowOf(const editor::View* view) const {
  for (const auto& w : desktop_.Windows())
    if (w->Content().get() == view) return w;
  return nullptr;
}

void App::refreshTitle(ui::Window& w) {
  if (auto v = std::dynamic_pointer_cast<editor::View>(w.Content())) w.SetTitle(windowTitle(v->Buffer()));
}

// Returns the active buffer's whole path; FileDialog splits it into directory and name. With no
// editor or an untitled buffer it is empty, and the dialog starts in the working directory.
std::string App::currentDirectory() const {
  auto v = activeView();
  return v ? v->Buffer().Path() : "";
}

void App::OpenFile() {
  auto fd = NewFileDialog("Open", currentDirectory(), screenRect());
  pushModal(fd->Dialog(), [this, fd](int result) {
    if (result == ui::ResultOK) Open(fd->Path());
  });
}

// Paths are compared in canonical form, so "./a.js" or a path through a link focuses the window
// already open instead of making a second buffer for one file.
void App::Open(const std::string& p) {
  if (p.empty()) return;
  std::string canon = path::CanonicalPath(p);
  for (const auto& w : desktop_.Windows()) {
    auto v = viewOf(w);
    if (v && !v->Buffer().Path().empty() && path::CanonicalPath(v->Buffer().Path()) == canon) {
      desktop_.Focus(w.get());
      return;
    }
  }
  auto b = buffer::Buffer::Open(p);
  if (!b) {
    ShowMessage("Cannot open", b.error().Text());
    return;
  }
  openBuffer(std::make_shared<buffer::Buffer>(std::move(*b)));
}

void App::openBuffer(std::shared_ptr<buffer::Buffer> buf) {
  auto view = editor::NewView(buf, clipboard_);
  auto w = ui::NewWindow(windowTitle(*buf), view);
  w->SetClosable(true);
  w->SetGrow(ui::GrowWidth | ui::GrowHeight);
  // Plain pointers, because the callbacks are stored in the window and view themselves, and shared
  // ones would keep both alive for good.
  editor::View* rawView = view.get();
  ui::Window* rawWindow = w.get();
  // closeWindow needs the shared pointer, so it is looked up by address. The loop stops at once,
  // since closing may have changed the list it walks.
  w->OnClose = [this, rawWindow] {
    for (const auto& other : desktop_.Windows()) {
      if (other.get() == rawWindow) {
        closeWindow(other);
        break;
      }
    }
    return true;
  };
  view->OnChange = [this, rawView, rawWindow] { viewChanged(*rawView, *rawWindow); };
  openWindow(w);
  if (!buf->Path().empty()) stampFile(buf->Path());
  if (language_.Ready()) language_.DidOpen(buf->Path(), buf->Text());
}

void App::viewChanged(editor::View& view, ui::Window& w) {
  refreshTitle(w);
  // The whole text is built only when a server will read it (every keystroke).
  if (language_.Ready()) language_.DidChange(view.Buffer().Path(), view.Buffer().Text());
  noteEdit();
}

void App::NewFile() {
  auto b = std::make_shared<buffer::Buffer>();
  openBuffer(b);
}

void App::SaveFile() {
  auto v = activeView();
  if (!v) return;
  saveView(v, v->Buffer().Path(), nullptr);
}

void App::SaveFileAs() {
  auto v = activeView();
  if (!v) return;
  saveAsThen(v, nullptr);
}

// The continuation then travels with the save and is dropped on Cancel, so a close or quit waiting
// for it goes no further.
void App::saveAsThen(const std::shared_ptr<editor::View>& view, std::function<void()> then) {
  auto fd = NewFileDialog("Save as", view->Buffer().Path(), screenRect());
  pushModal(fd->Dialog(), [this, fd, view, then](int result) {
    if (result == ui::ResultOK) saveView(view, fd->Path(), then);
  });
}

// The steps of a save run from here: a name if there is none, consent if bytes would be lost, then
// writeView. An empty p for an untitled buffer opens Save as; for a named one it does nothing.
void App::saveView(const std::shared_ptr<editor::View>& view, const std::string& p, std::function<void()> then) {
  if (p.empty()) {
    if (view->Buffer().Path().empty()) saveAsThen(view, std::move(then));
    return;
  }
  if (view->Buffer().HadInvalidUTF8()) {
    // Writing would replace the bytes that are not UTF-8: ask first.
    auto d = NewConfirmDialog("Save", "Bytes not in UTF-8 become U+FFFD. Save?", screenRect());
    pushModal(d, [this, view, p, then](int result) {
      if (result == ui::ResultOK) writeView(view, p, then);
    });
    return;
  }
  writeView(view, p, std::move(then));
}

void App::writeView(const std::shared_ptr<editor::View>& view, const std::string& p, std::function<void()> then) {
  buffer::Buffer& b = view->Buffer();
  // The old path and whether the target exists must be read before SaveAs, which changes the
  // buffer's path and creates the file.
  std::string previous = b.Path();
  bool existed = exists(p);
  if (auto s = b.SaveAs(p); !s) {
    ShowMessage("Cannot save", s.error().Text());
    return;
  }
  // The language server is told that the old document is closed when the save moved the buffer to
  // another file; afterSave then announces the new one.
  if (!previous.empty() && path::CanonicalPath(previous) != path::CanonicalPath(p)) language_.DidClose(previous);
  afterSave(view, !existed);
  // Reached only when the write succeeded, so a failed save never discards a window or continues a
  // quit.
  if (then) then();
}

void App::afterSave(const std::shared_ptr<editor::View>& view, bool created) {
  buffer::Buffer& b = view->Buffer();
  stampFile(b.Path());
  view->RefreshSyntax();
  if (auto w = windowOf(view.get())) refreshTitle(*w);
  if (!language_.Ready()) {
    // Nothing listens: spare building the whole text.
  } else if (language_.Knows(b.Path())) {
    language_.DidSave(b.Path(), b.Text());
  } else {
    language_.DidOpen(b.Path(), b.Text());
  }
  if (created) language_.FileCreated(b.Path());
  if (treeView_) treeView_->Refresh();
  Message("Saved " + path::Base(b.Path()));
  reapplySettings(b.Path());
}

void App::CloseFile() {
  if (auto w = desktop_.Active()) closeWindow(w);
}

// Windows without an editor, unmodified buffers and those for which savedByAutosave returns true
// go without a question. Otherwise OK saves and then discards, No discards, and any other answer
// leaves the window open.
void App::closeWindow(const std::shared_ptr<ui::Window>& w) {
  if (w == treeWindow_) {
    closeTree();
    return;
  }
  auto v = viewOf(w);
  if (!v || !v->Buffer().Modified() || savedByAutosave(w)) {
    discard(w);
    return;
  }
  auto d = NewConfirmDialog("Close", w->Title() + " has unsaved changes. Save them?", screenRect());
  pushModal(d, [this, w, v](int result) {
    if (result == ui::ResultOK) {
      // The window goes only once its text is safely on disk.
      saveView(v, v->Buffer().Path(), [this, w] { discard(w); });
    } else if (result == ui::ResultNo) {
      discard(w);
    }
  });
}

// The path is read from the view before the window is removed from the desktop.
void App::discard(const std::shared_ptr<ui::Window>& w) {
  if (auto v = viewOf(w)) language_.DidClose(v->Buffer().Path());
  desktop_.Remove(w.get());
}

// Asks about one window at a time: pushModal does not wait for the answer, so the loop returns
// after the first question and the callback calls Quit again. With two modified files, No to the
// first removes it, the second call asks about the other, and a third finds nothing left and
// quits. Cancel stops the chain, but windows already discarded stay closed.
void App::Quit() {
  for (const auto& w : desktop_.Windows()) {
    auto v = viewOf(w);
    if (!v || !v->Buffer().Modified() || savedByAutosave(w)) continue;
    auto d = NewConfirmDialog("Exit", w->Title() + " has unsaved changes. Save them?", screenRect());
    pushModal(d, [this, w, v](int result) {
      if (result == ui::ResultOK) {
        desktop_.Focus(w.get());
        saveView(v, v->Buffer().Path(), [this, w] {
          discard(w);
          Quit();
        });
      } else if (result == ui::ResultNo) {
        // The window has to go before Quit runs again, or the same modified buffer would be asked
        // about without end.
        discard(w);
        Quit();
      }
    });
    return;
  }
  // Reached only when no window is left to ask about, so a cancelled quit does not cancel
  // autosave.
  cancelAutosave();
  quitting_ = true;
}

}  // namespace velto::app
