// A language server that answers the handshake and exits with status 3 soon after.
let buf = Buffer.alloc(0);
process.stdin.on('data', (d) => {
  buf = Buffer.concat([buf, d]);
  const end = buf.indexOf('\r\n\r\n');
  if (end < 0) return;
  const len = parseInt(/Content-Length: *(\d+)/i.exec(buf.slice(0, end).toString())[1], 10);
  if (buf.length < end + 4 + len) return;
  const msg = JSON.parse(buf.slice(end + 4, end + 4 + len).toString());
  buf = buf.slice(end + 4 + len);
  if (msg.method === 'initialize') {
    const body = JSON.stringify({ jsonrpc: '2.0', id: msg.id, result: { capabilities: {} } });
    process.stdout.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    setTimeout(() => process.exit(3), 500);
  }
});
