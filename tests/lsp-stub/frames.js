// What the stand-in servers share: Content-Length framing on standard input
// and output.

// send writes one message, framed.
function send(msg) {
  const body = Buffer.from(JSON.stringify(Object.assign({ jsonrpc: '2.0' }, msg)), 'utf8');
  process.stdout.write(`Content-Length: ${body.length}\r\n\r\n`);
  process.stdout.write(body);
}

// serve calls handle with each message read from standard input.
function serve(handle) {
  let buf = Buffer.alloc(0);
  process.stdin.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    for (;;) {
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const len = parseInt(/Content-Length: *(\d+)/i.exec(buf.subarray(0, end).toString())[1], 10);
      if (buf.length < end + 4 + len) return;
      const msg = JSON.parse(buf.subarray(end + 4, end + 4 + len).toString('utf8'));
      buf = buf.subarray(end + 4 + len);
      handle(msg);
    }
  });
}

module.exports = { send, serve };
