import { describe, expect, it } from 'vitest';
import { RunRegistry, junitReport, markdownReport, simulateRun, upsertRunVariable } from '../../src/preview/runner';
import type {
  CollectionFile,
  CollectionRunRequest,
  EnvVariable,
  HttpRequestSpec,
  RunnerProgress,
  RunStepResult,
} from '../../src/model/types';
import { MASK } from '../../src/model/resolve';
import { testClock, type TestClock } from './clock';
import { makeRequest } from '../support/requests';

function req(id: string, patch: Partial<HttpRequestSpec> = {}): HttpRequestSpec {
  return makeRequest({ id, name: `Req ${id}`, url: `{{baseUrl}}/${id}`, ...patch });
}

const baseVars = (): EnvVariable[] => [{ key: 'baseUrl', value: 'http://h', secret: false, enabled: true }];

const stored: CollectionFile = {
  id: 'col',
  name: 'Stored Name',
  fileName: 'col.yaml',
  description: '',
  requests: [req('a'), req('b'), req('c')],
};

function runOf(patch: Partial<CollectionRunRequest> = {}): CollectionRunRequest {
  return {
    collectionId: 'col',
    collectionName: '',
    requests: [],
    selectedRequestIds: [],
    envVariables: baseVars(),
    delayMs: 0,
    stopOnFailure: false,
    persistExtractedVars: false,
    ...patch,
  };
}

async function run(patch: Partial<CollectionRunRequest> = {}, clock: TestClock = testClock(), registry = new RunRegistry()) {
  const progress: RunnerProgress[] = [];
  const report = await simulateRun(runOf(patch), { clock, collections: () => [stored], progress: (p) => progress.push(p) }, registry);
  return { report, progress, clock };
}

describe('simulateRun: what runs', () => {
  it.each<[string, Partial<CollectionRunRequest>, string[], string]>([
    ['the stored collection, when no requests are given', {}, ['a', 'b', 'c'], 'Stored Name'],
    ['the stored collection found by its file name', { collectionId: 'col.yaml' }, ['a', 'b', 'c'], 'Stored Name'],
    ['the given requests, in their order', { requests: [req('y'), req('x')], collectionName: 'Mine' }, ['y', 'x'], 'Mine'],
    ['the selection, in request order', { selectedRequestIds: ['c', 'a', 'zz'] }, ['a', 'c'], 'Stored Name'],
    ['nothing for an unknown collection', { collectionId: 'nope' }, [], 'nope'],
  ])('%s', async (_label, patch, ids, name) => {
    const { report, progress } = await run(patch);
    expect(report.steps.map((s) => s.requestId)).toEqual(ids);
    expect(report.collectionName).toBe(name);
    expect(report.totalSteps).toBe(ids.length);
    expect(progress.map((p) => [p.stepIndex, p.totalSteps, p.requestName])).toEqual(
      ids.map((id, i) => [i, ids.length, `Req ${id}`]),
    );
  });
});

describe('simulateRun: steps and variables', () => {
  it('carries an extracted value into later steps, hides a secret one, and keeps it in the final variables', async () => {
    const login = req('login', {
      method: 'post',
      extractors: [
        { id: 'e1', enabled: true, name: '', source: 'json_path', expression: '$.service', targetVar: ' token ', secret: true },
        { id: 'e2', enabled: true, name: 'm', source: 'header', expression: 'x-harbinet-mode', targetVar: 'mode', secret: false },
      ],
    });
    const me = req('me', { url: '{{baseUrl}}/me?t={{token}}&m={{mode}}' });
    const vars: EnvVariable[] = [...baseVars(), { key: 'token', value: 'old', secret: false, enabled: false }];
    const { report } = await run({ requests: [login, me], envVariables: vars });

    const [first, second] = report.steps;
    expect(first.method).toBe('post');
    expect(first.extractedVars.map((x) => [x.name, x.targetVar, x.value, x.matched])).toEqual([
      [' token ', 'token', MASK, true],
      ['m', 'mode', 'browser-preview', true],
    ]);
    // The secret value is masked wherever a step shows it.
    expect(second.resolvedUrl).toBe(`http://h/me?t=${MASK}&m=browser-preview`);
    expect(second.responsePreview).not.toContain('harbinet-preview');
    expect(second.responsePreview).toContain(MASK);
    expect(report.finalVars).toEqual([
      { key: 'baseUrl', value: 'http://h', secret: false, enabled: true },
      { key: 'token', value: 'harbinet-preview', secret: true, enabled: true },
      { key: 'mode', value: 'browser-preview', secret: false, enabled: true },
    ]);
    // The caller's variables are left alone.
    expect(vars[1]).toEqual({ key: 'token', value: 'old', secret: false, enabled: false });
  });

  it('keeps 500 code units of the body without an ellipsis', async () => {
    const long = req('long', { url: `http://h/${'x'.repeat(600)}` });
    const { report } = await run({ requests: [long] });
    expect(report.steps[0].responsePreview).toHaveLength(500);
    expect(report.steps[0].responsePreview.endsWith('...')).toBe(false);
  });

  it('judges a step by its assertions, else by its status; stops at a failure when asked', async () => {
    const failing = req('f', { assertions: [{ id: 'x', kind: 'status_equals', target: '', expected: '404', enabled: true }] });
    const passing = req('p', { assertions: [{ id: 'y', kind: 'duration_lt', target: '', expected: '1', enabled: true }] });
    const plain = req('n');
    const all = await run({ requests: [passing, failing, plain] });
    expect(all.report.steps.map((s) => s.passed)).toEqual([true, false, true]);
    expect(all.report).toMatchObject({
      executedSteps: 3,
      passedSteps: 2,
      failedSteps: 1,
      totalAssertions: 2,
      passedAssertions: 1,
      cancelled: false,
    });
    const stopped = await run({ requests: [passing, failing, plain], stopOnFailure: true });
    expect(stopped.report).toMatchObject({ totalSteps: 3, executedSteps: 2, failedSteps: 1 });
    expect(stopped.progress).toHaveLength(2);
  });

  it.each([
    ['no delay', 0, [90, 90, 90]],
    ['a delay between steps only', 150, [90, 150, 90, 150, 90]],
    ['a long delay waits at most 2 s', 60000, [90, 2000, 90, 2000, 90]],
  ])('%s', async (_label, delayMs, sleeps) => {
    const { report, clock } = await run({ delayMs });
    expect(clock.sleeps).toEqual(sleeps);
    expect(report.totalDurationMs).toBe(sleeps.reduce((a, b) => a + b, 0));
  });
});

