// A stand-in for a language server, for the tests of a server's lifetime.
// It answers the handshake, then does what its argument says:
//   exit      exits with status 3 half a second later;
//   stubborn  ignores everything, "exit", the end of its input and SIGTERM
//             included, so it cannot be stopped politely;
//   endless   after the handshake, writes bytes with no line feed for as
//             long as it is let;
//   deep      after the handshake, sends diagnostics nested in 200 KB of
//             "[", then waits;
//   silent    reads every request and answers none;
//   deaf      after the handshake, reads nothing more;
//   loading   loads "the project" for 4 s after the handshake, announced
//             with work-done progress, and answers a definition only after
//             it (as a real server does on a large project);
//   lateload  the same, but the load begins only 1 s after the document
//             opens (a busy machine), with requests already waiting in it;
//   eagerload as lateload, but a request that comes before the end of the
//             load is answered as soon as the load has begun, from the
//             open files alone: a definition lands at character 1, not 4;
//   edits     runs a command by asking the client to apply an edit to the
//             document last opened or changed: "rename" for its version,
//             "stale" for the version before, "move" that and then
//             renames a.js to b.js, "movedir" that and then renames the
//             document's directory to "moved" beside it; the command
//             fails with the client's reason when the client did not
//             apply it.
const mode = process.argv[2];
if (!['exit', 'stubborn', 'endless', 'deep', 'silent', 'deaf', 'loading', 'lateload', 'eagerload', 'edits'].includes(mode)) {
  process.stderr.write(`server.js: unknown mode ${mode}\n`);
  process.exit(2);
}
if (mode === 'stubborn') {
  process.on('SIGTERM', () => {});
  process.stdin.on('end', () => {});
  setInterval(() => {}, 1000);
}
const { send, serve } = require('./frames');
const loads = mode === 'loading' || mode === 'lateload' || mode === 'eagerload';
let loaded = !loads, begun = false;
let doc = null, pending = null;
const held = [], early = [];
const answer = (msg, character = 4) => {
  if (msg.method === 'textDocument/definition') {
    const at = { line: 0, character };
    send({ id: msg.id, result: { uri: msg.params.textDocument.uri, range: { start: at, end: at } } });
  } else {
    send({ id: msg.id, result: null });
  }
};
serve((msg) => {
  if (loads && msg.id === 'load' && msg.method === undefined) {
    // The client took the token: the load begins, and ends 4 s later.
    send({ method: '$/progress', params: { token: 'load', value: { kind: 'begin', title: 'Loading' } } });
    begun = true;
    early.splice(0).forEach((m) => answer(m, 1));
    setTimeout(() => {
      send({ method: '$/progress', params: { token: 'load', value: { kind: 'end' } } });
      loaded = true;
      held.splice(0).forEach((m) => answer(m));
    }, 4000);
    return;
  }
  if (loads && msg.method === 'textDocument/didOpen' && !loaded) {
    const create = () => send({ id: 'load', method: 'window/workDoneProgress/create', params: { token: 'load' } });
    if (mode !== 'loading') setTimeout(create, 1000);
    else create();
    return;
  }
  if (loads && msg.id !== undefined && msg.method !== 'initialize') {
    if (msg.method === 'shutdown') send({ id: msg.id, result: null });
    else if (loaded) answer(msg);
    else if (mode === 'eagerload' && begun) answer(msg, 1);
    else if (mode === 'eagerload') early.push(msg);
    else held.push(msg);
    return;
  }
  if (loads && msg.method === 'exit') process.exit(0);
  if (mode === 'edits') {
    if (msg.method === 'textDocument/didOpen' || msg.method === 'textDocument/didChange') {
      doc = { uri: msg.params.textDocument.uri, version: msg.params.textDocument.version };
    } else if (msg.method === 'workspace/executeCommand') {
      const version = msg.params.command === 'stale' ? doc.version - 1 : doc.version;
      const at = { line: 0, character: 0 };
      pending = msg.id;
      const changes = [{ textDocument: { uri: doc.uri, version }, edits: [{ range: { start: at, end: at }, newText: '// fixed\n' }] }];
      if (msg.params.command === 'move') changes.push({ kind: 'rename', oldUri: doc.uri, newUri: doc.uri.replace(/a\.js$/, 'b.js') });
      if (msg.params.command === 'movedir') {
        const dir = doc.uri.slice(0, doc.uri.lastIndexOf('/'));
        changes.push({ kind: 'rename', oldUri: dir, newUri: dir.replace(/[^/]*$/, 'moved') });
      }
      send({ id: 'apply', method: 'workspace/applyEdit', params: { edit: { documentChanges: changes } } });
    } else if (msg.id === 'apply' && msg.method === undefined) {
      if (msg.result.applied) send({ id: pending, result: null });
      else send({ id: pending, error: { code: -32603, message: `not applied: ${msg.result.failureReason}` } });
    } else if (msg.id !== undefined && msg.method !== 'initialize') {
      send({ id: msg.id, result: null });
    }
    if (msg.method === 'exit') process.exit(0);
    if (msg.method !== 'initialize') return;
  }
  if (msg.method === 'initialize') {
    send({ id: msg.id, result: { capabilities: {} } });
    if (mode === 'exit') setTimeout(() => process.exit(3), 500);
  }
  // Broken only once the handshake is over, so that it is a running server that breaks.
  if (msg.method === 'initialized') {
    if (mode === 'deaf') {
      process.stdin.pause();
      setInterval(() => {}, 1000);
    }
    if (mode === 'endless') {
      const zeros = Buffer.alloc(1 << 16);
      const more = () => process.stdout.write(zeros, more);
      more();
    }
    if (mode === 'deep') {
      const deep = '['.repeat(100 << 10) + ']'.repeat(100 << 10);
      const body = Buffer.from(
        `{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///a.js","diagnostics":${deep}}}`
      );
      process.stdout.write(`Content-Length: ${body.length}\r\n\r\n`);
      process.stdout.write(body);
      setInterval(() => {}, 1000);
    }
  }
});
