// A language server that takes ranged changes and keeps each document's
// text by applying them (JavaScript strings count UTF-16 units, as the
// protocol does). Hover answers with the text it holds and how many ranged
// and whole changes it got. A range outside the text stops it with status 4.
const { send, serve } = require('./frames');
const docs = new Map();
let ranged = 0, whole = 0;

function offsetAt(text, pos) {
  let at = 0;
  for (let line = 0; line < pos.line; line++) {
    const nl = text.indexOf('\n', at);
    if (nl < 0) process.exit(4);
    at = nl + 1;
  }
  const nl = text.indexOf('\n', at);
  const len = (nl < 0 ? text.length : nl) - at;
  if (pos.character < 0 || pos.character > len) process.exit(4);
  return at + pos.character;
}

function handle(m) {
  const p = m.params || {};
  const uri = p.textDocument && p.textDocument.uri;
  switch (m.method) {
    case 'initialize':
      send({ id: m.id, result: { capabilities: { textDocumentSync: { openClose: true, change: 2 } } } });
      break;
    case 'textDocument/didOpen':
      docs.set(uri, p.textDocument.text);
      break;
    case 'textDocument/didChange': {
      let t = docs.get(uri);
      for (const c of p.contentChanges) {
        if (!c.range) {
          whole++;
          t = c.text;
          continue;
        }
        ranged++;
        const a = offsetAt(t, c.range.start), b = offsetAt(t, c.range.end);
        if (b < a) process.exit(4);
        t = t.slice(0, a) + c.text + t.slice(b);
      }
      docs.set(uri, t);
      break;
    }
    case 'textDocument/hover':
      send({ id: m.id, result: { contents: { kind: 'plaintext', value: JSON.stringify({ text: docs.get(uri), ranged, whole }) } } });
      break;
    case 'exit':
      process.exit(0);
      break;
    default:
      if (m.id !== undefined) send({ id: m.id, result: null });
  }
}

serve(handle);
