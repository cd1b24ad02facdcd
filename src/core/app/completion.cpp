#include "core/app/completion.h"

#include <algorithm>

#include "core/base/context.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace velto::app {

Completion::Completion(Host& host, Documents& documents, Language& language, Edits& edits)
    : host_(host), language_(language), edits_(edits) {
  host.Commands().Add({.Id = "run.completion",
                       .Key = "Ctrl-Space",
                       .Action = [this] { RequestCompletion(); },
                       .Enabled = [&host] { return host.HasWindow(); }});
  documents.Opened.Connect([this](editor::View& v) { v.OnCompletionRequest = [this] { RequestCompletion(); }; });
  documents.Changed.Connect([this](editor::View& v) {
    RefreshCompletionPrefix();
    // A call's "(" or "," asks for its signature; with one shown, every
    // edit asks again, which marks the next parameter or finds the call left.
    const auto& b = v.Buffer();
    auto c = b.Cursor();
    if (&v != host_.ActiveView().get() || c.Col.value == 0) {
      if (signature_.Empty()) return;
    } else if (signature_.Empty()) {
      std::string_view line = b.LineView(c.Line);
      std::size_t at = 0;
      char32_t last = 0;
      for (int i = 0; i < c.Col.value && at < line.size(); ++i) {
        auto d = utf8::DecodeRune(line.substr(at));
        last = d.rune;
        at += static_cast<std::size_t>(d.size);
      }
      if (last != U'(' && last != U',') return;
    }
    RequestSignature();
  });
  box_.OnAccept = [this](const lsp::CompletionItem& item) { AcceptCompletion(item); };
}

void Completion::RequestCompletion() {
  auto v = host_.ActiveView();
  if (!v) return;
  if (!language_.Ready()) {
    host_.Message(language_.Status());
    return;
  }
  auto spot = Spot::Of(v);
  language_.Complete(spot.Position(), [this, spot](Result<std::vector<lsp::CompletionItem>> answer) {
    if (!answer) {
      host_.Message(language_.Failure("Completion", answer.error()));
      return;
    }
    // Typing on after the request still fits its answer (the box narrows to
    // the word before the cursor); another window, line or an earlier place
    // does not.
    auto v = spot.View.lock();
    if (!v || v != host_.ActiveView()) return;
    auto at = v->Buffer().Cursor();
    if (at.Line != spot.Cursor.Line || at.Col < spot.Cursor.Col) return;
    if (answer->empty()) {
      host_.Message(NoCompletionsReason(v->Buffer().Path()));
      return;
    }
    Offer(std::move(*answer));
  });
}

void Completion::Offer(std::vector<lsp::CompletionItem> items) {
  auto v = host_.ActiveView();
  if (!v) return;
  auto [x, y] = v->CursorScreenPosition();
  view_ = v;
  // The word being typed, offered back as plain text, is no completion.
  std::string word = v->WordBeforeCursor();
  std::erase_if(items, [&](const lsp::CompletionItem& c) { return static_cast<int>(c.Kind) == 1 && c.Label == word; });
  box_.Show(std::move(items), word, x, y, host_.ScreenRect());
}

void Completion::RefreshCompletionPrefix() {
  if (!box_.Visible()) return;
  if (auto v = host_.ActiveView()) box_.SetPrefix(v->WordBeforeCursor());
}

void Completion::AcceptCompletion(const lsp::CompletionItem& item) {
  auto v = host_.ActiveView();
  if (!v) return;
  // Only a snippet has placeholders; in plain text a "$" is a "$" ($scope).
  std::string text = item.InsertTextFormat == 2 ? lsp::stripSnippetPlaceholders(item.Insertion()) : item.Insertion();
  if (item.Raw.empty() || !item.AdditionalEdits.empty() || !language_.Ready()) {
    insert(*v, text, item.AdditionalEdits);
    return;
  }
  // The item goes in now; what it needs elsewhere (an import) is asked of
  // the server, and made part of the same undo step when it comes, as long
  // as nothing else happened meanwhile.
  v->ReplaceWordBeforeCursor(text);
  auto after = Spot::Of(v);
  language_.Resolve(item, [this, after, text, label = item.Label](Result<lsp::CompletionItem> r) {
    if (!r || r->AdditionalEdits.empty()) return;
    auto v = after.Still(host_.ActiveView());
    if (!v) {
      host_.Message("The import for " + unicode::OneLine(label) + " was not added: the text changed meanwhile");
      return;
    }
    v->Buffer().Undo();
    insert(*v, text, r->AdditionalEdits);
  });
}

