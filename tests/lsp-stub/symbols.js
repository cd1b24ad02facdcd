// A language server with odd answers: symbol names with control characters,
// an unreadable workspace symbol list, an error for type definitions and
// nothing for implementations.
const { send, serve } = require('./frames');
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
serve((msg) => {
  if (msg.method === 'exit') process.exit(0);
  if (msg.id === undefined) return;
  send(Object.assign({ id: msg.id }, answers[msg.method] || { result: null }));
});
