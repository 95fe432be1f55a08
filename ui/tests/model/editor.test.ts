import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  addAssertion,
  addExtractor,
  addExtractorFromFilter,
  addItem,
  apiKeyLocation,
  appendToUrl,
  assertionId,
  bodyDefaults,
  extractorId,
  extractorsOf,
  graphqlFields,
  highlightedBodyMode,
  methodOptions,
  patchAuth,
  patchBody,
  removeAssertion,
  removeExtractor,
  removeItem,
  sendUnlessBusy,
  setGraphql,
  switchAuth,
  switchBody,
  tabBadges,
  updateExtractor,
  updateItem,
  HTTP_METHODS,
  type AuthType,
  type BodyMode,
} from '../../src/model/editor';
import { createWorkbench, initialWorkbenchState } from '../../src/state/workbench';
import { FakeBridge, FakeEvents } from '../support/fakeBridge';
import type { AuthConfig, BodyConfig, HttpRequestSpec, HttpResponseData, KeyValueItem } from '../../src/model/types';
import { makeRequest } from '../support/requests';

function draft(patch: Partial<HttpRequestSpec> = {}): HttpRequestSpec {
  return makeRequest({ url: '{{baseUrl}}/items', ...patch });
}

const kv = (key: string, enabled = true, value = ''): KeyValueItem => ({ key, value, enabled });

afterEach(() => {
  vi.useRealTimers();
});

describe('auth and body switches write their defaults', () => {
  const filledAuth: AuthConfig[] = [
    { type: 'none' },
    { type: 'bearer', token: 'secret-token' },
    { type: 'basic', username: 'ann', password: 'pw' },
    { type: 'api_key', key: 'X-Other', value: 'k', in_location: 'query' },
  ];
  const authCases: [AuthType, AuthConfig][] = [
    ['none', { type: 'none' }],
    ['bearer', { type: 'bearer', token: '' }],
    ['basic', { type: 'basic', username: '', password: '' }],
    ['api_key', { type: 'api_key', key: 'X-API-Key', value: '', in_location: 'header' }],
  ];

  it.each(authCases)('auth %s from every filled type, the same one included', (type, expected) => {
    for (const auth of filledAuth) {
      const before = draft({ auth });
      const after = switchAuth(before, type);
      expect(after.auth).toEqual(expected);
      expect(before.auth).toEqual(auth); // the old draft is left alone
    }
  });

  const filledBodies: BodyConfig[] = [
    { mode: 'none' },
    { mode: 'json', content: '{"a":1}' },
    { mode: 'raw', content: 'hello', content_type: 'text/csv' },
    { mode: 'form', fields: [kv('a')] },
    { mode: 'graphql', query: '{ me }', variables: '{"x":1}' },
  ];
  const bodyCases: [BodyMode, BodyConfig][] = [
    ['none', { mode: 'none' }],
    ['json', { mode: 'json', content: '{\n  \n}' }],
    ['raw', { mode: 'raw', content: '', content_type: 'text/plain' }],
    ['form', { mode: 'form', fields: [] }],
  ];

  it.each(bodyCases)('body %s from every filled mode, the same one included', (mode, expected) => {
    for (const body of filledBodies) {
      expect(switchBody(draft({ body }), mode).body).toEqual(expected);
    }
  });

  it('the json template is an open object on three lines', () => {
    expect(bodyDefaults('json')).toEqual({ mode: 'json', content: '{\n  \n}' });
  });

  it('the form defaults are a fresh list each time', () => {
    const a = bodyDefaults('form');
    const b = bodyDefaults('form');
    if (a.mode !== 'form' || b.mode !== 'form') throw new Error('not form');
    a.fields.push(kv('x'));
    expect(b.fields).toEqual([]);
  });

  it('field edits apply to the auth and body of their own kind only', () => {
    const basic = draft({ auth: { type: 'basic', username: 'ann', password: '' } });
    expect(patchAuth(basic, 'basic', { password: 'pw' }).auth).toEqual({ type: 'basic', username: 'ann', password: 'pw' });
    // An edit that arrives after the type was switched must not graft fields onto the new type.
    const switched = switchAuth(basic, 'bearer');
    expect(patchAuth(switched, 'basic', { password: 'late' })).toBe(switched);
    const raw = draft({ body: { mode: 'raw', content: 'a', content_type: 'text/plain' } });
    expect(patchBody(raw, 'raw', { content_type: 'text/csv' }).body).toEqual({
      mode: 'raw',
      content: 'a',
      content_type: 'text/csv',
    });
    expect(patchBody(raw, 'json', { content: '{}' })).toBe(raw);
  });

  it.each([
    ['header', 'header'],
    ['query', 'query'],
    ['cookie', 'header'],
    ['', 'header'],
    ['QUERY', 'header'],
  ])('api key location %j is stored as %j', (choice, stored) => {
    expect(apiKeyLocation(choice)).toBe(stored);
  });

  it.each([
    [{ mode: 'graphql', query: 'q', variables: '{}' } as BodyConfig, null],
    [{ mode: 'json', content: '' } as BodyConfig, 'json'],
    [{ mode: 'none' } as BodyConfig, 'none'],
  ])('highlighted body mode of %j', (body, mode) => {
    expect(highlightedBodyMode(body)).toBe(mode);
  });
});

