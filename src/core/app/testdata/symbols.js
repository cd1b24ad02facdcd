// A language server with odd answers: symbol names with control characters,
// an unreadable workspace symbol list, an error for type definitions and
// nothing for implementations.
let buf = Buffer.alloc(0);
function send(msg) {
  const body = JSON.stringify(Object.assign({ jsonrpc: '2.0' }, msg));
  process.stdout.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
}
const at = (line, character) => ({ start: { line, character }, end: { line, character } });
const answers = {
  initialize: { result: { capabilities: {} } },
  'textDocument/documentSymbol': {
    result: [
      {
        name: 'Evil\u001b[2J\nname', kind: 5, range: at(0, 0), selectionRange: at(1, 2),
        children: [{ name: 'inner\tpart', kind: 6, range: at(2, 0), selectionRange: at(2, 4) }],
      },
    ],
  },
  'workspace/symbol': { result: { name: 'not a list' } },
  'textDocument/typeDefinition': { error: { code: -32603, message: 'boom\u001b[31m\nagain' } },
  'textDocument/implementation': { result: null },
  shutdown: { result: null },
};
process.stdin.on('data', (d) => {
  buf = Buffer.concat([buf, d]);
  for (;;) {
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) return;
    const len = parseInt(/Content-Length: *(\d+)/i.exec(buf.slice(0, end).toString())[1], 10);
    if (buf.length < end + 4 + len) return;
    const msg = JSON.parse(buf.slice(end + 4, end + 4 + len).toString());
    buf = buf.slice(end + 4 + len);
    if (msg.method === 'exit') process.exit(0);
    if (msg.id === undefined) continue;
    send(Object.assign({ id: msg.id }, answers[msg.method] || { result: null }));
  }
});
