// Long texts in an answer: harbinet-invoke writes them straight from the
// result, escaped in pieces, instead of building the whole JSON line. The
// answer must still be one valid JSON line with every text exact: escapes,
// characters cut by a piece's end, repaired bytes, several long texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import { invoke } from './invoke.mjs';

const PIECE = 1 << 18; // the writer's piece size; texts straddle it below

const ascii = (n) => 'a'.repeat(n);
const bodies = {
  // A three-byte and a four-byte character across the first piece's end.
  straddle3: ascii(PIECE - 1) + '€' + ascii(PIECE - 2) + '😀' + 'tail',
  straddle4: ascii(PIECE - 2) + '😀' + 'after',
  // Everything JSON escapes, dense and sparse, past the piece size.
  escapes: ('"\\\n\r\t\b\f\u0001\u001f/' + 'ü'.repeat(3) + ascii(40)).repeat(12000),
  // Exactly at the split threshold, and one byte under it.
  at: ascii(65536),
  under: ascii(65535),
};
const LONG_HEADER = 'h'.repeat(70000);

function serve() {
  const server = http.createServer((req, res) => {
    const name = req.url.slice(1);
    if (name === 'bad-long' || name === 'bad-short') {
      const size = name === 'bad-long' ? 70000 : 100;
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end(Buffer.concat([Buffer.from([0xff, 0xc3]), Buffer.from(ascii(size)), Buffer.from([0xe2, 0x82])]));
      return;
    }
    if (name === 'two') {
      res.writeHead(200, { 'content-type': 'text/plain', 'x-long': LONG_HEADER });
      res.end(bodies.escapes);
      return;
    }
    res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
    res.end(bodies[name] ?? '');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const sendCall = (id, url) => ({
  id,
  cmd: 'send_http_request',
  args: {
    request: {
      id: 'r', name: 'r', method: 'GET', url, params: [], headers: [], auth: { type: 'none' },
      body: { mode: 'none' }, assertions: [], extractors: [], timeoutMs: 30000, followRedirects: true,
    },
    envVariables: [],
  },
});

test('long texts come out exact, on one valid JSON line', async () => {
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    const names = [...Object.keys(bodies), 'two', 'bad-long', 'bad-short'];
    const run = await invoke(names.map((n, i) => sendCall(i + 1, `${base}/${n}`)));
    const ok = (i) => {
      const line = run.answer(i + 1);
      assert.ok(line, `no answer for ${names[i]}`);
      const v = JSON.parse(line);
      assert.ok(v.ok, `${names[i]}: ${line.slice(0, 300)}`);
      return v.ok;
    };
    Object.entries(bodies).forEach(([name, text], i) => {
      assert.equal(ok(i).body, text, name);
    });

    const two = ok(names.indexOf('two'));
    assert.equal(two.body, bodies.escapes);
    assert.equal(two.headers.find((h) => h.key === 'x-long')?.value, LONG_HEADER);

    // Bytes that are not UTF-8 are repaired the same way in a long text as
    // in a short one.
    const long = ok(names.indexOf('bad-long')).body;
    const short = ok(names.indexOf('bad-short')).body;
    const cut = (s) => s.replace(/a+/, '');
    assert.equal(cut(long), cut(short));
    assert.ok(cut(long).length > 0 && !cut(long).includes('a'));
  } finally {
    server.close();
  }
});
