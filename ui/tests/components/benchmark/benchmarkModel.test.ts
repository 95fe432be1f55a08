import { describe, expect, it } from 'vitest';
import {
  buildBenchmarkConfig,
  errorRate,
  histogramRows,
  limitCount,
  nextProgress,
  parseCount,
  progressLine,
  progressPercent,
  resultCards,
} from '../../../src/components/benchmark/benchmarkModel';
import type { BenchmarkProgress, BenchmarkResult, HttpRequestSpec } from '../../../src/model/types';
import { makeRequest } from '../../support/requests';

const request: HttpRequestSpec = makeRequest({ name: 'Health', url: '{{baseUrl}}/api/health' });

const progress = (completed: number, total: number, patch: Partial<BenchmarkProgress> = {}): BenchmarkProgress => ({
  runId: 'b1',
  completed,
  total,
  succeeded: completed,
  failed: 0,
  elapsedMs: 10,
  currentQps: 123.45,
  ...patch,
});

const result = (patch: Partial<BenchmarkResult> = {}): BenchmarkResult => ({
  runId: 'b1',
  cancelled: false,
  totalRequests: 100,
  completed: 100,
  succeeded: 100,
  failed: 0,
  elapsedMs: 250,
  qps: 400,
  minMs: 0.42,
  avgMs: 3.14159,
  p50Ms: 2.5,
  p95Ms: 999.99,
  p99Ms: 1234.5,
  maxMs: 2000,
  statusHistogram: { '200': 100 },
  ...patch,
});

describe('the count fields', () => {
  it.each([
    ['', 1],
    ['  ', 1],
    ['0', 1],
    ['abc', 1],
    ['8', 8],
    ['100', 100],
    ['2.5', 2.5],
    ['-3', -3],
  ])('%j stores %d', (text, stored) => {
    expect(parseCount(text)).toBe(stored);
  });

  it.each([
    { concurrency: 100, total: 5000, sent: [64, 2000] },
    { concurrency: 0, total: 0, sent: [1, 1] },
    { concurrency: -3, total: -1, sent: [1, 1] },
    { concurrency: 16, total: 2000, sent: [16, 2000] },
    { concurrency: 2.5, total: 10.5, sent: [2.5, 10.5] },
  ])('concurrency $concurrency and total $total are sent as $sent', ({ concurrency, total, sent }) => {
    const vars = [{ key: 'baseUrl', value: 'http://127.0.0.1:9', secret: false, enabled: true }];
    const config = buildBenchmarkConfig(request, concurrency, total, vars);
    expect([config.concurrency, config.totalRequests]).toEqual(sent);
    expect(config.request).toBe(request);
    expect(config.envVariables).toEqual(vars);
  });

  it('limits a non-number to 1', () => {
    expect(limitCount(Number.NaN, 64)).toBe(1);
  });
});

describe('the progress line and bar', () => {
  it.each([
    { p: null, percent: 0 },
    { p: progress(0, 100), percent: 0 },
    { p: progress(1, 8), percent: 13 }, // 12.5 rounds up
    { p: progress(1, 200), percent: 1 }, // 0.5 rounds up
    { p: progress(2, 3), percent: 67 },
    { p: progress(1, 3), percent: 33 },
    { p: progress(1999, 2000), percent: 100 }, // 99.95
    { p: progress(2000, 2000), percent: 100 },
    { p: progress(5, 0), percent: 0 },
  ])('$p.completed of $p.total is $percent %', ({ p, percent }) => {
    expect(progressPercent(p)).toBe(percent);
  });

  it('reads the total field and "Starting..." before the first message', () => {
    expect(progressLine(null, 2000)).toMatchObject({ text: '0 / 2000 (0%)', rate: 'Starting...' });
  });

  it('reads the message once one arrived', () => {
    expect(progressLine(progress(80, 2000, { currentQps: 1532.1 }), 5)).toMatchObject({
      text: '80 / 2000 (4%)',
      rate: '1532.1 req/s',
      percent: 4,
    });
  });

  it('never lets an overtaken message of the same run move the count back', () => {
    let p: BenchmarkProgress | null = null;
    for (const m of [progress(80, 2000), progress(240, 2000), progress(160, 2000), progress(2000, 2000), progress(1920, 2000)]) {
      p = nextProgress(p, m);
    }
    expect(p?.completed).toBe(2000);
    // a new run starts over
    expect(nextProgress(p, progress(4, 100, { runId: 'b2' })).completed).toBe(4);
  });
});

