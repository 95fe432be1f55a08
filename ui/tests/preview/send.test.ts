import { describe, expect, it } from 'vitest';
import { simulateSend } from '../../src/preview/send';
import type { AssertionRule, EnvVariable, HttpRequestSpec, ResponseExtractor } from '../../src/model/types';
import { starterCollection } from '../../src/model/defaults';
import { testClock } from './clock';

const vars: EnvVariable[] = [
  { key: 'baseUrl', value: 'http://127.0.0.1:9099', secret: false, enabled: true },
  { key: 'q', value: 'zz', secret: false, enabled: true },
];

function request(patch: Partial<HttpRequestSpec> = {}): HttpRequestSpec {
  return { ...starterCollection().requests[0], assertions: [], extractors: [], ...patch };
}

const rule = (id: string, kind: AssertionRule['kind'], expected: string, enabled = true): AssertionRule => ({
  id,
  kind,
  target: '',
  expected,
  enabled,
});

const extractor = (id: string, source: ResponseExtractor['source'], expression: string, patch: Partial<ResponseExtractor> = {}) => ({
  id,
  enabled: true,
  name: id,
  source,
  expression,
  targetVar: ` ${id} `,
  secret: false,
  ...patch,
});

describe('simulateSend', () => {
  it('echoes the resolved request after its wait, with the preview headers and the UTF-8 size', async () => {
    const clock = testClock();
    const r = await simulateSend(
      request({ method: 'PUT', url: '{{baseUrl}}/é', params: [{ key: 'k', value: '{{q}}', enabled: true }] }),
      vars,
      clock,
    );
    expect(clock.sleeps).toEqual([90]);
    const echo = { method: 'PUT', url: 'http://127.0.0.1:9099/é', params: [{ key: 'k', value: 'zz', enabled: true }] };
    expect(r).toMatchObject({
      status: 200,
      statusText: 'OK',
      durationMs: 90,
      contentType: 'application/json',
      finalUrl: 'http://127.0.0.1:9099/é',
      truncated: false,
      headers: [
        { key: 'content-type', value: 'application/json', enabled: true },
        { key: 'x-harbinet-mode', value: 'browser-preview', enabled: true },
      ],
    });
    expect(r.body).toBe(JSON.stringify({ status: 'ok', previewMode: true, echo, service: 'harbinet-preview' }, null, 2));
    expect(r.sizeBytes).toBe(r.body.length + 1); // "é" takes two bytes
  });

  it('reports at least 12 ms however fast the wait was', async () => {
    const clock = testClock();
    clock.sleep = async () => {};
    expect((await simulateSend(request(), vars, clock)).durationMs).toBe(12);
  });

  it('answers each enabled assertion as the echo would pass it', async () => {
    const r = await simulateSend(
      request({
        assertions: [
          rule('s1', 'status_equals', ' 200 '),
          rule('s2', 'status_equals', '201'),
          rule('d', 'duration_lt', '5'),
          rule('off', 'body_contains', 'x', false),
          rule('j', 'json_field_equals', 'nope'),
        ],
      }),
      vars,
      testClock(),
    );
    expect(r.assertions.map((a) => [a.ruleId, a.actual, a.passed])).toEqual([
      ['s1', '200', true],
      ['s2', '200', false],
      ['d', '90ms', true],
      ['j', 'ok', true],
    ]);
    expect(r.assertions[0]).toMatchObject({ kind: 'status_equals', target: '', expected: ' 200 ' });
  });

  it('runs the active extractors on the echo', async () => {
    const r = await simulateSend(
      request({
        params: [{ key: 'a', value: '{{q}}', enabled: true }],
        extractors: [
          extractor('svc', 'json_path', ' $.service '),
          extractor('echo', 'json_path', '$.echo.params[0]'),
          extractor('none', 'json_path', '$.missing'),
          extractor('bad', 'json_path', '$.a.'),
          extractor('mode', 'header', ' X-Harbinet-Mode '),
          extractor('re', 'regex', '(ok)'),
          extractor('blank', 'header', '   '),
          extractor('off', 'header', 'content-type', { enabled: false }),
          extractor('tok', 'json_path', '$.status', { name: '', secret: true }),
        ],
      }),
      vars,
      testClock(),
    );
    expect(r.extractedVars.map((x) => [x.name, x.targetVar, x.value, x.matched])).toEqual([
      ['svc', 'svc', 'harbinet-preview', true],
      ['echo', 'echo', '{"key":"a","value":"zz","enabled":true}', true],
      ['none', 'none', null, false],
      ['bad', 'bad', null, false],
      ['mode', 'mode', 'browser-preview', true],
      ['re', 're', null, false],
      [' tok ', 'tok', 'ok', true],
    ]);
  });
});