describe('GraphQL tab', () => {
  it.each<[string, BodyConfig, { query?: string; variables?: string }, BodyConfig]>([
    [
      'a query into a GET with a json body drops the json and takes "{}" as variables',
      { mode: 'json', content: '{"a":1}' },
      { query: '{ me { id } }' },
      { mode: 'graphql', query: '{ me { id } }', variables: '{}' },
    ],
    [
      'variables into a body that is not graphql give an empty query',
      { mode: 'raw', content: 'x', content_type: 'text/plain' },
      { variables: '{"id":"1"}' },
      { mode: 'graphql', query: '', variables: '{"id":"1"}' },
    ],
    [
      'a query keeps the current variables',
      { mode: 'graphql', query: 'old', variables: '{"id":"7"}' },
      { query: 'new' },
      { mode: 'graphql', query: 'new', variables: '{"id":"7"}' },
    ],
    [
      'variables keep the current query',
      { mode: 'graphql', query: 'query Q { a }', variables: '{}' },
      { variables: '' },
      { mode: 'graphql', query: 'query Q { a }', variables: '' },
    ],
  ])('%s', (_what, body, patch, expected) => {
    const after = setGraphql(draft({ method: 'GET', body }), patch);
    expect(after.method).toBe('POST');
    expect(after.body).toEqual(expected);
  });

  it('shows an empty query and "{}" for a body that is not graphql', () => {
    expect(graphqlFields({ mode: 'none' })).toEqual({ query: '', variables: '{}' });
    expect(graphqlFields({ mode: 'graphql', query: 'q', variables: 'v' })).toEqual({ query: 'q', variables: 'v' });
  });
});

describe('key-value lists', () => {
  it('adds an empty enabled row at the end and edits or removes by position', () => {
    const start = [kv('a'), kv('b', false)];
    const added = addItem(start);
    expect(added).toEqual([kv('a'), kv('b', false), { key: '', value: '', enabled: true }]);
    expect(start).toHaveLength(2);
    expect(updateItem(added, 1, { enabled: true, value: 'v' })).toEqual([kv('a'), kv('b', true, 'v'), kv('')]);
    expect(removeItem(added, 0)).toEqual([kv('b', false), kv('')]);
    expect(removeItem(added, 9)).toEqual(added);
  });

  it('appends a picked token even after a placeholder', () => {
    expect(appendToUrl(draft({ url: '{{baseUrl}}/x/{{id}}' }), '{{$uuid}}').url).toBe('{{baseUrl}}/x/{{id}}{{$uuid}}');
    expect(appendToUrl(draft({ url: '' }), '{{$timestamp}}').url).toBe('{{$timestamp}}');
  });

  it('keeps a method that is not one of the seven as an extra choice', () => {
    expect(methodOptions('GET')).toEqual([...HTTP_METHODS]);
    expect(methodOptions('PROPFIND')).toEqual([...HTTP_METHODS, 'PROPFIND']);
  });
});

