// A stand-in for a language server, for the tests of a server's lifetime.
// It answers the handshake, then does what its argument says:
//   exit      exits with status 3 half a second later;
//   stubborn  ignores everything, "exit", the end of its input and SIGTERM
//             included, so it cannot be stopped politely.
const mode = process.argv[2];
if (mode !== 'exit' && mode !== 'stubborn') {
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
});
