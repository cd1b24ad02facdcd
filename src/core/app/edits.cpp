#include "core/app/edits.h"

#include <algorithm>

#include <fmt/format.h>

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

Edits::Edits(Host& host, Documents& documents, Language& language)
    : host_(host), documents_(documents), language_(language) {
  auto window = [&host] { return host.HasWindow(); };
  host.Commands().Add({.Id = "code.rename", .Key = "Shift-F6", .Action = [this] { RenameSymbol(); }, .Enabled = window});
  host.Commands().Add({.Id = "code.format", .Key = "Ctrl-O", .Action = [this] { FormatDocument(); }, .Enabled = window});
  host.Commands().Add({.Id = "code.quickFix", .Key = "Alt-Enter", .Action = [this] { QuickFix(); }, .Enabled = window});
  // The server's own edits, after a command it ran, go through the same checks.
  language_.OnApplyEdit = [this](const lsp::WorkspaceEdit& edit) -> std::optional<std::string> {
    auto r = Apply(edit);
    if (r) return std::nullopt;
    host_.Message(r.error().Text());
    return r.error().Text();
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

Result<int> Edits::Apply(const lsp::WorkspaceEdit& edit) {
  auto refused = [](const std::string& why) { return Fail(NewError("The edit was not applied: " + why)); };
  if (!edit.FileOperations.empty())
    return refused("it would also " + joined(edit.FileOperations) + ", which the editor leaves to you");
  // Every part is checked before any is made, so that nothing is half done.
  struct part {
    std::string path;
    std::shared_ptr<editor::View> view;  // none: the file is not open
    const lsp::DocumentEdit* doc;
  };
  std::vector<part> parts;
  for (const auto& d : edit.Documents) {
    if (d.Edits.empty()) continue;
    std::string p = lsp::URIToPath(d.URI);
    if (p.empty() || p[0] != '/') return refused(unicode::OneLine(d.URI) + " is not a file");
    auto v = documents_.ViewFor(p);
    if (v && d.Version != 0) {
      auto have = language_.Version(v->Buffer().Path());
      if (!have || *have != d.Version)
        return refused(unicode::OneLine(path::Base(p)) + " has changed since the server made it");
    }
    if (v) {
      if (auto r = BufferEdits(v->Buffer(), d.Edits); !r) return refused(unicode::OneLine(path::Base(p)) + ": " + r.error().Text());
    }
    parts.push_back({p, v, &d});
  }
  auto before = host_.Desktop().Active();
  int changed = 0;
  for (auto& pt : parts) {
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
  }
  // The user stays where they were.
  if (before && before != host_.Desktop().Active()) host_.Desktop().Focus(before.get());
  return changed;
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
        auto n = Apply(*edit);
        if (!n) {
          host_.Message(n.error().Text());
          return;
        }
        host_.Message(fmt::format("Renamed to {} in {}", unicode::OneLine(name), Plural(*n, "file")));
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
    if (auto n = Apply(action.Edit); !n) {
      host_.Message(n.error().Text());
      return;
    }
  }
  host_.Message(unicode::OneLine(action.Title));
  // The command's own edits come back as workspace/applyEdit.
  if (action.Run)
    language_.ExecuteCommand(*action.Run, [this, title = action.Title](Result<bool> r) {
      if (!r) host_.Message(language_.Failure(unicode::OneLine(title), r.error()));
    });
}

}  // namespace velto::app
