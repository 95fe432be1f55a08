import { describe, expect, it } from 'vitest';
import { dictionaries } from '../../../src/i18n';
import type { AssertionResult, ExtractionResult, HttpResponseData } from '../../../src/model/types';
import {
  mockServerStopped,
  applicableExtractions,
  assertionRows,
  extractedChips,
  metricChips,
  paneContent,
  RESPONSE_VIEWS,
  statusChip,
  viewButtonLabel,
} from '../../../src/components/response/responseModel';

const en = dictionaries.en;
const zh = dictionaries['zh-CN'];

function assertion(passed: boolean, over: Partial<AssertionResult> = {}): AssertionResult {
  return { ruleId: 'a-1', kind: 'status_equals', target: '', expected: '200', actual: '200', passed, ...over };
}

function extraction(over: Partial<ExtractionResult>): ExtractionResult {
  return {
    extractorId: 'ext-1',
    name: 'token',
    targetVar: 'auth_token',
    source: 'json_path',
    expression: '$.token',
    value: 'v',
    secret: false,
    matched: true,
    error: null,
    ...over,
  };
}

function response(over: Partial<HttpResponseData> = {}): HttpResponseData {
  return {
    status: 200,
    statusText: 'OK',
    durationMs: 12.5,
    sizeBytes: 1536,
    headers: [
      { key: 'content-type', value: 'application/json', enabled: true },
      { key: 'authorization', value: '[REDACTED]', enabled: true },
    ],
    body: '{}',
    contentType: 'application/json',
    finalUrl: 'http://127.0.0.1:1/',
    assertions: [assertion(true), assertion(false), assertion(true)],
    extractedVars: [],
    truncated: false,
    ...over,
  };
}

describe('what the pane shows', () => {
  const r = response();
  it.each([
    [{ httpLoading: true, httpError: 'boom', response: r }, 'sending'],
    [{ httpLoading: true, httpError: null, response: null }, 'sending'],
    [{ httpLoading: false, httpError: 'boom', response: r }, 'error'],
    [{ httpLoading: false, httpError: '', response: r }, 'error'],
    [{ httpLoading: false, httpError: null, response: null }, 'empty'],
    [{ httpLoading: false, httpError: null, response: r }, 'response'],
    // The head of a long response, its body still on its way.
    [{ httpLoading: true, bodyLoading: true, httpError: null, response: r }, 'response'],
    [{ httpLoading: true, bodyLoading: false, httpError: null, response: r }, 'sending'],
  ] as const)('%j shows %s', (state, kind) => {
    expect(paneContent(state).kind).toBe(kind);
  });
});

describe('the header row', () => {
  it('labels the five views in order, with the header count and passed/all assertions', () => {
    const r = response();
    expect(RESPONSE_VIEWS.map((v) => viewButtonLabel(en, v, r))).toEqual([
      'Pretty',
      'Headers (2)',
      'Assertions (2/3)',
      'Diff',
      'Raw',
    ]);
    const none = response({ headers: [], assertions: [] });
    expect(viewButtonLabel(zh, 'headers', none)).toBe(`${zh.respHeaders} (0)`);
    expect(viewButtonLabel(zh, 'assertions', none)).toBe(`${zh.respAssertions} (0/0)`);
  });

  it.each([
    [200, 'OK', '200 OK', 'green'],
    [304, 'Not Modified', '304 Not Modified', 'blue'],
    [404, 'Not Found', '404 Not Found', 'amber'],
    [503, 'Service Unavailable', '503 Service Unavailable', 'red'],
    [101, 'Switching Protocols', '101 Switching Protocols', 'red'],
    [299, '', '299', 'green'],
  ] as const)('status %i %j is the chip %j tinted %s', (status, text, chip, tone) => {
    expect(statusChip(status, text)).toEqual({ text: chip, tone });
  });

  it.each([
    [12.5, 1536, '12.5 ms', '1.5 KB'],
    [1234, 0, '1.23 s', '0 B'],
    [0, 20971520, '0 ms', '20.00 MB'],
  ])('%f ms and %i bytes read %s and %s', (durationMs, sizeBytes, duration, size) => {
    expect(metricChips(response({ durationMs, sizeBytes }))).toEqual({ duration, size });
  });
});

describe('the extracted-variables strip', () => {
  const secret = extraction({ extractorId: 'e1', targetVar: 'token', secret: true, value: 'real-secret-value' });
  const plain = extraction({ extractorId: 'e2', targetVar: 'user_id', value: '42' });
  const miss = extraction({ extractorId: 'e3', targetVar: 'absent', value: null, matched: false, error: 'no match' });
  const unnamed = extraction({ extractorId: 'e4', targetVar: '', name: 'fallback', value: 'x' });
  const missSecret = extraction({ extractorId: 'e5', targetVar: 's', secret: true, value: null, matched: false });

  it('shows one chip per result in order: secrets masked, misses marked', () => {
    const chips = extractedChips([secret, plain, miss, unnamed, missSecret]);
    expect(chips.map((c) => [c.text, c.matched])).toEqual([
      ['token = ••••••••', true],
      ['user_id = 42', true],
      ['absent = (miss)', false],
      ['fallback = x', true],
      ['s = (miss)', false],
    ]);
    expect(chips.some((c) => c.text.includes('real-secret-value'))).toBe(false);
    expect(new Set(chips.map((c) => c.key)).size).toBe(chips.length);
  });

  it('applies the real value of a secret result, and only matched results with a value', () => {
    const nullValue = extraction({ extractorId: 'e6', value: null, matched: true });
    expect(applicableExtractions([secret, miss, plain, nullValue])).toEqual([secret, plain]);
    expect(applicableExtractions([secret])[0].value).toBe('real-secret-value');
    expect(applicableExtractions([miss, missSecret])).toEqual([]);
  });
});

describe('the assertions view', () => {
  it('writes kind, target and the expected/actual line', () => {
    const rows = assertionRows([
      assertion(true),
      assertion(false, { kind: 'header_exists', target: 'x-request-id', expected: '', actual: '(missing)' }),
      assertion(false, { kind: 'json_field_equals', target: '$.id', expected: '1', actual: '2' }),
    ]);
    expect(rows.map((r) => [r.passed, r.kind, r.target, r.detail])).toEqual([
      [true, 'status_equals', '', 'expected: 200 · actual: 200'],
      [false, 'header_exists', '[x-request-id]', 'expected: (exists) · actual: (missing)'],
      [false, 'json_field_equals', '[$.id]', 'expected: 1 · actual: 2'],
    ]);
  });
});

describe('a send refused on the stopped mock server', () => {
  const refused = (host: string, port: number) =>
    `HTTP error: Failed to connect to ${host} port ${port} after 0 ms: Couldn't connect to server`;
  const stopped = { running: false, port: 9099 };
  it.each([
    ['the starter request', refused('127.0.0.1', 9099), stopped, 9099, true],
    ['localhost', refused('localhost', 9099), stopped, 9099, true],
    ['the port of the settings', refused('127.0.0.1', 9300), stopped, 9300, true],
    ['another port', refused('127.0.0.1', 8080), stopped, 9099, false],
    ['another host', refused('192.0.2.1', 9099), stopped, 9099, false],
    ['a running mock server', refused('127.0.0.1', 9099), { running: true, port: 9099 }, 9099, false],
    ['a time-out', 'HTTP error: Operation timed out after 15000 milliseconds', stopped, 9099, false],
  ])('%s', (_what, error, mock, settingsPort, shown) => {
    expect(mockServerStopped(error, mock, settingsPort)).toBe(shown);
  });
});
