// Completion asks the language server for candidates at the cursor of the
// active editor and offers them in the completion box; accepting one puts
// it in place of the word before the cursor. The request never holds the
// keys up: the box opens when the answer comes.
#pragma once

#include <memory>
#include <string>

#include "core/app/completion_box.h"
#include "core/app/documents.h"
#include "core/app/edits.h"
#include "core/app/host.h"
#include "core/app/language.h"

namespace velto::app {

class Completion {
 public:
  Completion(Host& host, Documents& documents, Language& language, Edits& edits);
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  // RequestCompletion: Ctrl-Space, Run > Completion, and a typed full stop.
  void RequestCompletion();
  // offer opens the box on an answer, at the active editor's cursor.
  void Offer(std::vector<lsp::CompletionItem> items);
  // RefreshCompletionPrefix narrows an open box to the word before the cursor.
  void RefreshCompletionPrefix();
  // AcceptCompletion puts the item in place of the word before the cursor;
  // an item from another module brings its import (resolved from the
  // server when it comes later), in the same undo step.
  void AcceptCompletion(const lsp::CompletionItem& item);
  // NoCompletionsReason is the message for an empty answer.
  std::string NoCompletionsReason(const std::string& path) const;

  // RequestSignature asks for the signature of the call around the cursor;
  // typing "(" or "," asks, and so does every edit while one is shown.
  void RequestSignature();
  // Signature is the one shown, if any (empty when none).
  const lsp::SignatureHelp& Signature() const { return signature_; }
  void HideSignature() { signature_ = {}; }

  CompletionBox& Box() { return box_; }
  void Hide() { box_.Hide(); }
  // The application's first look at keys and mouse events, and its last
  // drawing. A box whose editor is no longer the active one (closed, or
  // another window came forward) goes away first.
  bool HandleKey(const term::KeyEvent& ev);
  bool HandleMouse(const term::MouseEvent& ev);
  void Draw(ui::Painter& p, const theme::Theme& t);

 private:
  void settle();
  // insert puts text in place of the word before v's cursor, with edits.
  void insert(editor::View& v, const std::string& text, const std::vector<lsp::TextEdit>& edits);

  Host& host_;
  Language& language_;
  Edits& edits_;
  CompletionBox box_;
  std::weak_ptr<editor::View> view_;  // the editor the box was opened on
  // The signature shown, the editor and line it is for, and where: a line
  // above the cursor (below it on the screen's top rows). It never takes a key.
  lsp::SignatureHelp signature_;
  std::weak_ptr<editor::View> sigView_;
  int sigLine_ = 0, sigX_ = 0, sigY_ = 0;
};

}  // namespace velto::app