void Completion::insert(editor::View& v, const std::string& text, const std::vector<lsp::TextEdit>& edits) {
  if (edits.empty()) {
    v.ReplaceWordBeforeCursor(text);
    return;
  }
  auto c = v.Buffer().Cursor();
  buffer::Position start{c.Line, c.Col - static_cast<int>(utf8::RuneCount(v.WordBeforeCursor()))};
  if (auto st = edits_.ApplyToView(v, edits, {{{start, c}, text}}); !st)
    host_.Message("The completion was not inserted: " + st.error().Text());
}

std::string Completion::NoCompletionsReason(const std::string& path) const {
  if (auto err = language_.FirstError(path)) {
    return "No completions \u2014 this file does not compile: " + unicode::OneLine(err->Message);
  }
  return "No completions here";
}

void Completion::RequestSignature() {
  auto v = host_.ActiveView();
  if (!v || !language_.Ready()) return;
  auto spot = Spot::Of(v);
  language_.Signature(spot.Position(), [this, spot](Result<lsp::SignatureHelp> answer) {
    auto v = spot.Still(host_.ActiveView());
    if (!v) return;  // the user has moved on: a newer edit asks again
    if (!answer || answer->Empty()) {
      signature_ = {};
      return;
    }
    auto [x, y] = v->CursorScreenPosition();
    signature_ = std::move(*answer);
    signature_.Label = unicode::OneLine(signature_.Label);
    sigView_ = v;
    sigLine_ = spot.Cursor.Line;
    sigX_ = x;
    sigY_ = y;
  });
}

void Completion::settle() {
  if (box_.Visible() && view_.lock() != host_.ActiveView()) box_.Hide();
  // Leaving the call's line, or its window, closes the signature.
  if (!signature_.Empty()) {
    auto v = sigView_.lock();
    if (!v || v != host_.ActiveView() || v->Buffer().Cursor().Line != sigLine_) signature_ = {};
  }
}

bool Completion::HandleKey(const term::KeyEvent& ev) {
  settle();
  // Esc closes the signature and still goes on: it takes no key of its own.
  if (ev.key == term::Key::Esc && !box_.Visible()) signature_ = {};
  return box_.HandleKey(ev);
}

bool Completion::HandleMouse(const term::MouseEvent& ev) {
  settle();
  return box_.HandleMouse(ev);
}

void Completion::Draw(ui::Painter& p, const theme::Theme& t) {
  settle();
  if (!signature_.Empty()) {
    // One line above the cursor's, or below it near the top, the parameter
    // being typed marked; as wide as it needs, within the screen.
    ui::Rect screen = host_.ScreenRect();
    const std::string& label = signature_.Label;
    std::size_t ps = std::min(signature_.ParamStart, label.size()), pe = std::clamp(signature_.ParamEnd, ps, label.size());
    int w = std::min(unicode::DisplayWidth(label) + 2, screen.W);
    int x = std::clamp(sigX_ - 1, 0, std::max(screen.W - w, 0));
    int y = sigY_ > 1 ? sigY_ - 1 : sigY_ + 1;
    ui::Painter at = p.AtScreen();
    term::Style item = t.Style("completion.item");
    at.Fill({x, y, w, 1}, U' ', item);
    ui::Painter row = at.Sub({x + 1, y, std::max(w - 2, 0), 1});
    int cx = row.Text(0, 0, std::string_view(label).substr(0, ps), item);
    cx = row.Text(cx, 0, std::string_view(label).substr(ps, pe - ps), t.Style("completion.selected"));
    row.Text(cx, 0, std::string_view(label).substr(pe), item);
  }
  box_.Draw(p, t);
}

}  // namespace velto::app
