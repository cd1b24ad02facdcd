#include "core/app/edits.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/acp/files.h"

#include "core/app/dialogs.h"
#include "core/base/path.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/lsp/client.h"

namespace velto::app {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// overlaps tells whether a diagnostic touches the lines first..last.
bool overlaps(const lsp::Diagnostic& d, int first, int last) {
  return d.Range.Start.Line <= last && d.Range.End.Line >= first;
}

// wordAt is the word the cursor is on or just after.
std::string wordAt(const buffer::Buffer& b) {
  auto c = b.Cursor();
  std::u32string line = utf8::Decode(b.LineView(c.Line));
  int s = std::min(c.Col.value, static_cast<int>(line.size())), e = s;
  while (s > 0 && buffer::Buffer::IsWordRune(line[static_cast<std::size_t>(s - 1)])) --s;
  while (e < static_cast<int>(line.size()) && buffer::Buffer::IsWordRune(line[static_cast<std::size_t>(e)])) ++e;
  return utf8::Encode(std::u32string_view(line).substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s)));
}

// between is the text of one line from column start to end.
std::string between(const buffer::Buffer& b, int line, int start, int end) {
  std::u32string text = utf8::Decode(b.LineView(line));
  start = std::clamp(start, 0, static_cast<int>(text.size()));
  end = std::clamp(end, start, static_cast<int>(text.size()));
  return utf8::Encode(std::u32string_view(text).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace

Result<std::vector<std::pair<buffer::Range, std::string>>> BufferEdits(const buffer::Buffer& b,
                                                                       const std::vector<lsp::TextEdit>& edits) {
  if (b.Loading()) return Fail(NewError("the file is still loading"));
  std::vector<std::pair<buffer::Range, std::string>> out;
  out.reserve(edits.size());
  auto place = [&](lsp::Position p) -> std::optional<buffer::Position> {
    if (p.Line < 0 || p.Line > b.LineCount() || p.Character.value < 0) return std::nullopt;
    if (p.Line == b.LineCount()) return buffer::Position{b.LineCount() - 1, b.LineLen(b.LineCount() - 1)};
    return buffer::Position{p.Line, std::min(lsp::UTF16ToRune(b.LineView(p.Line), p.Character), b.LineLen(p.Line))};
  };
  for (const auto& e : edits) {
    auto start = place(e.Range.Start), end = place(e.Range.End);
    if (!start || !end) return Fail(NewError("it names a place past the end of the text"));
    out.push_back({{*start, *end}, e.NewText});
  }
  return out;
}

Edits::Edits(Host& host, Documents& documents, Language& language, ProjectTree& tree)
    : host_(host), documents_(documents), language_(language), tree_(tree) {
  auto window = [&host] { return host.HasWindow(); };
  host.Commands().Add({.Id = "code.rename", .Key = "Shift-F6", .Action = [this] { RenameSymbol(); }, .Enabled = window});
  host.Commands().Add({.Id = "code.format", .Key = "Ctrl-O", .Action = [this] { FormatDocument(); }, .Enabled = window});
  host.Commands().Add({.Id = "code.quickFix", .Key = "Alt-Enter", .Action = [this] { QuickFix(); }, .Enabled = window});
  // The server's own edits, after a command it ran, go through the same checks.
  language_.OnApplyEdit = [this](const lsp::WorkspaceEdit& edit, Language::ApplyAnswer answer) {
    Offer(edit, [this, answer](Result<int> r) {
      if (r) {
        answer(std::nullopt);
        return;
      }
      host_.Message(r.error().Text());
      answer(r.error().Text());
    });
  };
}

Status Edits::ApplyToView(editor::View& v, const std::vector<lsp::TextEdit>& edits,
                          std::vector<std::pair<buffer::Range, std::string>> more) {
  auto ranges = BufferEdits(v.Buffer(), edits);
  if (!ranges) return Fail(ranges.error());
  for (auto& m : more) ranges->push_back(std::move(m));
  if (ranges->empty()) return {};
  if (!v.Buffer().ReplaceRanges(std::move(*ranges))) return Fail(NewError("its parts overlap or make a line too long"));
  // As an edit typed: the server, the title and autosave hear of it.
  if (v.OnChange) v.OnChange();
  v.CentreCursor();
  return {};
}

// fileStep is one file operation, checked: its paths found inside the
// project, whether the server's options make it nothing to do, and the
// windows onto the files it moves or removes.
struct Edits::fileStep {
  const lsp::FileOperation* op;
  acp::ProjectFile from, to;  // to: a rename's new name
  bool skip = false;
  bool directory = false;  // it renames or deletes a directory
  // A rename's open files (under a directory, all of them) and their new paths.
  std::vector<std::pair<std::shared_ptr<editor::View>, std::string>> moving;
  // The open files it deletes or replaces, none with unsaved changes: their windows close.
  std::vector<std::shared_ptr<editor::View>> closing;
};

namespace {

// exists tells whether p is there (a link counts, wherever it leads).
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool isDirectory(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// shown is a path as the user reads it: relative to the project, cut to fit.
std::string shown(const std::string& rel) { return unicode::Fit(unicode::Sanitize(rel, unicode::Policy::Shown), 40); }
std::string shown(const acp::ProjectFile& f) { return shown(f.Rel); }

// changes is what an edit's file operations do to the project's names, in
// their order, laid over what is on disk: a directory renamed takes all
// below it along, one removed all below it.
class changes {
 public:
  void Note(lsp::FileOperation::Kind op, const std::string& from, const std::string& to) {
    list_.push_back({op, from, to});
  }
  // After is where the file at p before the operations is after them;
  // nothing when one removed or replaced it.
  std::optional<std::string> After(std::string p) const {
    using K = lsp::FileOperation::Kind;
    for (const auto& c : list_) {
      if (c.op == K::Rename && path::Within(p, c.from)) p = c.to + p.substr(c.from.size());
      else if (c.op == K::Rename ? path::Within(p, c.to) : path::Within(p, c.from)) return std::nullopt;
    }
    return p;
  }
  // Before is what lies at p after the operations: the path the file had
  // before them, or nothing; made when an operation created it.
  struct was {
    std::optional<std::string> path;
    bool made = false;
  };
  was Before(std::string p) const {
    using K = lsp::FileOperation::Kind;
    for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
      if (it->op == K::Rename && path::Within(p, it->to)) {
        p = it->from + p.substr(it->to.size());
      } else if (it->op == K::Create && p == it->from) {
        return {std::nullopt, true};
      } else if (path::Within(p, it->from)) {
        return {};
      }
    }
    return {p, false};
  }
  bool There(const std::string& p) const {
    auto b = Before(p);
    return b.made || (b.path && exists(*b.path));
  }
  bool Directory(const std::string& p) const {
    auto b = Before(p);
    return b.path && isDirectory(*b.path);
  }

 private:
  struct change {
    lsp::FileOperation::Kind op;
    std::string from, to;
  };
  std::vector<change> list_;
};

// openViews is every editor window's view with a file, by its file's canonical path.
std::vector<std::pair<std::string, std::shared_ptr<editor::View>>> openViews(Host& host) {
  std::vector<std::pair<std::string, std::shared_ptr<editor::View>>> out;
  for (const auto& w : host.Desktop().Windows())
    if (auto v = ViewOf(w); v && !v->Buffer().Path().empty()) out.push_back({path::CanonicalPath(v->Buffer().Path()), v});
  return out;
}

}  // namespace

Result<std::vector<Edits::fileStep>> Edits::planFiles(const lsp::WorkspaceEdit& edit) {
  const auto& root = host_.ProjectDir();
  if (!root) return Fail(NewError("there is no project to make its files in"));
  // place finds p's name inside the project: "a/../b" is "b" as it reads,
  // its directories with links resolved, the name itself as given, so that
  // a link is renamed or deleted, not what it leads to (which must be
  // inside too).
  auto place = [&](const std::string& p) -> Result<acp::ProjectFile> {
    std::string what = unicode::Fit(unicode::Sanitize(p, unicode::Policy::Shown), 60);
    if (!path::IsAbs(p)) return Fail(Errorf("{} is not a file", what));
    auto f = acp::Locate(*root, path::Clean(p), host_.Profile().ProjectDir(), acp::Leaf::Itself);
    if (!f) return Fail(Errorf("{}: {}", what, f.error().Text()));
    // An executable may be changed on the user's word, given for the whole edit.
    if (f->Protected == acp::Protection::Git || f->Protected == acp::Protection::Settings)
      return Fail(Errorf("{} is not the editor's to change. {}", shown(*f), f->Sensitive));
    return f;
  };
  const auto open = openViews(host_);
  changes ch;  // the steps before
  // viewsUnder: the open files at p or below it after the steps before.
  auto viewsUnder = [&](const std::string& p) {
    std::vector<std::pair<std::shared_ptr<editor::View>, std::string>> out;
    for (const auto& [canon, v] : open)
      if (auto now = ch.After(canon); now && path::Within(*now, p)) out.push_back({v, *now});
    return out;
  };
  std::vector<fileStep> steps;
  for (const auto& op : edit.FileOperations) {
    fileStep st;
    st.op = &op;
    auto from = place(op.Path);
    if (!from) return Fail(from.error());
    st.from = *from;
    using K = lsp::FileOperation::Kind;
    if (op.Op == K::Delete) {
      if (!ch.There(st.from.Path)) {
        if (!op.IgnoreIfNotExists) return Fail(Errorf("{} does not exist", shown(st.from)));
        st.skip = true;
      } else {
        st.directory = ch.Directory(st.from.Path);
        std::error_code ec;
        if (st.directory && !op.Recursive && !std::filesystem::is_empty(*ch.Before(st.from.Path).path, ec))
          return Fail(Errorf("{} is a directory with files in it", shown(st.from)));
        for (const auto& [v, now] : viewsUnder(st.from.Path)) {
          if (!v->Buffer().Modified()) {
            st.closing.push_back(v);
          } else if (now == st.from.Path) {
            return Fail(Errorf("{} has unsaved changes", shown(st.from)));
          } else {
            return Fail(Errorf("{} holds {}, which has unsaved changes", shown(st.from),
                               shown(st.from.Rel + now.substr(st.from.Path.size()))));
          }
        }
      }
    } else {
      const acp::ProjectFile* target = &st.from;
      if (op.Op == K::Rename) {
        auto to = place(op.NewPath);
        if (!to) return Fail(to.error());
        st.to = *to;
        target = &st.to;
        if (!ch.There(st.from.Path)) return Fail(Errorf("{} does not exist", shown(st.from)));
        if (st.to.Path == st.from.Path) st.skip = true;
        else if (path::Within(st.to.Path, st.from.Path)) return Fail(Errorf("{} cannot go into itself", shown(st.from)));
      }
      bool taken = !st.skip && ch.There(target->Path);
      if (taken) {
        if (!op.Overwrite && op.IgnoreIfExists) st.skip = true;
        else if (!op.Overwrite) return Fail(Errorf("{} exists already", shown(*target)));
        else if (ch.Directory(target->Path)) return Fail(Errorf("{} is a directory", shown(*target)));
        // The file replaced goes as a deleted one does.
        for (const auto& [v, now] : viewsUnder(target->Path)) {
          if (v->Buffer().Modified()) return Fail(Errorf("{} has unsaved changes", shown(*target)));
          st.closing.push_back(v);
        }
      }
      if (!st.skip && op.Op == K::Rename) {
        st.directory = ch.Directory(st.from.Path);
        for (const auto& [v, now] : viewsUnder(st.from.Path))
          st.moving.push_back({v, st.to.Path + now.substr(st.from.Path.size())});
      }
    }
    if (!st.skip) ch.Note(op.Op, st.from.Path, st.to.Path);
    steps.push_back(std::move(st));
  }
  return steps;
}

Status Edits::runFile(const fileStep& st) {
  if (st.skip) return {};
  using K = lsp::FileOperation::Kind;
  const auto& op = *st.op;
  const std::string& root = *host_.ProjectDir();
  // What the options allow stays allowed when the disk changed since the check.
  switch (op.Op) {
    case K::Create: {
      auto s = op.Overwrite ? acp::WriteInside(root, st.from, "") : acp::CreateInside(root, st.from);
      if (!s) return op.IgnoreIfExists && Is(s.error(), ErrExist) ? Status{} : s;
      for (const auto& v : st.closing) documents_.Deleted(v);
      return {};
    }
    case K::Rename: {
      auto s = acp::RenameInside(root, st.from, st.to, op.Overwrite);
      if (!s) return !op.Overwrite && op.IgnoreIfExists && Is(s.error(), ErrExist) ? Status{} : s;
      for (const auto& v : st.closing) documents_.Deleted(v);
      for (const auto& [v, to] : st.moving) documents_.Moved(v, to);
      return {};
    }
    case K::Delete: {
      auto s = acp::RemoveInside(root, st.from, op.Recursive);
      if (!s && !(op.IgnoreIfNotExists && Is(s.error(), ErrNotExist))) return s;
      // Their files are gone on the user's word: a window left would save one back.
      for (const auto& v : st.closing) documents_.Deleted(v);
      return {};
    }
  }
  return {};
}

Result<int> Edits::Apply(const lsp::WorkspaceEdit& edit, bool confirmed) {
  auto refused = [](const std::string& why) { return Fail(NewError("The edit was not applied: " + why)); };
  if (!edit.FileOperations.empty() && !confirmed) {
    std::vector<std::string> ops;
    for (const auto& op : edit.FileOperations) ops.push_back(unicode::Sanitize(op.Describe(), unicode::Policy::Shown));
    return refused("it would also " + joined(ops) + ", which the editor leaves to you");
  }
  // Every part is checked before any is made, so that nothing is half done.
  auto steps = planFiles(edit);
  if (!edit.FileOperations.empty() && !steps) return refused(steps.error().Text());
  // Where the steps before a document's edits leave the open files.
  changes ch;
  const auto open = openViews(host_);
  struct part {
    std::string path;
    std::shared_ptr<editor::View> view;  // none: the file is not open
    const lsp::DocumentEdit* doc;
    std::size_t index;  // its place among the edit's documents
  };
  std::vector<part> parts;
  std::size_t next = 0;
  auto follow = [&](std::size_t upTo) {
    if (!steps) return;
    for (; next < steps->size() && (*steps)[next].op->At <= upTo; ++next) {
      const auto& st = (*steps)[next];
      if (!st.skip) ch.Note(st.op->Op, st.from.Path, st.to.Path);
    }
  };
  for (std::size_t i = 0; i < edit.Documents.size(); ++i) {
    const auto& d = edit.Documents[i];
    follow(i);
    if (d.Edits.empty()) continue;
    std::string p = lsp::URIToPath(d.URI);
    if (p.empty() || p[0] != '/') return refused(unicode::OneLine(d.URI) + " is not a file");
    std::shared_ptr<editor::View> v;
    bool moved = false;  // a renamed file's version is its new document's
    std::string canon = path::CanonicalPath(p);
    for (const auto& [was, view] : open) {
      if (auto now = ch.After(was); now && *now == canon) {
        v = view;
        moved = *now != was;
        break;
      }
    }
    if (v && d.Version != 0 && !moved) {
      auto have = language_.Version(v->Buffer().Path());
      if (!have || *have != d.Version)
        return refused(unicode::OneLine(path::Base(p)) + " has changed since the server made it");
    }
    if (v) {
      if (auto r = BufferEdits(v->Buffer(), d.Edits); !r) return refused(unicode::OneLine(path::Base(p)) + ": " + r.error().Text());
    }
    parts.push_back({p, v, &d, i});
  }
  auto before = host_.Desktop().Active();
  int changed = 0, done = 0;
  std::size_t ran = 0;
  // Once a step has run (or stopped half way), the project tree shows the files as they are.
  struct refresh {
    ProjectTree& tree;
    bool due = false;
    ~refresh() {
      if (due) tree.Refresh();
    }
  } tree{tree_};
  auto runUpTo = [&](std::size_t upTo) -> Status {
    if (!steps) return {};
    for (; ran < steps->size() && (*steps)[ran].op->At <= upTo; ++ran) {
      const auto& st = (*steps)[ran];
      tree.due = tree.due || !st.skip;
      if (auto s = runFile(st); !s)
        return Fail(NewError(fmt::format("The edit stopped at \"{}\": {} ({} of {} steps done)",
                                          unicode::Sanitize(st.op->Describe(), unicode::Policy::Shown), s.error().Text(),
                                          done, steps->size() + parts.size())));
      ++done;
    }
    return {};
  };
  for (auto& pt : parts) {
    if (auto st = runUpTo(pt.index); !st) return Fail(st.error());
    // A window moved by a rename before is found by its new path.
    pt.view = documents_.ViewFor(pt.path);
    if (!pt.view) {
      // Opened in a window of its own, so that the change is seen and saved.
      documents_.Open(pt.path);
      pt.view = documents_.ViewFor(pt.path);
      if (!pt.view) return Fail(NewError(fmt::format("The edit stopped at {}, which did not open ({} of {} files changed)",
                                                     unicode::OneLine(path::Base(pt.path)), changed, parts.size())));
    }
    if (auto st = ApplyToView(*pt.view, pt.doc->Edits); !st)
      return Fail(NewError(fmt::format("The edit stopped at {}: {} ({} of {} files changed)", unicode::OneLine(path::Base(pt.path)),
                                       st.error().Text(), changed, parts.size())));
    ++changed;
    ++done;
  }
  if (auto st = runUpTo(edit.Documents.size()); !st) return Fail(st.error());
  // The user stays where they were.
  if (before && before != host_.Desktop().Active()) host_.Desktop().Focus(before.get());
  return changed;
}

void Edits::Offer(const lsp::WorkspaceEdit& edit, std::function<void(Result<int>)> done) {
  if (edit.FileOperations.empty()) {
    done(Apply(edit));
    return;
  }
  auto steps = planFiles(edit);
  if (!steps) {
    done(Fail(NewError("The edit was not applied: " + steps.error().Text())));
    return;
  }
  std::string text = "The edit would also:";
  constexpr std::size_t kListed = 12;
  for (std::size_t i = 0; i < steps->size() && i < kListed; ++i) {
    const auto& st = (*steps)[i];
    switch (st.op->Op) {
      case lsp::FileOperation::Kind::Create:
        text += "\ncreate " + shown(st.from);
        if (!st.closing.empty()) text += " (open file replaced)";
        break;
      case lsp::FileOperation::Kind::Rename:
        text += "\nrename " + shown(st.from) + " to " + shown(st.to);
        if (!st.closing.empty()) text += " (open file replaced)";
        break;
      case lsp::FileOperation::Kind::Delete:
        text += "\ndelete " + shown(st.from);
        if (!st.directory && !st.closing.empty()) text += " (its window closes)";
        else if (!st.closing.empty()) text += " (" + Plural(st.closing.size(), "window") + (st.closing.size() == 1 ? " closes)" : " close)");
        break;
    }
  }
  if (steps->size() > kListed) text += fmt::format("\nand {} more", steps->size() - kListed);
  text += "\nApply it?";
  host_.HideCompletion();
  auto d = NewConfirmDialog("Apply edit", text, host_.ScreenRect(), true);
  host_.PushModal(d, [this, edit, done = std::move(done)](int result) {
    if (result != ui::ResultOK) {
      done(Fail(NewError("The edit was not applied: you declined its changes to files")));
      return;
    }
    done(Apply(edit, true));
  });
}

void Edits::RenameSymbol() {
  auto v = host_.ActiveView();
  if (!v) return;
  auto spot = Spot::Of(v);
  std::string word = wordAt(v->Buffer());
  auto ask = [this, spot](std::string current) {
    host_.HideCompletion();
    auto p = NewPromptDialog("Rename symbol", "New name:", current, host_.ScreenRect());
    host_.PushModal(p.dialog, [this, spot, current, input = p.input](int result) {
      if (result != ui::ResultOK) return;
      std::string name(TrimSpace(input->Text()));
      if (name.empty() || name == current) return;
      if (!spot.Still(host_.ActiveView())) return;
      language_.Rename(spot.Position(), name, [this, name](Result<lsp::WorkspaceEdit> edit) {
        if (!edit) {
          host_.Message(language_.Failure("Rename", edit.error()));
          return;
        }
        if (edit->Empty()) {
          host_.Message("Nothing to rename here");
          return;
        }
        Offer(*edit, [this, name](Result<int> n) {
          if (!n) {
            host_.Message(n.error().Text());
            return;
          }
          host_.Message(fmt::format("Renamed to {} in {}", unicode::OneLine(name), Plural(*n, "file")));
        });
      });
    });
  };
  language_.CanRename(spot.Position(), [this, spot, word, ask](Result<lsp::PrepareRename> r) {
    if (!spot.Still(host_.ActiveView())) return;
    if (!r) {
      // A server that does not answer this question may still rename.
      if (auto* e = jsonrpc::AsResponseError(r.error()); e && e->Code == jsonrpc::CodeMethodNotFound && !word.empty()) {
        ask(word);
        return;
      }
      host_.Message(language_.Failure("Rename", r.error()));
      return;
    }
    if (!r->Ok) {
      host_.Message("Nothing to rename here");
      return;
    }
    std::string current = r->Placeholder;
    if (current.empty()) {
      auto v = spot.View.lock();
      const auto& b = v->Buffer();
      auto range = BufferEdits(b, {{r->Range, ""}});
      if (range && !range->empty() && (*range)[0].first.Start.Line == (*range)[0].first.End.Line) {
        auto [s, e] = (*range)[0].first;
        current = between(b, s.Line, s.Col.value, e.Col.value);
      }
    }
    ask(current.empty() ? word : current);
  });
}

void Edits::FormatDocument() {
  auto v = host_.ActiveView();
  if (!v) return;
  auto spot = Spot::Of(v);
  const auto& b = v->Buffer();
  std::string unit = v->IndentUnit(b.Cursor().Line);
  bool spaces = unit != "\t";
  int size = spaces ? static_cast<int>(unit.size()) : b.TabWidth();
  std::optional<lsp::Range> range;
  if (auto sel = b.Selection()) {
    range = lsp::Range{{sel->Start.Line, lsp::RuneToUTF16(b.LineView(sel->Start.Line), CharCol(sel->Start.Col))},
                       {sel->End.Line, lsp::RuneToUTF16(b.LineView(sel->End.Line), CharCol(sel->End.Col))}};
  }
  language_.Format(b.Path(), size, spaces, range, [this, spot, range](Result<std::vector<lsp::TextEdit>> edits) {
    if (!edits) {
      host_.Message(language_.Failure("Format", edits.error()));
      return;
    }
    // Edits for a text that has changed since would land in the wrong place.
    auto v = spot.Still(host_.ActiveView());
    if (!v) return;
    if (edits->empty()) {
      host_.Message(range ? "The selection is formatted already" : "The file is formatted already");
      return;
    }
    if (auto st = ApplyToView(*v, *edits); !st) {
      host_.Message("The formatting was not applied: " + st.error().Text());
      return;
    }
    host_.Message(range ? "Formatted the selection (one undo step)" : "Formatted the file (one undo step)");
  });
}

void Edits::QuickFix() {
  auto v = host_.ActiveView();
  if (!v) return;
  auto spot = Spot::Of(v);
  const auto& b = v->Buffer();
  buffer::Range sel = b.Selection().value_or(buffer::Range{b.Cursor(), b.Cursor()});
  lsp::Range range{{sel.Start.Line, lsp::RuneToUTF16(b.LineView(sel.Start.Line), CharCol(sel.Start.Col))},
                   {sel.End.Line, lsp::RuneToUTF16(b.LineView(sel.End.Line), CharCol(sel.End.Col))}};
  std::vector<lsp::Diagnostic> here;
  for (const auto& d : language_.Diagnostics(b.Path()))
    if (overlaps(d, sel.Start.Line, sel.End.Line)) here.push_back(d);
  language_.CodeActions(b.Path(), range, here, [this, spot](Result<std::vector<lsp::CodeAction>> actions) {
    if (!actions) {
      host_.Message(language_.Failure("Quick fix", actions.error()));
      return;
    }
    if (!spot.Still(host_.ActiveView())) return;
    std::erase_if(*actions, [](const lsp::CodeAction& a) { return !a.Disabled.empty() || (!a.HasEdit && !a.Run); });
    if (actions->empty()) {
      host_.Message("No fixes or actions here");
      return;
    }
    std::vector<std::string> titles;
    for (const auto& a : *actions) titles.push_back(unicode::OneLine(a.Title));
    auto c = NewChoiceDialog(fmt::format("Quick fix ({})", actions->size()), std::move(titles), 0, host_.ScreenRect());
    host_.PushModal(c.dialog, [this, list = c.list, actions = std::move(*actions)](int result) {
      int i = list->Selected();
      if (result != ui::ResultOK || i < 0 || static_cast<std::size_t>(i) >= actions.size()) return;
      runAction(actions[static_cast<std::size_t>(i)]);
    });
  });
}

void Edits::runAction(const lsp::CodeAction& action) {
  if (action.HasEdit) {
    // The command runs only once its edit is made.
    Offer(action.Edit, [this, action](Result<int> n) {
      if (!n) {
        host_.Message(n.error().Text());
        return;
      }
      lsp::CodeAction rest = action;
      rest.HasEdit = false;
      runAction(rest);
    });
    return;
  }
  host_.Message(unicode::OneLine(action.Title));
  // The command's own edits come back as workspace/applyEdit.
  if (action.Run)
    language_.ExecuteCommand(*action.Run, [this, title = action.Title](Result<bool> r) {
      if (!r) host_.Message(language_.Failure(unicode::OneLine(title), r.error()));
    });
}

}  // namespace velto::app
