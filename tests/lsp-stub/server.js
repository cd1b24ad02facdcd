// A stand-in for a language server, for the tests of a server's lifetime.
// It answers the handshake, then does what its argument says:
//   exit      exits with status 3 half a second later;
//   stubborn  ignores everything, "exit", the end of its input and SIGTERM
//             included, so it cannot be stopped politely;
//   endless   after the handshake, writes bytes with no line feed for as
//             long as it is let;
//   deep      after the handshake, sends diagnostics nested in 200 KB of
//             "[", then waits;
//   silent    reads every request and answers none.
const mode = process.argv[2];
if (!['exit', 'stubborn', 'endless', 'deep', 'silent'].includes(mode)) {
  process.stderr.write(`server.js: unknown mode ${mode}\n`);
  process.exit(2);
}
if (mode === 'stubborn') {
  process.on('SIGTERM', () => {});
  process.stdin.on('end', () => {});
  setInterval(() => {}, 1000);
}
const { send, serve } = require('./frames');
serve((msg) => {
  if (msg.method === 'initialize') {
    send({ id: msg.id, result: { capabilities: {} } });
    if (mode === 'exit') setTimeout(() => process.exit(3), 500);
  }
  // Broken only once the handshake is over, so that it is a running server that breaks.
  if (msg.method === 'initialized') {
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
