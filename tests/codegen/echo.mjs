// An HTTP/1.1 echo server on 127.0.0.1 that keeps the raw bytes of every
// request it receives: method, request target, header lines and body. It
// parses the wire itself, so that any token method is taken and nothing is
// normalised on the way in. Each request is answered 200 with a short JSON
// body and the connection is closed.
import net from 'node:net';

const MAX_HEAD = 64 * 1024;
const MAX_BODY = 4 * 1024 * 1024;
const SOCKET_TIMEOUT_MS = 20000;

function parseHead(head) {
  const lines = head.toString('latin1').split('\r\n');
  const [method = '', target = '', version = ''] = lines[0].split(' ');
  const headers = [];
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    headers.push([line.slice(0, colon).toLowerCase(), line.slice(colon + 1).replace(/^[ \t]+|[ \t]+$/g, '')]);
  }
  return { requestLine: lines[0], method, target, version, headers };
}

// Decodes a chunked body; undefined while it is incomplete.
function dechunk(buf) {
  const parts = [];
  let at = 0;
  for (;;) {
    const nl = buf.indexOf('\r\n', at);
    if (nl < 0) return undefined;
    const size = parseInt(buf.subarray(at, nl).toString('latin1').split(';')[0], 16);
    if (!Number.isFinite(size)) throw new Error('bad chunk size');
    at = nl + 2;
    if (size === 0) {
      // Trailers (none expected) end with an empty line.
      const end = buf.indexOf('\r\n', at);
      if (end < 0) return undefined;
      return Buffer.concat(parts);
    }
    if (buf.length < at + size + 2) return undefined;
    parts.push(buf.subarray(at, at + size));
    at += size + 2;
  }
}

export async function startEchoServer() {
  const received = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.setTimeout(SOCKET_TIMEOUT_MS, () => socket.destroy());
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let buf = Buffer.alloc(0);
    let head = null;
    let continued = false;
    let done = false;
    socket.on('data', (chunk) => {
      if (done) return;
      buf = Buffer.concat([buf, chunk]);
      if (!head) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) {
          if (buf.length > MAX_HEAD) socket.destroy();
          return;
        }
        head = parseHead(buf.subarray(0, end));
        buf = buf.subarray(end + 4);
      }
      const header = (name) => head.headers.find(([n]) => n === name)?.[1];
      if (!continued && /100-continue/i.test(header('expect') ?? '')) {
        continued = true;
        socket.write('HTTP/1.1 100 Continue\r\n\r\n');
      }
      let body;
      if (/chunked/i.test(header('transfer-encoding') ?? '')) {
        body = dechunk(buf);
        if (body === undefined) {
          if (buf.length > MAX_BODY) socket.destroy();
          return;
        }
      } else {
        const length = parseInt(header('content-length') ?? '0', 10) || 0;
        if (buf.length < length) {
          if (buf.length > MAX_BODY) socket.destroy();
          return;
        }
        body = buf.subarray(0, length);
      }
      done = true;
      received.push({ ...head, body: Buffer.from(body) });
      const reply = '{"ok":true}';
      socket.end(
        'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n' +
          `Content-Length: ${reply.length}\r\nConnection: close\r\n\r\n` +
          (head.method === 'HEAD' ? '' : reply),
      );
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    received,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
