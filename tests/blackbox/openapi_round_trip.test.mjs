// The OpenAPI export read back: every Postman and OpenAPI document of the
// shared test data, and one collection that holds what an OpenAPI document
// cannot say directly, is imported, exported as OpenAPI, validated with
// swagger-parser and imported again. Every request must come back with its
// name, method, URL (host included) and query keys, or be named in the
// document's description.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import SwaggerParser from '@apidevtools/swagger-parser';

import { invoke, tempDir } from './invoke.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TESTDATA = path.resolve(HERE, '../../../shared/testdata');

// Requests OpenAPI has no room for: a second request on one method and
// path, a method it lacks; and the URL's own query, placeholders in
// absolute URLs and several hosts, which it must keep.
const AWKWARD = {
  info: { _postman_id: 'awkward-1', name: 'Awkward', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
  item: [
    { name: 'Pending', request: { method: 'GET', url: '{{baseUrl}}/collaborations?status=pending&page=1' } },
    {
      name: 'Accepted',
      request: {
        method: 'get',
        url: { raw: '{{baseUrl}}/collaborations?status=accepted', query: [{ key: 'status', value: 'accepted' }] },
      },
    },
    { name: 'Beta', request: { method: 'GET', url: 'https://api.example.test/alpha/{{beta}}?x={{x}}' } },
    { name: 'Tenant', request: { method: 'PUT', url: 'https://{{tenant}}.example.test/v1/{{id}}' } },
    {
      name: 'Folder',
      item: [
        {
          name: 'Second host',
          request: {
            method: 'POST',
            url: { raw: 'https://second.example.test/items?page=2', query: [{ key: 'page', value: '2' }, { key: 'off', value: '1', disabled: true }] },
          },
        },
        { name: 'Second host again', request: { method: 'DELETE', url: 'https://second.example.test/items/{{id}}' } },
        { name: 'Same path elsewhere', request: { method: 'GET', url: 'https://second.example.test/collaborations' } },
      ],
    },
    { name: 'Copy', request: { method: 'COPY', url: 'https://api.example.test/files/a' } },
    { name: 'Port', request: { method: 'GET', url: 'http://third.example.test:8080/' } },
    { name: 'Back on the first', request: { method: 'GET', url: 'https://api.example.test/alpha?x=1' } },
  ],
};

let scratch;
let appDir;

async function calls(list) {
  const run = await invoke(
    list.map(([cmd, args], i) => ({ id: i + 1, cmd, args: args ?? {} })),
    ['--app-dir', appDir],
  );
  assert.equal(run.code, 0, run.stderr);
  return list.map((_, i) => JSON.parse(run.answer(i + 1)));
}

async function ok(cmd, args) {
  const [answer] = await calls([[cmd, args]]);
  assert.ok('ok' in answer, `${cmd} failed: ${JSON.stringify(answer)}`);
  return answer.ok;
}

before(async () => {
  scratch = tempDir('harbinet-openapi-trip-');
  appDir = path.join(scratch.dir, 'app');
  await ok('init_workspace', { customPath: path.join(scratch.dir, 'ws') });
});

after(() => scratch?.cleanup());

// The URL without its query and fragment: placeholders must stay exactly as
// written; a URL without them compares in its parsed form, whose path
// braces the URL rules encode anyway.
function urlKey(url) {
  const head = url.split('#')[0].split('?')[0].trim();
  if (head.includes('{{')) return head;
  try {
    const u = new URL(head);
    return u.origin + u.pathname;
  } catch {
    return head;
  }
}

// The query keys the send writes: the URL's own, then the enabled params.
function queryKeys(r) {
  const head = r.url.split('#')[0];
  const q = head.indexOf('?');
  const keys = q < 0 ? [] : [...new URLSearchParams(head.slice(q + 1)).keys()];
  for (const p of r.params) if (p.enabled) keys.push(p.key);
  return [...new Set(keys.map((k) => k.trim()).filter(Boolean))];
}

const requestKey = (r) => JSON.stringify([r.name, r.method.trim().toUpperCase(), urlKey(r.url), queryKeys(r)]);

// The lines "- METHOD url (name)" under the headings of left-out requests.
function namedInDescription(description) {
  const named = [];
  let under = false;
  for (const line of description.split('\n')) {
    if (line.startsWith('Requests left out of paths')) under = true;
    else if (under && line.startsWith('- ')) named.push(line.slice(2));
    else under = false;
  }
  return named;
}

async function roundTrip(label, rawSpec) {
  const first = await ok('import_spec_collection', { rawSpec });
  const spec = await ok('export_collection_spec', { collectionId: first.id, format: 'open_api30', maskSecrets: false });
  const file = path.join(scratch.dir, 'out', `${label}.openapi.yaml`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, spec.content);
  const api = await SwaggerParser.validate(file);
  const second = await ok('import_spec_collection', { rawSpec: spec.content });

  const missing = first.requests.map(requestKey);
  for (const r of second.requests) {
    const key = requestKey(r);
    const at = missing.indexOf(key);
    assert.ok(at >= 0, `${label}: ${key} came back but was not sent out\nstill missing: ${missing.join('\n')}`);
    missing.splice(at, 1);
  }
  // What did not come back is named, once each, in the description.
  const named = namedInDescription(api.info.description);
  const left = first.requests.filter((r) => missing.includes(requestKey(r)));
  assert.deepEqual(named.slice().sort(), left.map((r) => `${r.method.trim()} ${r.url} (${r.name})`).sort(), label);
  return { first, second, api, named };
}

test('every document of the test data comes back through the OpenAPI export', async () => {
  const files = [
    ...fs.readdirSync(path.join(TESTDATA, 'postman')).filter((f) => f.endsWith('.json')).map((f) => `postman/${f}`),
    ...fs.readdirSync(path.join(TESTDATA, 'openapi')).filter((f) => f.endsWith('.yaml') && !f.includes('schema')).map((f) => `openapi/${f}`),
  ];
  assert.ok(files.length >= 7, files.join(', '));
  let requests = 0;
  for (const file of files) {
    const { first } = await roundTrip(path.basename(file), fs.readFileSync(path.join(TESTDATA, file), 'utf8'));
    requests += first.requests.length;
  }
  assert.ok(requests > 0);
});

test('queries, placeholders and hosts survive; only requests without a place are named', async () => {
  const { second, api, named } = await roundTrip('awkward', JSON.stringify(AWKWARD));
  assert.deepEqual(named, [
    'COPY https://api.example.test/files/a (Copy)',
    'GET {{baseUrl}}/collaborations (Accepted)',
    'GET https://second.example.test/collaborations (Folder / Same path elsewhere)',
  ]);
  assert.deepEqual(api.servers.map((s) => s.url),
    ['{{baseUrl}}', 'https://api.example.test', 'https://{{tenant}}.example.test', 'https://second.example.test', 'http://third.example.test:8080']);
  const byName = Object.fromEntries(second.requests.map((r) => [r.name, r]));
  assert.equal(byName.Beta.url, 'https://api.example.test/alpha/{{beta}}');
  assert.deepEqual(byName.Beta.params.map((p) => p.key), ['x']);
  assert.equal(byName.Tenant.url, 'https://{{tenant}}.example.test/v1/{{id}}');
  assert.equal(byName['Folder / Second host'].url, 'https://second.example.test/items');
  assert.deepEqual(byName['Folder / Second host'].params.map((p) => p.key), ['page']);
  assert.deepEqual(byName.Pending.params.map((p) => p.key), ['status', 'page']);
  assert.equal(byName.Port.url, 'http://third.example.test:8080/');
});