describe('assertion and extractor ids', () => {
  it('an assertion id is "a-" and the time in ms, moving past taken ones', () => {
    expect(assertionId([], 1700000000123)).toBe('a-1700000000123');
    expect(assertionId([{ id: 'a-5' }, { id: 'a-6' }], 5)).toBe('a-7');
  });

  it('two assertions added in the same millisecond get different ids', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1700000000000);
    const twice = addAssertion(addAssertion(draft()));
    expect(twice.assertions.map((a) => a.id)).toEqual(['a-1700000000000', 'a-1700000000001']);
    expect(twice.assertions[0]).toEqual({
      id: 'a-1700000000000',
      kind: 'status_equals',
      target: '',
      expected: '200',
      enabled: true,
    });
  });

  it('an extractor id is "ext-" + ms + "-" + 3 base-36 characters', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1700000000456);
    const after = addExtractor(draft());
    expect(after.extractors).toHaveLength(1);
    expect(after.extractors[0].id).toMatch(/^ext-1700000000456-[0-9a-z]{3}$/);
    expect(after.extractors[0]).toMatchObject({
      enabled: true,
      name: '',
      source: 'json_path',
      expression: '$.data.token',
      targetVar: 'auth_token',
      secret: false,
    });
  });

  it('an extractor id that the draft already holds is drawn again', () => {
    const draws = ['ext-1-aaa', 'ext-1-aaa', 'ext-1-bbb'];
    expect(extractorId([{ id: 'ext-1-aaa' }], () => draws.shift()!)).toBe('ext-1-bbb');
  });

  it('the redraw is bounded even when every draw clashes', () => {
    let n = 0;
    expect(extractorId([{ id: 'x' }], () => (n++, 'x'))).toBe('x');
    expect(n).toBeLessThanOrEqual(17);
  });
});

describe('extractors', () => {
  const suggest = (e: string) => `v_${e.replace(/[^a-z]/gi, '')}`;

  it.each([
    ['$.data.id', '$.data.id'],
    ['  $..token \n', '$..token'],
    ['\t$.items[0].name', '$.items[0].name'],
  ])('from the filter %j: trimmed expression, suggested name as name and target', (filter, expression) => {
    const made = addExtractorFromFilter(draft(), filter, suggest);
    expect(made).not.toBeNull();
    const name = suggest(expression);
    expect(made!.extractor).toEqual({
      id: made!.extractor.id,
      enabled: true,
      name,
      source: 'json_path',
      expression,
      targetVar: name,
      secret: false,
    });
    expect(made!.extractor.id).toMatch(/^ext-\d+-[0-9a-z]{3}$/);
    expect(made!.draft.extractors).toEqual([made!.extractor]);
  });

  it('from the filter, appended after the existing ones; a blank filter adds nothing', () => {
    const base = addExtractor(draft());
    const made = addExtractorFromFilter(base, '$.a', suggest)!;
    expect(made.draft.extractors).toHaveLength(2);
    expect(made.draft.extractors[0]).toBe(base.extractors[0]);
    expect(addExtractorFromFilter(base, '   ', suggest)).toBeNull();
  });

  it('a draft without an extractor list counts as having none', () => {
    const bare = { ...draft(), extractors: undefined } as unknown as HttpRequestSpec;
    expect(extractorsOf(bare)).toEqual([]);
    expect(addExtractor(bare).extractors).toHaveLength(1);
    expect(addExtractorFromFilter(bare, '$.id', suggest)!.draft.extractors).toHaveLength(1);
    expect(tabBadges(bare).extract).toBe(0);
  });

  it('editing the target variable renames the extractor; other edits leave the name', () => {
    const base = addExtractor(addExtractor(draft()));
    const renamed = updateExtractor(base, 1, { targetVar: 'user_id' });
    expect(renamed.extractors[1]).toMatchObject({ targetVar: 'user_id', name: 'user_id' });
    expect(renamed.extractors[0]).toBe(base.extractors[0]);
    const sourced = updateExtractor(renamed, 1, { source: 'header', expression: 'x-id' });
    expect(sourced.extractors[1]).toMatchObject({ name: 'user_id', source: 'header', expression: 'x-id' });
    expect(removeExtractor(sourced, 0).extractors.map((e) => e.targetVar)).toEqual(['user_id']);
  });

  it('removes an assertion by position', () => {
    const two = draft({
      assertions: [
        { id: 'a-1', kind: 'status_equals', target: '', expected: '200', enabled: true },
        { id: 'a-2', kind: 'duration_lt', target: '', expected: '500', enabled: true },
      ],
    });
    expect(removeAssertion(two, 0).assertions.map((a) => a.id)).toEqual(['a-2']);
  });
});

