#include "core/app/recovery.h"

#include <sys/stat.h>

#include <ctime>
#include <new>

#include <fmt/format.h>

#include "core/app/dialogs.h"
#include "core/base/path.h"
#include "core/recovery/recovery.h"

namespace velto::app {

namespace {

std::string when(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &tm);
  return out;
}

}  // namespace

Recovery::Recovery(Host& host, Documents& documents) : host_(host) {
  documents.Opened.Connect([this](editor::View& v) { offer(v); });
}

void Recovery::offer(editor::View& view) {
  const std::string& p = view.Buffer().Path();
  if (p.empty()) return;
  std::string canon = path::CanonicalPath(p);
  // The result has two layers: an error means the lookup failed and is shown, while an empty
  // optional means nothing was kept and ends quietly.
  auto found = recovery::Find(host_.Profile().RecoveryDir(), canon);
  if (!found) {
    host_.ShowMessage("Cannot recover", found.error().Text());
    return;
  }
  if (!found->has_value()) return;
  // The entry is shared because the dialog's callback needs it after this function has returned.
  auto kept = std::make_shared<recovery::Entry>(std::move(**found));
  std::string question = fmt::format("{} has unsaved changes kept on {} when the editor was stopped.",
                                     path::Base(canon), when(kept->Written));
  struct stat st;
  // The comparison is strict and in whole seconds, so a change within the same second as the kept
  // copy goes unmentioned. If stat fails, the sentence is just left out.
  if (::stat(canon.c_str(), &st) == 0 && st.st_mtime > kept->Written) question += " The file has changed since.";
  question += " Restore them? No throws them away; Cancel keeps them for next time.";
  // The window is found again when the answer comes: it may have closed.
  editor::View* asked = &view;
  host_.PushModal(NewConfirmDialog("Recover", question, host_.ScreenRect()), [this, asked, kept](int result) {
    if (result == ui::ResultOK) {
      std::shared_ptr<editor::View> v;
      // The saved pointer is only compared with the open views, not dereferenced. If none matches,
      // the return below comes before the removal, so the kept text stays for another time.
      for (const auto& w : host_.Desktop().Windows())
        if (auto wv = ViewOf(w); wv.get() == asked) v = wv;
      if (!v) return;
      // One edit: the file on disk is untouched until the user saves, and
      // Undo gives its text back.
      v->Buffer().SetText(kept->Text);
      if (v->OnChange) v->OnChange();
    }
    if (result == ui::ResultOK || result == ui::ResultNo) {
      if (auto s = recovery::Remove(*kept); !s) host_.ShowMessage("Cannot recover", s.error().Text());
    }
  });
}

std::vector<Recovery::Kept> Recovery::KeepUnsaved() {
  std::vector<Kept> out;
  std::string dir = host_.Profile().RecoveryDir();
  for (const auto& w : host_.Desktop().Windows()) {
    auto v = ViewOf(w);
    // Only a whole text is kept: restoring the beginning of a file would
    // put it in place of the whole.
    if (!v || !v->Buffer().Modified() || v->Buffer().Loading()) continue;
    const buffer::Buffer& b = v->Buffer();
    Kept k;
    k.Name = b.Path().empty() ? "" : path::CanonicalPath(b.Path());
    try {
      // What a save would write.
      std::string bytes = b.BOM() ? "\xEF\xBB\xBF" + b.Text() : b.Text();
      auto f = recovery::Write(dir, k.Name, bytes);
      if (f) {
        k.File = *f;
      } else {
        k.Err = f.error();
      }
    } catch (const std::bad_alloc&) {
      k.Err = Errorf("recovery: out of memory");
    }
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace velto::app
