// Autosave, and buffers whose files change on disk.
#include <sys/stat.h>

#include "core/app/app.h"
#include "core/base/path.h"

namespace velto::app {

namespace {

std::shared_ptr<editor::View> viewIn(const std::shared_ptr<ui::Window>& w) {
  return std::dynamic_pointer_cast<editor::View>(w->Content());
}

}  // namespace

App::FileStamp App::stampOf(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return {};
  return FileStamp{true, static_cast<long long>(st.st_size),
                   static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                   static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_dev)};
}

void App::noteEdit() {
  if (!autosave_.enabled) return;
  autosave_.due = now_() + autosave_.delay;
  if (!autosave_.timer) autosave_.timer = std::make_unique<Alarm>([this] { wake(); });
  autosave_.timer->Set(Alarm::Clock::now() + autosave_.delay);
}

void App::cancelAutosave() {
  autosave_.due.reset();
  if (autosave_.timer) autosave_.timer->Cancel();
}

void App::saveDueDocuments() {
  if (!autosave_.due || now_() < *autosave_.due) return;
  cancelAutosave();
  for (const auto& w : std::vector<std::shared_ptr<ui::Window>>(desktop_.Windows())) {
    auto v = viewIn(w);
    if (v && v->Buffer().Modified() && !v->Buffer().Path().empty()) writeQuietly(v);
  }
}

bool App::writeQuietly(const std::shared_ptr<editor::View>& view) {
  buffer::Buffer& b = view->Buffer();
  bool existed = stampOf(b.Path()).exists;
  if (auto s = b.SaveAs(b.Path()); !s) {
    Message("Cannot save " + path::Base(b.Path()) + ": " + s.error().Text());
    return false;
  }
  afterSave(view, !existed);
  return true;
}

bool App::savedByAutosave(const std::shared_ptr<ui::Window>& w) {
  auto v = viewIn(w);
  if (!v || !autosave_.enabled || !v->Buffer().Modified() || v->Buffer().Path().empty()) return false;
  return writeQuietly(v);
}

void App::stampFile(const std::string& p) { fileStamps_[path::CanonicalPath(p)] = stampOf(p); }

void App::reloadChangedFiles() {
  // Paths are made canonical once per path, not on every tick.
  std::map<std::string, std::string> canonical;
  std::set<std::string> open;
  for (const auto& w : std::vector<std::shared_ptr<ui::Window>>(desktop_.Windows())) {
    auto v = viewIn(w);
    if (!v || v->Buffer().Path().empty()) continue;
    const std::string& p = v->Buffer().Path();
    auto known = canonical_.find(p);
    std::string canon = known != canonical_.end() ? known->second : path::CanonicalPath(p);
    canonical[p] = canon;
    open.insert(canon);
    FileStamp now = stampOf(v->Buffer().Path());
    auto it = fileStamps_.find(canon);
    bool changed = it != fileStamps_.end() && !(it->second == now);
    fileStamps_[canon] = now;
    if (changed) fileChangedOnDisk(v, *w, now.exists);
  }
  std::erase_if(fileStamps_, [&](const auto& kv) { return !open.contains(kv.first); });
  canonical_ = std::move(canonical);
  std::lock_guard lock(fileWatchMu_);
  fileWatch_ = fileStamps_;
}

void App::fileChangedOnDisk(const std::shared_ptr<editor::View>& view, ui::Window& w, bool exists) {
  buffer::Buffer& b = view->Buffer();
  std::string name = path::Base(b.Path());
  if (!exists) {
    // Nothing to reload; saving writes the file again.
    Message(name + " was removed on disk; the text is kept");
    return;
  }
  if (b.Modified()) {
    Message(name + " changed on disk; your unsaved changes are kept");
    return;
  }
  auto changed = b.Reload();
  stampFile(b.Path());
  if (!changed || !*changed) return;
  view->RefreshSyntax();
  refreshTitle(w);
  // The whole text is built only when a server will read it.
  if (language_.Ready()) language_.DidChange(b.Path(), b.Text());
  Message("Reloaded " + name);
}

void App::watchTick() {
  bool differs = false;
  {
    std::lock_guard lock(fileWatchMu_);
    for (const auto& [p, stamp] : fileWatch_) {
      if (!(stampOf(p) == stamp)) {
        differs = true;
        break;
      }
    }
  }
  if (differs) wake();
}

}  // namespace velto::app
