// The language server's answers that become edits, as a server may send
// them: workspace edits, text edits, code actions, completion items,
// signature help and rename answers are decoded or refused, and the edits
// decoded are placed in a buffer or refused, never past its text.
#include <nlohmann/json.hpp>

#include "core/app/edits.h"
#include "core/jsonrpc/parse.h"
#include "core/lsp/types.h"
#include "fuzz/driver.h"

using velto::fuzz::Check;
namespace lsp = velto::lsp;

namespace {

void place(const std::vector<lsp::TextEdit>& edits) {
  velto::buffer::Buffer b;
  b.SetText("const s = '\xF0\x9F\x98\x80';\nline two\n\nlast");
  auto r = velto::app::BufferEdits(b, edits);
  if (!r) return;
  for (const auto& [range, text] : *r) {
    Check(range.Start.Line >= 0 && range.Start.Line < b.LineCount() && range.End.Line < b.LineCount(),
          "an edit is placed on the text's lines");
    Check(range.Start.Col <= b.LineLen(range.Start.Line) && range.End.Col <= b.LineLen(range.End.Line),
          "an edit is placed within its lines");
  }
  std::string before = b.Text();
  if (!b.ReplaceRanges(*r)) Check(b.Text() == before, "refused edits change nothing");
}

}  // namespace

int main(int argc, char** argv) {
  velto::fuzz::Harness h{
      "lsp_answers",
      [](std::string_view in) {
        auto v = velto::jsonrpc::ParseJSON(in);
        if (!v) return;
        if (auto e = lsp::decodeWorkspaceEdit(*v))
          for (const auto& d : e->Documents) place(d.Edits);
        if (auto e = lsp::decodeTextEdits(*v)) place(*e);
        if (auto a = lsp::decodeCodeActions(*v))
          for (const auto& x : *a) (void)x.Title.size();
        if (auto c = lsp::decodeCompletionItem(*v)) place(c->AdditionalEdits);
        if (auto s = lsp::decodeSignatureHelp(*v))
          Check(s->ParamStart <= s->ParamEnd && s->ParamEnd <= s->Label.size(), "the marked parameter lies in the label");
        (void)lsp::decodePrepareRename(*v);
      },
      {"{", "}", "[", "]", ",", ":", "\"", "\"range\":", "\"start\":", "\"end\":", "\"line\":", "\"character\":",
       "\"newText\":\"x\"", "\"changes\":", "\"documentChanges\":", "\"textDocument\":", "\"uri\":\"file:///a.js\"",
       "\"version\":", "\"edits\":", "\"kind\":\"rename\"", "\"kind\":\"create\"", "\"oldUri\":", "\"newUri\":",
       "\"signatures\":", "\"label\":", "\"parameters\":", "\"activeParameter\":", "\"activeSignature\":",
       "\"additionalTextEdits\":", "\"command\":", "\"arguments\":", "\"title\":", "\"edit\":", "\"placeholder\":",
       "\"disabled\":", "null", "-1", "0", "1", "2", "3", "99", "2147483648", "\xff", "\\ud800"},
      1 << 14,
  };
  return velto::fuzz::Main(argc, argv, h);
}
