import { describe, expect, it } from 'vitest';
import {
  assertionChip,
  buildRunRequest,
  collectionOptionLabel,
  extractionChip,
  initialCollectionId,
  parseDelay,
  progressLabel,
  reportFileName,
  reportText,
  requestBadges,
  selectionCount,
  shownCollection,
  summaryValues,
  toggleSelection,
} from '../../../src/components/runner/runnerModel';
import type {
  AssertionRule,
  CollectionFile,
  CollectionRunReport,
  ExtractionResult,
  HttpRequestSpec,
  ResponseExtractor,
} from '../../../src/model/types';
import { makeRequest } from '../../support/requests';

const request = (id: string, patch: Partial<HttpRequestSpec> = {}): HttpRequestSpec =>
  makeRequest({ id, name: `Request ${id}`, url: '{{baseUrl}}/' + id, ...patch });

const collection = (id: string, ...requestIds: string[]): CollectionFile => ({
  id,
  name: `Collection ${id}`,
  fileName: `${id}.yaml`,
  description: '',
  requests: requestIds.map((r) => request(r)),
});

const report = (patch: Partial<CollectionRunReport> = {}): CollectionRunReport => ({
  runId: 'run-1',
  collectionId: 'c1',
  collectionName: 'Orders',
  cancelled: false,
  totalSteps: 3,
  executedSteps: 2,
  passedSteps: 1,
  failedSteps: 1,
  totalAssertions: 4,
  passedAssertions: 3,
  totalDurationMs: 1500,
  steps: [],
  finalVars: [],
  markdownReport: '# md\n',
  junitXml: '<xml/>\n',
  ...patch,
});

describe('which collection is shown', () => {
  const a = collection('a', 'a1', 'a2');
  const b = collection('b', 'b1');
  it.each([
    { name: 'the active collection', list: [a, b], active: 'b', initial: 'b', shown: 'b' },
    { name: 'an unknown active id still shows the first', list: [a, b], active: 'gone', initial: 'gone', shown: 'a' },
    { name: 'no active id takes the first', list: [a, b], active: '', initial: 'a', shown: 'a' },
    { name: 'no collections at all', list: [], active: '', initial: '', shown: null },
  ])('$name', ({ list, active, initial, shown }) => {
    const id = initialCollectionId(list, active);
    expect(id).toBe(initial);
    expect(shownCollection(list, id)?.id ?? null).toBe(shown);
  });

  it('labels an option with its number of requests', () => {
    expect(collectionOptionLabel(a)).toBe('Collection a (2)');
    expect(collectionOptionLabel(collection('e'))).toBe('Collection e (0)');
  });
});

describe('the step selection', () => {
  it('appends in the order of ticking, never twice, and removes on unticking', () => {
    let sel: string[] = [];
    sel = toggleSelection(sel, 'r3', true);
    sel = toggleSelection(sel, 'r1', true);
    sel = toggleSelection(sel, 'r3', true);
    expect(sel).toEqual(['r3', 'r1']);
    sel = toggleSelection(sel, 'r3', false);
    expect(sel).toEqual(['r1']);
    expect(toggleSelection(sel, 'absent', false)).toEqual(['r1']);
  });

  it('counts selected over all requests of the collection', () => {
    expect(selectionCount(['a1'], collection('a', 'a1', 'a2', 'a3'))).toBe('(1/3)');
    expect(selectionCount([], null)).toBe('(0/0)');
  });
});

describe('the delay field', () => {
  it.each([
    ['', 0],
    ['   ', 0],
    ['abc', 0],
    ['-250', 0],
    ['0', 0],
    ['500', 500],
    ['60000', 60000],
    ['1.5', 1.5],
  ])('%j stores %d', (text, stored) => {
    expect(parseDelay(text)).toBe(stored);
  });
});

describe('the badges of a request row', () => {
  const rule = (enabled: boolean): AssertionRule => ({ id: 'a', kind: 'status_equals', target: '', expected: '200', enabled });
  const ex = (enabled: boolean): ResponseExtractor => ({
    id: 'e',
    enabled,
    name: '',
    source: 'json_path',
    expression: '$.token',
    targetVar: 'token',
    secret: false,
  });
  it.each([
    { assertions: [], extractors: [], badges: [] },
    { assertions: [rule(true), rule(false), rule(true)], extractors: [], badges: ['A:2'] },
    { assertions: [rule(false)], extractors: [ex(true)], badges: ['E:1'] },
    { assertions: [rule(true)], extractors: [ex(true), ex(true), ex(false)], badges: ['A:1', 'E:2'] },
  ])('counts only enabled rules: $badges', ({ assertions, extractors, badges }) => {
    expect(requestBadges(request('r', { assertions, extractors }))).toEqual(badges);
  });
});

