#include "core/app/filedialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/base/path.h"
#include "core/base/text.h"
#include "core/base/unicode.h"

namespace velto::app {

namespace {

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be read
// does not.
bool isDirectory(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FileDialog::FileDialog(std::string title, const std::string& startPath, ui::Rect screen) : title_(std::move(title)) {
  std::string name;
  if (startPath.empty()) {
    auto abs = path::Abs(".");
    directory_ = abs ? *abs : ".";
  } else {
    auto abs = path::Abs(startPath);
    std::string p = abs ? *abs : startPath;
    if (isDirectory(p)) {
      directory_ = p;
    } else {
      // The file need not exist: "/a/new.js" gives the directory "/a" and the name "new.js", which
      // suits saving too.
      directory_ = path::Dir(p);
      name = path::Base(p);
    }
  }
  dialog_ = ui::NewDialog(title_);
  // The list takes the rows the screen has to spare, at least nine.
  int h = std::max(18, screen.H - 6);
  // Centred, 56 columns wide: a 100 by 30 screen gives h = 24 at column 22, row 3.
  dialog_->SetBounds({screen.X + (screen.W - 56) / 2, screen.Y + (screen.H - h) / 2, 56, h});
  auto label = ui::NewLabel("Name:");
  label->SetBounds(dialog_->Layout(3, 2, 10, 1));
  dialog_->Add(label);
  name_ = ui::NewInputLine(name);
  name_->SetBounds(dialog_->Layout(3, 3, 50, 1));
  dialog_->Add(name_);
  list_ = ui::NewListBox({});
  // Nine rows go to the frame, name line, gaps and buttons: h = 24 leaves 15 for the list, and the
  // least h, 18, leaves 9.
  list_->SetBounds(dialog_->Layout(3, 5, 50, h - 9));
  list_->OnSelect = [this](int i) {
    const std::string& e = entries_[static_cast<std::size_t>(i)];
    // Selecting "../" empties the name, so that OK falls through to the selected entry and goes
    // up.
    name_->SetText(e == "../" ? "" : (e.ends_with("/") ? e.substr(0, e.size() - 1) : e));
  };
  list_->OnChoose = [this](int i) { choose(i); };
  dialog_->Add(list_);
  auto okButton = ui::NewButton("~O~K", [this] { ok(); });
  okButton->Default = true;
  okButton->SetBounds(dialog_->Layout(30, h - 3, ui::ButtonWidth("~O~K"), 1));
  dialog_->Add(okButton);
  // The button belongs to the dialog, so a shared pointer in its action would form a cycle and
  // keep both alive.
  ui::Dialog* raw = dialog_.get();
  auto cancel = ui::NewButton("~C~ancel", [raw] { raw->Close(ui::ResultCancel); });
  cancel->SetBounds(dialog_->Layout(40, h - 3, ui::ButtonWidth("~C~ancel"), 1));
  dialog_->Add(cancel);
  readDirectory();
}

std::shared_ptr<FileDialog> NewFileDialog(std::string title, const std::string& startPath, ui::Rect screen) {
  return std::make_shared<FileDialog>(std::move(title), startPath, screen);
}

void FileDialog::readDirectory() {
  // The directory's last parts say most: a long one loses its start.
  int room = 48 - unicode::DisplayWidth(title_);
  dialog_->SetTitle(title_ + " \u2014 " + (room > 3 ? unicode::Fit(directory_, room, unicode::Keep::Tail) : directory_));
  std::vector<std::string> dirs, files;
  std::error_code ec;
  std::filesystem::directory_iterator it(directory_, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.starts_with(".")) continue;
    std::error_code ec2;
    if (it->is_directory(ec2)) {
      dirs.push_back(n + "/");
    } else {
      files.push_back(n);
    }
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  entries_ = {"../"};
  entries_.insert(entries_.end(), dirs.begin(), dirs.end());
  entries_.insert(entries_.end(), files.begin(), files.end());
  list_->SetItems(entries_);
}

void FileDialog::enter(const std::string& dir) {
  directory_ = dir;
  name_->SetText("");
  readDirectory();
}

void FileDialog::choose(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  const std::string& e = entries_[static_cast<std::size_t>(index)];
  if (e.ends_with("/")) {
    // Reading the directory rebuilds entries_, so e must not be used after this call.
    enter(path::Join(directory_, e));
    return;
  }
  name_->SetText(e);
  dialog_->Close(ui::ResultOK);
}

void FileDialog::ok() {
  std::string p = Path();
  if (p.empty()) {
    choose(list_->Selected());
    return;
  }
  if (isDirectory(p)) {
    enter(p);
    return;
  }
  dialog_->Close(ui::ResultOK);
}

// An absolute name replaces the current directory, and other names are joined to it. Empty means
// that no name was given, which ok relies on.
std::string FileDialog::Path() const {
  std::string n(Trim(name_->Text(), " \t"));
  if (n.empty()) return "";
  if (n[0] == '/') return path::Clean(n);
  return path::Join(directory_, n);
}

}  // namespace velto::app
