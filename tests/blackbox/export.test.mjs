// Spec import and collection export through harbinet-invoke, checked with
// outside tools: the Postman export against the official v2.1.0 schema (ajv)
// and the Postman SDK, the OpenAPI export with swagger-parser and PyYAML,
// imports of the published OpenAPI and Postman examples, and the OpenAPI
// export read back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import Ajv from 'ajv';
import SwaggerParser from '@apidevtools/swagger-parser';
import postman from 'postman-collection';

import { invoke, tempDir } from './invoke.mjs';

const { Collection } = postman;

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TESTDATA = path.resolve(HERE, '../../../shared/testdata');
const PYTHON = '/usr/bin/python3';

const kv = (key, value, enabled = true) => ({ key, value, enabled });

// One collection that takes every branch of the three exporters (the same
// as tests/workspace/export_fixture.h).
const EVERY_BRANCH = {
  id: 'col-1',
  name: 'Every Branch',
  fileName: 'every-branch.yaml',
  description: '  Users and notes.\nSecond line.  ',
  requests: [
    {
      id: 'r1', name: 'List users', method: 'get', url: '{{baseUrl}}/users?active=1',
      params: [kv('page', '2'), kv('off', 'x', false), kv(' ', 'blank')],
      headers: [kv('Accept', 'application/json'), kv('Authorization', '{{token}}'), kv('X-Api-Key', 'Bearer {{key}}'),
        kv('X-Trace', 't|1'), kv('X-Off', '1', false), kv('  ', 'blank')],
      auth: { type: 'bearer', token: '{{token}}' },
      assertions: [
        { id: 'a1', kind: 'status_equals', target: '', expected: '200', enabled: true },
        { id: 'a2', kind: 'header_exists', target: 'x-id', expected: '', enabled: false },
      ],
      extractors: [
        { id: 'e1', enabled: true, name: 'id', source: 'json_path', expression: '$.items[0].id', targetVar: 'userId', secret: false },
        { id: 'e2', enabled: false, name: 'tok', source: 'header', expression: 'X-Token', targetVar: 'tok', secret: true },
      ],
    },
    {
      id: 'r2', name: 'Create user', method: 'POST', url: 'https://user:pw@API.Example.test:8443/v1/users/{id}?x=1#frag',
      headers: [kv('Content-Type', 'application/json'), kv('Cookie', 'sid=abc')],
      auth: { type: 'basic', username: 'admin', password: 's3cret' },
      body: {
        mode: 'json',
        content: '{"name":"Ann","age":30,"score":1.0,"big":1e16,"tags":[{"k":"v"}],"none":null,"ok":true,"empty":[],"port":"8080"}',
      },
    },
    {
      id: 'r3', name: 'Upload note', method: 'PUT', url: '/notes',
      auth: { type: 'api_key', key: 'X-Key', value: 'k-123', in_location: 'query' },
      body: { mode: 'raw', content: 'a|b', content_type: ' text/csv ' },
    },
    { id: 'r4', name: 'Read note', method: ' Get ', url: '/notes', body: { mode: 'raw', content: 'plain', content_type: '' } },
    {
      id: 'r5', name: 'Login form', method: 'patch', url: 'notes/1',
      body: { mode: 'form', fields: [kv('user', 'ann'), kv('pass', 'pw', false), kv(' ', 'blank')] },
    },
    { id: 'r6', name: 'Query', method: 'POST', url: '{{baseUrl}}', body: { mode: 'graphql', query: '{ me { id } }', variables: '{"x":1}' } },
    { id: 'r7', name: 'Broken json', method: 'delete', url: '{{baseUrl}}/users/broken', body: { mode: 'json', content: '{"id": {{id}}}' } },
    { id: 'r8', name: 'Old health', method: 'GET', url: '{{baseUrl}}/health' },
    { id: 'r9', name: 'Health', method: 'GET', url: '{{baseUrl}} health' },
  ],
};