describe('count badges count enabled items only', () => {
  it.each<[string, Partial<HttpRequestSpec>, Record<string, number>]>([
    ['nothing', {}, { params: 0, headers: 0, assertions: 0, extract: 0 }],
    [
      'three params of which one is disabled',
      { params: [kv('a'), kv('b', false), kv('c')] },
      { params: 2, headers: 0, assertions: 0, extract: 0 },
    ],
    [
      'every list mixed',
      {
        headers: [kv('h', false)],
        assertions: [
          { id: 'a-1', kind: 'status_equals', target: '', expected: '200', enabled: true },
          { id: 'a-2', kind: 'body_contains', target: '', expected: 'x', enabled: false },
        ],
        extractors: [
          { id: 'e', enabled: true, name: '', source: 'regex', expression: '', targetVar: '', secret: false },
        ],
      },
      { params: 0, headers: 0, assertions: 1, extract: 1 },
    ],
  ])('%s', (_what, patch, expected) => {
    expect(tabBadges(draft(patch))).toEqual(expected);
  });

  it('form fields, auth and body have no badge', () => {
    const badges = tabBadges(draft({ body: { mode: 'form', fields: [kv('a'), kv('b')] } }));
    expect(Object.keys(badges).sort()).toEqual(['assertions', 'extract', 'headers', 'params']);
  });
});

describe('sending from the URL input', () => {
  function okResponse(): HttpResponseData {
    return {
      status: 200,
      statusText: 'OK',
      durationMs: 1,
      sizeBytes: 2,
      headers: [],
      body: '{}',
      contentType: 'application/json',
      finalUrl: 'http://127.0.0.1/',
      assertions: [],
      extractedVars: [],
      truncated: false,
    };
  }

  it('a second Enter while the first send is in flight sends nothing', async () => {
    let release: (r: HttpResponseData) => void = () => {};
    const bridge = new FakeBridge({
      send_http_request: () => new Promise<HttpResponseData>((resolve) => (release = resolve)),
      list_history: () => [],
    });
    const wb = createWorkbench({ api: bridge.api, events: new FakeEvents(), chooseFolder: async () => null });

    // Both presses arrive before anything has been repainted or answered.
    expect(sendUnlessBusy(wb)).toBe(true);
    expect(sendUnlessBusy(wb)).toBe(false);
    expect(sendUnlessBusy(wb)).toBe(false);
    await vi.waitFor(() => expect(bridge.callsOf('send_http_request')).toHaveLength(1));

    release(okResponse());
    await vi.waitFor(() => expect(wb.getState().httpLoading).toBe(false));
    expect(sendUnlessBusy(wb)).toBe(true);
    await vi.waitFor(() => expect(bridge.callsOf('send_http_request')).toHaveLength(2));
  });

  it('does nothing at all while the loading flag is up', () => {
    const sendHttp = vi.fn(async () => {});
    const state = { ...initialWorkbenchState(), httpLoading: true };
    expect(sendUnlessBusy({ getState: () => state, sendHttp })).toBe(false);
    expect(sendHttp).not.toHaveBeenCalled();
  });
});