describe('the error rate', () => {
  it.each([
    { completed: 0, failed: 0, rate: '0.00' },
    { completed: 100, failed: 0, rate: '0.00' },
    { completed: 3, failed: 1, rate: '33.33' },
    { completed: 3, failed: 2, rate: '66.67' },
    { completed: 8, failed: 1, rate: '12.50' },
    { completed: 1000, failed: 1, rate: '0.10' },
    { completed: 2000, failed: 2000, rate: '100.00' },
  ])('$failed of $completed is $rate', ({ completed, failed, rate }) => {
    expect(errorRate({ completed, failed })).toBe(rate);
  });
});

describe('the six cards', () => {
  const labels = { qps: 'Throughput (QPS)', errorRate: 'Error Rate' };
  it('show the figures as durations, in order and colour', () => {
    expect(resultCards(result(), labels).map((c) => [c.label, c.value, c.tone])).toEqual([
      ['Throughput (QPS)', '400', 'indigo'],
      ['P50', '2.5 ms', 'green'],
      ['P95', '999.99 ms', 'amber'],
      ['P99', '1.23 s', 'red'],
      ['Avg / Min', '3.14 ms / 0.42 ms', 'sky'],
      ['Error Rate', '0.00% (0)', 'green'],
    ]);
  });

  it('turn the error card red once anything failed', () => {
    const cards = resultCards(result({ completed: 3, failed: 1, qps: 12.34 }), labels);
    expect(cards[0].value).toBe('12.34');
    expect(cards[5]).toMatchObject({ value: '33.33% (1)', tone: 'red' });
  });
});

describe('the status histogram', () => {
  it('lists status codes ascending, then the error kinds as received', () => {
    // as the page receives it: keys in the core's byte order
    const wire = JSON.parse('{"200":5,"302":1,"404":2,"NETWORK_ERR":3,"BUILD_ERR":1}');
    expect(histogramRows(wire, 12).map((r) => r.key)).toEqual(['200', '302', '404', 'NETWORK_ERR', 'BUILD_ERR']);
    const shuffled = { NETWORK_ERR: 1, '503': 1, '200': 1 };
    expect(histogramRows(shuffled, 3).map((r) => r.key)).toEqual(['200', '503', 'NETWORK_ERR']);
  });

  it.each([
    { key: '200', ok: true },
    { key: '204', ok: true },
    { key: '301', ok: true },
    { key: '302', ok: true },
    { key: '404', ok: false },
    { key: '503', ok: false },
    { key: '101', ok: false },
    { key: 'BUILD_ERR', ok: false },
    { key: 'NETWORK_ERR', ok: false },
  ])('$key is drawn ok=$ok', ({ key, ok }) => {
    expect(histogramRows({ [key]: 1 }, 1)[0].ok).toBe(ok);
  });

  it.each([
    { count: 1000, completed: 1000, width: 100 },
    { count: 1, completed: 1000, width: 4 },
    { count: 45, completed: 1000, width: 5 }, // 4.5 rounds up
    { count: 1, completed: 3, width: 33 },
    { count: 2, completed: 3, width: 67 },
    { count: 3, completed: 0, width: 100 }, // a divisor of at least 1
    { count: 0, completed: 0, width: 4 },
  ])('$count of $completed is $width % wide', ({ count, completed, width }) => {
    expect(histogramRows({ '200': count }, completed)[0]).toMatchObject({ count, width });
  });

  it('is empty without entries', () => {
    expect(histogramRows({}, 10)).toEqual([]);
  });
});