const ENVIRONMENTS = {
  activeId: 'dev',
  profiles: [
    { id: 'dev', name: 'dev', variables: [{ key: 'baseUrl', value: 'http://127.0.0.1:9099', secret: false, enabled: true }] },
    { id: 'prod', name: 'prod', variables: [{ key: 'who', value: 'Ann', secret: true, enabled: false }] },
  ],
};

let scratch;
let appDir;
let workspace;

// Runs `calls` ([cmd, args] pairs) in one harbinet-invoke over the scratch
// workspace and answers the answer objects in call order.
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

async function exported(format, maskSecrets = true) {
  return ok('export_collection_spec', { collectionId: 'col-1', format, maskSecrets });
}

// The schema files carry // comments; strings never hold "//" outside URLs,
// so comments are taken only where they start a line's content.
function readCommentedJson(file) {
  const text = fs.readFileSync(file, 'utf8').replace(/^\s*\/\/.*$/gm, '');
  return JSON.parse(text);
}

function postmanSchema() {
  const dir = path.join(TESTDATA, 'postman/schema-v2.1.0');
  const root = readCommentedJson(path.join(dir, 'collection.json'));
  root.definitions = {};
  for (const file of fs.readdirSync(path.join(dir, 'collection'))) {
    const definition = readCommentedJson(path.join(dir, 'collection', file));
    delete definition.$id;  // "#/definitions/<name>": the place it is put
    root.definitions[path.basename(file, '.json')] = definition;
  }
  return root;
}

function pyyaml(script, input) {
  return JSON.parse(execFileSync(PYTHON, ['-c', script], { input, encoding: 'utf8' }));
}

before(async () => {
  scratch = tempDir('harbinet-export-');
  appDir = path.join(scratch.dir, 'app');
  workspace = path.join(scratch.dir, 'ws');
  const [init, saved, env] = await calls([
    ['init_workspace', { customPath: workspace }],
    ['save_collection', { collection: EVERY_BRANCH }],
    ['save_environments', { environments: ENVIRONMENTS }],
  ]);
  assert.ok(init.ok && saved.ok && env.ok, JSON.stringify([init, saved, env]));
});

after(() => scratch?.cleanup());

test('the Postman export is valid against the v2.1.0 schema and reads in the Postman SDK', async () => {
  const spec = await exported('postman_v21');
  assert.equal(spec.format, 'postman_v21');
  assert.equal(spec.suggestedFilename, 'every-branch.postman_collection.json');
  assert.equal(spec.mimeType, 'application/json');
  const doc = JSON.parse(spec.content);

  const ajv = new Ajv({ strict: false, allErrors: true });
  const validate = ajv.compile(postmanSchema());
  assert.ok(validate(doc), JSON.stringify(validate.errors, null, 2));
  // the schema really rejects a broken collection
  assert.equal(validate({ info: doc.info, item: [{ request: { url: 5 } }] }), false);

  const collection = new Collection(doc);
  assert.equal(collection.name, 'Every Branch');
  assert.equal(collection.id, 'col-1');
  const items = collection.items.all();
  assert.deepEqual(items.map((i) => i.name), EVERY_BRANCH.requests.map((r) => r.name));

  const list = items[0].request;
  assert.equal(list.method, 'GET');
  // The SDK builds a URL object from its parts and ignores "raw", which the
  // export writes whole; read as a text it is the full URL.
  assert.equal(doc.item[0].request.url.raw, '{{baseUrl}}/users?active=1&page=2');
  assert.equal(new postman.Url(doc.item[0].request.url.raw).toString(), '{{baseUrl}}/users?active=1&page=2');
  // The query list carries the URL's own query first, then the params.
  assert.deepEqual(list.url.query.all().map((q) => [q.key, q.value, q.disabled]),
    [['active', '1', false], ['page', '2', false], ['off', 'x', true]]);
  assert.equal(list.headers.get('X-Api-Key'), '[REDACTED]');
  assert.equal(list.headers.get('Authorization'), '{{token}}');
  assert.equal(list.auth.type, 'bearer');
  assert.equal(list.auth.parameters().get('token'), '{{token}}');

  const create = items[1].request;
  assert.equal(create.auth.type, 'basic');
  assert.equal(create.auth.parameters().get('username'), 'admin');
  assert.equal(create.auth.parameters().get('password'), '[REDACTED]');
  assert.equal(create.body.mode, 'raw');
  assert.equal(create.body.options.raw.language, 'json');
  assert.equal(create.headers.get('Cookie'), '[REDACTED]');

  assert.equal(items[2].request.auth.type, 'apikey');
  assert.equal(items[2].request.auth.parameters().get('value'), '[REDACTED]');
  assert.equal(items[2].request.body.raw, 'a|b');
  assert.equal(items[3].request.method, ' GET ');
  const form = items[4].request.body;
  assert.equal(form.mode, 'urlencoded');
  assert.deepEqual(form.urlencoded.all().map((f) => [f.key, f.value, f.disabled]),
    [['user', 'ann', false], ['pass', 'pw', true], [' ', 'blank', false]]);
  assert.equal(items[5].request.body.mode, 'graphql');
  assert.equal(items[5].request.body.graphql.query, '{ me { id } }');

  // the disabled secret of the second profile is masked wherever it stands
  assert.ok(!spec.content.includes('Ann'));
  const open = await exported('postman_v21', false);
  assert.ok(open.content.includes('Ann'));
  assert.ok(open.content.includes('s3cret'));
});