describe('the run request', () => {
  const col = collection('c1', 'r1', 'r2', 'r3');
  const vars = [{ key: 'baseUrl', value: 'http://127.0.0.1:1', secret: false, enabled: false }];
  const options = { delayMs: 60000, stopOnFailure: true, persistExtractedVars: false };

  it('is nothing without a collection or without a selection', () => {
    expect(buildRunRequest(null, ['r1'], vars, options)).toBeNull();
    expect(buildRunRequest(col, [], vars, options)).toBeNull();
  });

  it('carries the collection as held, the selection in ticking order and every variable', () => {
    const req = buildRunRequest(col, ['r3', 'r1'], vars, options)!;
    expect(req).toEqual({
      collectionId: 'c1',
      collectionName: 'Collection c1',
      requests: col.requests,
      selectedRequestIds: ['r3', 'r1'],
      envVariables: vars,
      delayMs: 60000,
      stopOnFailure: true,
      persistExtractedVars: false,
    });
  });
});

describe('the report texts and their file name', () => {
  it('takes the text of the chosen format', () => {
    expect(reportText(report(), 'markdown')).toBe('# md\n');
    expect(reportText(report(), 'junit')).toBe('<xml/>\n');
    expect(reportText(null, 'junit')).toBe('');
  });

  it.each([
    ['My API!', 'markdown', 'my-api--run-report.md'],
    ['My API!', 'junit', 'my-api--run-report.xml'],
    ['Orders', 'junit', 'orders-run-report.xml'],
    ['  Release 1.2 / QA  ', 'markdown', '-release-1-2-qa--run-report.md'],
    ['订单接口', 'markdown', '--run-report.md'],
    ['Über Tests', 'markdown', '-ber-tests-run-report.md'],
    ['', 'markdown', 'report-run-report.md'],
    ['../../etc/passwd', 'junit', '-etc-passwd-run-report.xml'],
  ] as const)('%j as %s suggests %j', (name, format, file) => {
    expect(reportFileName(name, format)).toBe(file);
  });
});

describe('what the running line and the cards show', () => {
  it('writes the step of the last progress', () => {
    expect(progressLabel(null)).toBe('');
    expect(
      progressLabel({ runId: 'x', stepIndex: 1, totalSteps: 3, requestName: 'Use token', passed: true, status: 200, durationMs: 4 }),
    ).toBe('[2/3] Use token');
  });

  it('sums the report up in four values', () => {
    expect(summaryValues(report())).toEqual({ passed: '1/3', failed: '1', assertions: '3/4', durationMs: 1500 });
  });

  const extraction = (patch: Partial<ExtractionResult>): ExtractionResult => ({
    extractorId: 'e',
    name: 'token',
    targetVar: 'token',
    source: 'json_path',
    expression: '$.token',
    value: 'abc',
    secret: false,
    matched: true,
    error: null,
    ...patch,
  });
  it.each([
    { patch: {}, text: 'token = abc', matched: true },
    { patch: { secret: true, value: '••••••••' }, text: 'token = ••••••••', matched: true },
    { patch: { matched: false, value: null }, text: 'token = (no match)', matched: false },
  ])('an extraction chip reads $text', ({ patch, text, matched }) => {
    expect(extractionChip(extraction(patch))).toEqual({ text, matched });
  });

  it('writes an assertion chip with the wire kind and the actual value', () => {
    const base = { ruleId: 'a', target: '', expected: '200' };
    expect(assertionChip({ ...base, kind: 'status_equals', actual: '200', passed: true })).toEqual({
      text: '✓ status_equals (200)',
      passed: true,
    });
    expect(assertionChip({ ...base, kind: 'json_field_equals', actual: '"no"', passed: false })).toEqual({
      text: '✗ json_field_equals ("no")',
      passed: false,
    });
  });
});
