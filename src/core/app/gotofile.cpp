#include "core/app/gotofile.h"

#include <fmt/format.h>

#include "core/base/path.h"
#include "core/base/text.h"

namespace velto::app {

GoToFile::GoToFile(Host& host, Documents& documents, Jumps& jumps)
    : host_(host), documents_(documents), jumps_(jumps) {
  host.Commands().Add({.Id = "search.goToFile", .Key = "Ctrl-P", .Action = [this] { Open(); }});
  host.OnTick(TickStep::ProjectFiles, [this] { take(); });
}

// The pump's thread calls only Host::Wake, which outlives this.
GoToFile::~GoToFile() { stop(""); }

std::vector<std::string> GoToFile::ListCommand() {
  return {"rg", "--files", "--hidden", "--glob", "!.git/", "--no-messages", "--color", "never"};
}

void GoToFile::Open() {
  const auto& dir = host_.ProjectDir();
  if (!dir) {
    host_.Message("Go to file: " + dir.error().Text());
    return;
  }
  stop("");
  paths_.clear();
  auto rg = LookPath(ListCommand()[0]);
  if (!rg) {
    host_.Message("Go to file needs ripgrep (rg): install it with sudo apt-get install ripgrep");
    return;
  }
  picker_ = std::make_shared<Picker>("Go to file", std::vector<std::string>{}, 0, host_.ScreenRect(),
                                     Picker::Fill::Screen);
  ProcessSpec spec;
  spec.argv = ListCommand();
  spec.argv[0] = *rg;
  spec.dir = *dir;
  spec.in = Stdio::Null();
  spec.out = Stdio::MakePipe();
  spec.err = Stdio::Null();
  spec.newProcessGroup = true;
  auto proc = Process::Start(spec);
  if (!proc) {
    picker_.reset();
    host_.Message("Go to file: " + proc.error().Text());
    return;
  }
  auto l = std::make_unique<listing>();
  l->process.emplace(std::move(*proc));
  PumpOptions o;
  o.Output = std::move(l->process->Stdout());
  o.Wake = [&host = host_] { host.Wake(); };
  o.BufferLimit = 4 << 20;  // a slow reader holds ripgrep up rather than the memory growing
  auto pump = Pump::Start(std::move(o));
  if (!pump) {
    picker_.reset();
    host_.Message("Go to file: " + pump.error().Text());
    return;
  }
  l->pump = std::move(*pump);
  listing_ = std::move(l);
  picker_->SetNote("listing\u2026");
  host_.PushModal(picker_->Dialog(), [this, p = picker_](int result) {
    if (picker_ != p) return;
    chosen(result);
  });
}

void GoToFile::take() {
  if (!listing_) return;
  std::string chunk;
  auto taken = listing_->pump->Take(chunk, 4 << 20);
  std::vector<std::string> names;
  std::string_view rest = chunk;
  std::string& partial = listing_->partial;
  bool capped = false;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      partial.append(rest);
      break;
    }
    partial.append(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
    if (paths_.size() + names.size() >= MaxFiles || listing_->bytes + partial.size() > MaxBytes) {
      capped = true;
      break;
    }
    listing_->bytes += partial.size();
    names.push_back(std::move(partial));
    partial.clear();
  }
  if (taken.Ended && !capped && !partial.empty()) names.push_back(std::move(partial));
  std::vector<std::string> labels;
  labels.reserve(names.size());
  for (auto& n : names) {
    labels.push_back(EscapeControls(n));
    paths_.push_back(std::move(n));
  }
  if (picker_ && !labels.empty()) picker_->Append(std::move(labels));
  if (capped) {
    stop(fmt::format("(the first {})", Plural(paths_.size(), "file")));
  } else if (taken.Ended) {
    stop("");
  }
}

void GoToFile::stop(const std::string& note) {
  if (listing_) {
    listing_->pump->Stop();
    listing_.reset();  // the process is killed and reaped with it
  }
  if (picker_) picker_->SetNote(note);
}

void GoToFile::chosen(int result) {
  auto p = std::move(picker_);
  int i = p->Chosen();
  stop("");
  if (result != ui::ResultOK || i < 0 || static_cast<std::size_t>(i) >= paths_.size()) return;
  const auto& dir = host_.ProjectDir();
  if (!dir) return;
  auto from = jumps_.Here();
  documents_.Open(path::Join(*dir, paths_[static_cast<std::size_t>(i)]));
  jumps_.Jumped(from);
}

}  // namespace velto::app