test('the OpenAPI export validates and keeps its texts, integers and floats under PyYAML', async () => {
  for (const mask of [true, false]) {
    const spec = await exported('open_api30', mask);
    assert.equal(spec.suggestedFilename, 'every-branch.openapi.yaml');
    assert.equal(spec.mimeType, 'application/yaml');
    const file = path.join(scratch.dir, 'out', `mask-${mask}`, spec.suggestedFilename);
    assert.equal(await ok('save_exported_spec', { filePath: ` ${file} `, content: spec.content }), file);
    assert.equal(fs.readFileSync(file, 'utf8'), spec.content);

    const api = await SwaggerParser.validate(file);
    if (mask) {
      // the validator really rejects a broken document
      const broken = JSON.parse(JSON.stringify(api));
      broken.paths['no-slash'] = broken.paths['/health'];
      await assert.rejects(SwaggerParser.validate(broken));
    }
    assert.equal(api.openapi, '3.0.3');
    assert.deepEqual(Object.keys(api.components.securitySchemes).sort(), ['apiKeyAuth', 'basicAuth', 'bearerAuth']);
    const headerNames = api.paths['/users'].get.parameters.filter((p) => p.in === 'header').map((p) => p.name);
    assert.deepEqual(headerNames, mask ? ['X-Trace'] : ['Authorization', 'X-Api-Key', 'X-Trace']);
  }

  const spec = await exported('open_api30');
  const types = pyyaml(`
import json, sys, yaml
doc = yaml.safe_load(sys.stdin)
op = doc["paths"]["/v1/users/%7Bid%7D"]["post"]
example = op["requestBody"]["content"]["application/json"]["example"]
print(json.dumps({
  "responseKeys": [type(k).__name__ + ":" + str(k) for k in op["responses"]],
  "version": type(doc["info"]["version"]).__name__,
  "openapi": type(doc["openapi"]).__name__,
  "example": {k: type(v).__name__ for k, v in example.items()},
  "values": {"score": example["score"], "big": example["big"], "port": example["port"]},
  "server": doc["servers"][0]["url"],
  "paths": sorted(doc["paths"]),
}))
`, spec.content);
  assert.deepEqual(types.responseKeys, ['str:200']);
  assert.equal(types.version, 'str');
  assert.equal(types.openapi, 'str');
  assert.deepEqual(types.example, {
    age: 'int', big: 'float', empty: 'list', name: 'str', none: 'NoneType', ok: 'bool', port: 'str', score: 'float', tags: 'list',
  });
  assert.deepEqual(types.values, { score: 1.0, big: 1e16, port: '8080' });
  assert.equal(types.server, '{{baseUrl}}');
  assert.deepEqual(types.paths, ['/', '/health', '/notes', '/notes/1', '/users', '/users/broken', '/v1/users/%7Bid%7D']);
  assert.ok(!spec.content.includes('Ann'));
});

