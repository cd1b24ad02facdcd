// Autosave, and buffers whose files change on disk.
#include <set>

#include "core/app/documents.h"
#include "core/base/path.h"

namespace velto::app {

Documents::FileStamp Documents::stampOf(const std::string& p) { return buffer::StampOf(p); }

buffer::SaveOptions Documents::saveOptions() const { return {.BackupDir = host_.Profile().BackupDir()}; }

// A zero or negative delay keeps the one already set. A changed delay applies from the next
// noteEdit; a countdown that is already running keeps its due time.
void Documents::SetAutosave(bool enabled, Duration delay) {
  autosave_.enabled = enabled;
  if (delay.count() > 0) autosave_.delay = delay;
  if (!autosave_.enabled) CancelAutosave();
}

void Documents::noteEdit() {
  if (!autosave_.enabled) return;
  autosave_.due = host_.Now() + autosave_.delay;
  if (!autosave_.timer) autosave_.timer = std::make_unique<Alarm>([this] { host_.Wake(); });
  autosave_.timer->Set(Alarm::Clock::now() + autosave_.delay);
}

void Documents::CancelAutosave() {
  autosave_.due.reset();
  if (autosave_.timer) autosave_.timer->Cancel();
}

void Documents::saveDueDocuments() {
  if (!autosave_.due || host_.Now() < *autosave_.due) return;
  // A file still loading is saved once it is whole: the due time stays,
  // and its reader wakes the loop until then.
  for (const auto& w : host_.Desktop().Windows())
    if (auto v = ViewOf(w); v && v->Buffer().Loading() && v->Buffer().Modified()) return;
  CancelAutosave();
  for (const auto& w : std::vector<std::shared_ptr<ui::Window>>(host_.Desktop().Windows())) {
    auto v = ViewOf(w);
    if (v && v->Buffer().Modified() && !v->Buffer().Path().empty()) writeQuietly(v);
  }
}

bool Documents::writeQuietly(const std::shared_ptr<editor::View>& view) {
  buffer::Buffer& b = view->Buffer();
  // Only a save the user asked for, after the question, replaces a file
  // another program changed, or the bytes of one that was not UTF-8.
  std::string skip;
  // A file that was removed does not count as changed here; saving simply creates it again.
  if (b.ChangedOnDisk() && stampOf(b.Path()).exists) {
    skip = "it was changed by another program";
  } else if (b.HadInvalidUTF8()) {
    skip = "its bytes are not all UTF-8";
  }
  if (!skip.empty()) {
    // The map keeps the last reason given for each buffer, so the message appears once and returns
    // only when the reason differs.
    auto [it, added] = autosaveSkipped_.try_emplace(&b, skip);
    if (added || it->second != skip) host_.Message("Autosave left " + path::Base(b.Path()) + " alone: " + skip);
    it->second = skip;
    return false;
  }
  // Must be read before SaveAs, which creates the file and would make it look as if it had been
  // there all along.
  bool existed = stampOf(b.Path()).exists;
  if (auto s = b.SaveAs(b.Path(), saveOptions()); !s) {
    host_.Message("Cannot save " + path::Base(b.Path()) + ": " + s.error().Text());
    return false;
  }
  afterSave(view, !existed, b.Path());
  return true;
}

// Writes at once, without waiting for the delay. False means nothing was written, so the caller
// still has to ask about unsaved text.
bool Documents::savedByAutosave(const std::shared_ptr<ui::Window>& w) {
  auto v = ViewOf(w);
  if (!v || !autosave_.enabled || !v->Buffer().Modified() || v->Buffer().Path().empty()) return false;
  return writeQuietly(v);
}

void Documents::stampFile(const std::string& p) { fileStamps_[path::CanonicalPath(p)] = stampOf(p); }

void Documents::SetWatched(bool on) {
  watched_ = on;
  seen_.clear();  // the next tick looks
}

bool Documents::openFilesAsSeen() const {
  std::size_t i = 0;
  for (const auto& w : host_.Desktop().Windows()) {
    auto v = ViewOf(w);
    if (!v || v->Buffer().Path().empty()) continue;
    if (i >= seen_.size() || seen_[i].view != v.get() || seen_[i].loading != v->Buffer().Loading() ||
        seen_[i].path != v->Buffer().Path())
      return false;
    ++i;
  }
  return i == seen_.size();
}

void Documents::reloadChangedFiles() {
  // With the watch running, a stat of every open file on every turn of the
  // loop (each key) would only repeat what it does each second.
  if (watched_ && !watchSawChange_.exchange(false) && openFilesAsSeen()) return;
  seen_.clear();
  for (const auto& w : host_.Desktop().Windows()) {
    auto v = ViewOf(w);
    if (v && !v->Buffer().Path().empty()) seen_.push_back({v.get(), v->Buffer().Path(), v->Buffer().Loading()});
  }
  // Paths are made canonical once per path, not on every tick.
  std::map<std::string, std::string> canonical;
  std::set<std::string> open;
  for (const auto& w : std::vector<std::shared_ptr<ui::Window>>(host_.Desktop().Windows())) {
    auto v = ViewOf(w);
    if (!v || v->Buffer().Path().empty()) continue;
    const std::string& p = v->Buffer().Path();
    auto known = canonical_.find(p);
    std::string canon = known != canonical_.end() ? known->second : path::CanonicalPath(p);
    canonical[p] = canon;
    open.insert(canon);
    // A file still loading is looked at once it is whole, against the
    // stamp it had when it was opened.
    if (v->Buffer().Loading()) continue;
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

void Documents::fileChangedOnDisk(const std::shared_ptr<editor::View>& view, ui::Window& w, bool exists) {
  buffer::Buffer& b = view->Buffer();
  std::string name = path::Base(b.Path());
  if (!exists) {
    // Nothing to reload; saving writes the file again.
    host_.Message(name + " was removed on disk; the text is kept");
    return;
  }
  if (b.Modified()) {
    host_.Message(name + " changed on disk; your unsaved changes are kept");
    return;
  }
  auto changed = b.Reload();
  stampFile(b.Path());
  if (!changed || !*changed) return;
  view->RefreshSyntax();
  refreshTitle(w);
  Changed(*view);
  host_.Message("Reloaded " + name);
}

Documents::ReloadCount Documents::ReloadAll() {
  ReloadCount n;
  for (const auto& w : std::vector<std::shared_ptr<ui::Window>>(host_.Desktop().Windows())) {
    auto v = ViewOf(w);
    if (!v || v->Buffer().Path().empty()) continue;
    buffer::Buffer& b = v->Buffer();
    if (b.Loading()) continue;  // it is being read now
    // Either way the file is dealt with here; the file watch need not
    // report it again.
    stampFile(b.Path());
    if (b.Modified()) {
      ++n.LeftAlone;
      continue;
    }
    auto changed = b.Reload();
    if (!changed || !*changed) continue;
    ++n.Reloaded;
    v->RefreshSyntax();
    refreshTitle(*w);
    Changed(*v);
  }
  return n;
}

void Documents::WatchTick() {
  // The stats run on a copy: a slow file system then holds up this thread
  // only, never the loop that takes the lock to hand over new stamps.
  decltype(fileWatch_) watched;
  {
    std::lock_guard lock(fileWatchMu_);
    watched = fileWatch_;
  }
  bool differs = false;
  for (const auto& [p, stamp] : watched) {
    if (!(stampOf(p) == stamp)) {
      differs = true;
      break;
    }
  }
  if (differs) {
    watchSawChange_ = true;
    host_.Wake();
  }
}

}  // namespace velto::app