describe('simulateRun: cancelling', () => {
  it('ends before the next step, by id or for every run', async () => {
    for (const byId of [true, false]) {
      const registry = new RunRegistry();
      const clock = testClock();
      const progress: RunnerProgress[] = [];
      const report = await simulateRun(
        runOf(),
        {
          clock,
          collections: () => [stored],
          progress: (p) => {
            progress.push(p);
            registry.cancel(byId ? p.runId : null);
          },
        },
        registry,
      );
      expect(report).toMatchObject({ cancelled: true, totalSteps: 3, executedSteps: 1 });
      expect(progress).toHaveLength(1);
    }
  });

  it('leaves another run alone', async () => {
    const registry = new RunRegistry();
    const report = await simulateRun(
      runOf(),
      { clock: testClock(), collections: () => [stored], progress: () => registry.cancel('preview-run-0') },
      registry,
    );
    expect(report).toMatchObject({ cancelled: false, executedSteps: 3 });
  });
});

describe('reports', () => {
  const step = (i: number, passed: boolean, status: number | null): RunStepResult => ({
    stepIndex: i,
    requestId: `r${i}`,
    requestName: `N|${i}`,
    method: 'post',
    resolvedUrl: '',
    status,
    statusText: '',
    durationMs: 12 + i,
    sizeBytes: 0,
    passed,
    error: null,
    assertions: [],
    extractedVars: [],
    responsePreview: '',
  });

  it('writes the Markdown table line by line', () => {
    expect(markdownReport('My API', 3, [step(0, true, 200), step(1, false, null)])).toBe(
      '# Harbinet Collection Run Report — My API\n' +
        '\n' +
        '- **Steps**: 1/3 passed\n' +
        '\n' +
        '| # | Method | Name | Status | Latency | Result |\n' +
        '|---|--------|------|--------|---------|--------|\n' +
        '| 1 | `post` | N|0 | `200` | 12 ms | **PASS** |\n' +
        '| 2 | `post` | N|1 | `ERR` | 13 ms | **FAIL** |\n',
    );
  });

  it('writes JUnit XML that stays well-formed whatever the name', () => {
    expect(junitReport('A & "B" <c>', 3, [step(0, true, 200), step(1, false, 200)])).toBe(
      '<?xml version="1.0" encoding="UTF-8"?>\n' +
        '<testsuites name="Harbinet" tests="3" failures="1">\n' +
        '  <testsuite name="A &amp; &quot;B&quot; &lt;c&gt;" tests="2" failures="1" />\n' +
        '</testsuites>\n',
    );
  });
});

describe('upsertRunVariable', () => {
  it.each<[string, EnvVariable[], string, boolean, EnvVariable[]]>([
    ['appends a new trimmed key', [], ' t ', false, [{ key: 't', value: 'v', secret: false, enabled: true }]],
    ['updates by trimmed key, keeping the key as written, and enables it', [{ key: ' t', value: 'o', secret: false, enabled: false }], 't', false, [{ key: ' t', value: 'v', secret: false, enabled: true }]],
    ['a secret extraction makes the variable secret', [{ key: 't', value: 'o', secret: false, enabled: true }], 't', true, [{ key: 't', value: 'v', secret: true, enabled: true }]],
    ['a secret variable stays secret', [{ key: 't', value: 'o', secret: true, enabled: true }], 't', false, [{ key: 't', value: 'v', secret: true, enabled: true }]],
  ])('%s', (_label, vars, target, secret, expected) => {
    upsertRunVariable(vars, target, 'v', secret);
    expect(vars).toEqual(expected);
  });
});