test('the Markdown export', async () => {
  const spec = await exported('markdown');
  assert.equal(spec.suggestedFilename, 'every-branch.md');
  assert.equal(spec.mimeType, 'text/markdown');
  assert.ok(spec.content.startsWith('# Every Branch\n\nUsers and notes.\nSecond line.\n\n> Exported by **Harbinet** · 9 endpoint(s)\n\n'));
  assert.ok(spec.content.includes('| `X-Trace` | `t\\|1` |'));
  assert.ok(spec.content.includes('**Auth**: Basic (`admin` : `[REDACTED]`)'));
  assert.ok(!spec.content.includes('Ann'));
});

test('export and save failures', async () => {
  const answers = await calls([
    ['export_collection_spec', { collectionId: 'nope', format: 'markdown', maskSecrets: true }],
    ['export_collection_spec', { collectionId: 'col-1', format: 'yaml', maskSecrets: true }],
    ['export_collection_spec', { collectionId: 'col-1', format: 'markdown' }],
    ['save_exported_spec', { filePath: ' \t ', content: 'x' }],
    ['save_exported_spec', { filePath: path.join(scratch.dir, 'out') , content: 'x' }],
  ]);
  assert.deepEqual(answers[0].err, { code: 'WORKSPACE_ERROR', message: 'Workspace error: collection not found: nope' });
  assert.equal(answers[1].err,
    'invalid args `format` for command `export_collection_spec`: unknown variant `yaml`, expected one of `markdown`, `postman_v21`, `open_api30`');
  assert.equal(answers[2].err,
    'invalid args `maskSecrets` for command `export_collection_spec`: command export_collection_spec missing required key maskSecrets');
  assert.deepEqual(answers[3].err, { code: 'INVALID_INPUT', message: 'Invalid input: file path is empty' });
  assert.equal(answers[4].err.code, 'IO_ERROR');
});

// ---- import --------------------------------------------------------------------------------

const yamlToJson = (text) => execFileSync(PYTHON, ['-c', 'import json, sys, yaml; print(json.dumps(yaml.safe_load(sys.stdin)))'],
  { input: text, encoding: 'utf8' });

// What an import made, without its fresh ids and its file name.
function shape(collection) {
  const { id, fileName, ...rest } = collection;
  return { ...rest, requests: rest.requests.map(({ id: _, ...r }) => r) };
}

test('an OpenAPI document imported as YAML and as JSON gives the same collection', async () => {
  for (const name of ['petstore.yaml', 'petstore-expanded.yaml']) {
    const yaml = fs.readFileSync(path.join(TESTDATA, 'openapi', name), 'utf8');
    const [fromYaml, fromJson] = await calls([
      ['import_spec_collection', { rawSpec: yaml }],
      ['import_spec_collection', { rawSpec: yamlToJson(yaml) }],
    ]);
    assert.ok(fromYaml.ok && fromJson.ok, JSON.stringify([fromYaml, fromJson]));
    assert.deepEqual(shape(fromJson.ok), shape(fromYaml.ok));
    assert.notEqual(fromJson.ok.fileName, fromYaml.ok.fileName, 'the second import keeps the first file');
    assert.equal(fromYaml.ok.name, 'Swagger Petstore');
  }

  const [petstore] = await calls([['import_spec_collection', { rawSpec: fs.readFileSync(path.join(TESTDATA, 'openapi/petstore.yaml'), 'utf8') }]]);
  assert.deepEqual(petstore.ok.requests.map((r) => [r.name, r.method, r.url, r.params.map((p) => p.key), r.body.mode]), [
    ['List all pets', 'GET', 'http://petstore.swagger.io/v1/pets', ['limit'], 'none'],
    ['Create a pet', 'POST', 'http://petstore.swagger.io/v1/pets', [], 'json'],
    ['Info for a specific pet', 'GET', 'http://petstore.swagger.io/v1/pets/{petId}', [], 'none'],
  ]);
  const listed = await ok('list_collections');
  const stored = listed.find((c) => c.id === petstore.ok.id);
  assert.deepEqual(stored, petstore.ok);
});

