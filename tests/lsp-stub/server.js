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
let buf = Buffer.alloc(0);
process.stdin.on('data', (d) => {
  buf = Buffer.concat([buf, d]);
  for (;;) {
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) return;
    const len = parseInt(/Content-Length: *(\d+)/i.exec(buf.slice(0, end).toString())[1], 10);
    if (buf.length < end + 4 + len) return;
    const msg = JSON.parse(buf.slice(end + 4, end + 4 + len).toString());
    buf = buf.slice(end + 4 + len);
    if (msg.method === 'initialize') {
      const body = JSON.stringify({ jsonrpc: '2.0', id: msg.id, result: { capabilities: {} } });
      process.stdout.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
      if (mode === 'exit') setTimeout(() => process.exit(3), 500);
    }
  }
});