// What the Postman export writes, the import reads back with every pair of
// every URL's query, in the SDK's reading as in ours.
test('a Postman export imports back with every query pair and credential', async () => {
  const spec = await exported('postman_v21', false);
  const doc = JSON.parse(spec.content);
  const back = await ok('import_spec_collection', { rawSpec: spec.content });
  // The pairs the send puts into the query: the URL's own, then the params.
  const effective = (r) => {
    const head = r.url.split('#')[0];
    const q = head.indexOf('?');
    const pairs = q < 0 ? [] : [...new URLSearchParams(head.slice(q + 1))];
    for (const p of r.params) if (p.enabled && p.key.trim()) pairs.push([p.key.trim(), p.value]);
    return pairs;
  };
  EVERY_BRANCH.requests.forEach((original, i) => {
    const imported = back.requests[i];
    assert.deepEqual(effective(imported), effective({ params: [], ...original }), original.name);
    // The SDK, which reads the query list and not "raw", sees the same pairs.
    const sdk = new postman.Request(doc.item[i].request).url.query.all()
      .filter((q) => !q.disabled && q.key.trim()).map((q) => [q.key.trim(), q.value]);
    assert.deepEqual(sdk, effective({ params: [], ...original }), `${original.name} in the SDK`);
  });
  assert.deepEqual(back.requests.map((r) => r.auth.type), EVERY_BRANCH.requests.map((r) => r.auth?.type ?? 'none'));
  assert.deepEqual(back.requests[1].auth, EVERY_BRANCH.requests[1].auth);
  assert.deepEqual(back.requests[2].auth, EVERY_BRANCH.requests[2].auth);
});

// A method OpenAPI has no key for would fail the whole document: such
// requests are named in the description, and the document validates.
test('the OpenAPI export of a collection holding COPY and PROPFIND requests validates', async () => {
  const collection = {
    id: 'dav-1', name: 'Dav', fileName: 'dav.yaml', description: 'WebDAV.',
    requests: [
      { id: 'd1', name: 'Copy file', method: 'COPY', url: 'https://dav.example.test/files/a' },
      { id: 'd2', name: 'List', method: 'GET', url: 'https://dav.example.test/files' },
      { id: 'd3', name: 'Props', method: 'propfind', url: 'https://dav.example.test/files/a' },
      { id: 'd4', name: 'Custom', method: 'X-MY-VERB', url: '/x' },
    ],
  };
  const [saved, spec] = await calls([
    ['save_collection', { collection }],
    ['export_collection_spec', { collectionId: 'dav-1', format: 'open_api30', maskSecrets: true }],
  ]);
  assert.ok(saved.ok, JSON.stringify(saved));
  assert.ok(spec.ok, JSON.stringify(spec));
  const file = path.join(scratch.dir, 'out', 'dav.openapi.yaml');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, spec.ok.content);
  const api = await SwaggerParser.validate(file);
  assert.deepEqual(Object.keys(api.paths), ['/files']);
  assert.deepEqual(Object.keys(api.paths['/files']), ['get']);
  assert.equal(api.info.description, 'WebDAV.\n\nRequests left out of paths because OpenAPI 3.0 has no such method:\n' +
    '- COPY https://dav.example.test/files/a (Copy file)\n- propfind https://dav.example.test/files/a (Props)\n' +
    '- X-MY-VERB /x (Custom)');
});

test('the Postman examples import with their requests', async () => {
  const expected = {
    'bearerAuthTest.json': [['test bearer auth success', 'GET', 'http://echo.getpostman.com/auth/bearer', 'bearer', 'none']],
    'formdata-body.json': [['Request', 'POST', 'https://postman-echo.com/post', 'none', 'none']],
    'httpMethods.json': [
      ['Standard HTTP Method', 'GET', 'https://postman-echo.com/get', 'none', 'none'],
      ['GET Method With Body', 'GET', 'https://postman-echo.com/get', 'none', 'none'],
      ['Custom HTTP Method', 'POSTMAN', 'https://postman-echo.com/postman', 'none', 'none'],
    ],
    'nestedEntities.json': [
      ['F1 / Basic', 'GET', 'https://postman-echo.com/get', 'basic', 'none'],
      ['OAuth1', 'GET', 'https://postman-echo.com/get', 'none', 'none'],
    ],
    'reqBodyGraphQL.json': [['default', 'POST', 'https://postman-echo.com/post', 'none', 'graphql']],
  };
  const names = Object.keys(expected);
  const answers = await calls(names.map((n) => ['import_spec_collection', { rawSpec: fs.readFileSync(path.join(TESTDATA, 'postman', n), 'utf8') }]));
  answers.forEach((answer, i) => {
    assert.ok(answer.ok, `${names[i]}: ${JSON.stringify(answer)}`);
    assert.deepEqual(answer.ok.requests.map((r) => [r.name, r.method, r.url, r.auth.type, r.body.mode]), expected[names[i]], names[i]);
  });
});

test('import failures', async () => {
  const deep = `{"item": ${'['.repeat(5000)}${']'.repeat(5000)}}`;
  const answers = await calls([
    ['import_spec_collection', { rawSpec: ' \n ' }],
    ['import_spec_collection', { rawSpec: '[1]' }],
    ['import_spec_collection', { rawSpec: '{' }],
    ['import_spec_collection', { rawSpec: deep }],
    ['import_spec_collection', {}],
  ]);
  assert.deepEqual(answers[0].err, { code: 'INVALID_INPUT', message: 'Invalid input: spec input is empty' });
  assert.deepEqual(answers[1].err, {
    code: 'INVALID_INPUT', message: 'Invalid input: unrecognized spec format (expected Postman v2.1 or OpenAPI 3.0)',
  });
  assert.equal(answers[2].err.code, 'INVALID_INPUT');
  assert.ok(answers[2].err.message.startsWith('Invalid input: not valid JSON or YAML: '), answers[2].err.message);
  assert.equal(answers[3].err.code, 'JSON_ERROR');
  assert.match(answers[3].err.message, /^Serialization error: recursion limit exceeded/);
  assert.equal(answers[4].err,
    'invalid args `rawSpec` for command `import_spec_collection`: command import_spec_collection missing required key rawSpec');
});

// ---- the OpenAPI export read back -------------------------------------------------------
// Every Postman and OpenAPI document of the shared test data, and one
// collection holding what an OpenAPI document cannot say directly, is
// imported, exported as OpenAPI, validated with swagger-parser and imported
// again. Every request must come back with its name, method, URL (host
// included) and query keys, or be named in the document's description.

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
    const { first } = await roundTrip(`trip-${path.basename(file)}`, fs.readFileSync(path.join(TESTDATA, file), 'utf8'));
    requests += first.requests.length;
  }
  assert.ok(requests > 0);
});

test('queries, placeholders and hosts survive; only requests without a place are named', async () => {
  const { second, api, named } = await roundTrip('trip-awkward', JSON.stringify(AWKWARD));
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
