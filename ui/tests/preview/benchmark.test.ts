import { describe, expect, it } from 'vitest';
import { benchTotal, latencyStats, previewLatency, simulateBenchmark } from '../../src/preview/benchmark';
import type { BenchmarkConfig, BenchmarkProgress } from '../../src/model/types';
import { starterCollection } from '../../src/model/defaults';
import { testClock } from './clock';

const config = (totalRequests: number): BenchmarkConfig => ({
  request: starterCollection().requests[0],
  concurrency: 8,
  totalRequests,
  envVariables: [],
});

describe('latencyStats', () => {
  it.each([
    ['no values', [], { minMs: 0, avgMs: 0, p50Ms: 0, p95Ms: 0, p99Ms: 0, maxMs: 0 }],
    ['one value', [4.5], { minMs: 4.5, avgMs: 4.5, p50Ms: 4.5, p95Ms: 4.5, p99Ms: 4.5, maxMs: 4.5 }],
    // index = rounded(q × (n − 1)): 0.5 × 3 = 1.5 rounds up to 2
    ['percentile indexes round halves up', [1, 2, 3, 4], { minMs: 1, avgMs: 2.5, p50Ms: 3, p95Ms: 4, p99Ms: 4, maxMs: 4 }],
    ['two decimals', [1.004, 2.006], { minMs: 1, avgMs: 1.51, p50Ms: 2.01, p95Ms: 2.01, p99Ms: 2.01, maxMs: 2.01 }],
  ])('%s', (_label, values, stats) => {
    expect(latencyStats(values)).toEqual(stats);
  });
});

describe('benchTotal', () => {
  it.each([
    [100, 100],
    [0, 1],
    [-3, 1],
    [5000, 2000],
    [2.5, 2],
    [Number.NaN, 1],
  ])('%s requests run as %s', (given, n) => {
    expect(benchTotal(given)).toBe(n);
  });
});

describe('simulateBenchmark', () => {
  it('reports every fifth of the run and its end, then the figures of the made-up latencies', async () => {
    const clock = testClock();
    const progress: BenchmarkProgress[] = [];
    const result = await simulateBenchmark(config(12), (p) => progress.push(p), clock, { cancelled: false }, 'bench-1');
    expect(clock.sleeps).toEqual(Array(progress.length).fill(35));
    expect(progress.map((p) => p.completed)).toEqual([2, 4, 6, 8, 10, 12]);
    expect(progress[0]).toEqual({
      runId: 'bench-1',
      completed: 2,
      total: 12,
      succeeded: 2,
      failed: 0,
      elapsedMs: 6,
      // r / max(0.05, r × 0.003): early on the 0.05 floor counts
      currentQps: 40,
    });
    const latencies = Array.from({ length: 12 }, (_, i) => previewLatency(i + 1)).sort((a, b) => a - b);
    expect(result).toEqual({
      runId: 'bench-1',
      cancelled: false,
      totalRequests: 12,
      completed: 12,
      succeeded: 12,
      failed: 0,
      elapsedMs: 50,
      qps: 240,
      ...latencyStats(latencies),
      statusHistogram: { '200': 12 },
    });
    expect(result.minMs).toBe(9.4);
    expect(result.maxMs).toBe(24.8);
  });

  it.each([
    [1, [1]],
    [4, [1, 2, 3, 4]],
    [2000, [400, 800, 1200, 1600, 2000]],
  ])('a run of %s reports at %j', async (n, points) => {
    const progress: number[] = [];
    const { qps: last } = await simulateBenchmark(config(n), (p) => progress.push(p.completed), testClock(), { cancelled: false }, 'b');
    expect(progress).toEqual(points);
    expect(last).toBe(n >= 17 ? 333.33 : Math.round((n / 0.05) * 100) / 100);
  });

  it('stops after a cancel with what was done', async () => {
    const flag = { cancelled: false };
    const result = await simulateBenchmark(
      config(100),
      (p) => {
        if (p.completed === 40) flag.cancelled = true;
      },
      testClock(),
      flag,
      'b',
    );
    expect(result).toMatchObject({ cancelled: true, totalRequests: 100, completed: 40, succeeded: 40, elapsedMs: 120 });
    expect(result.statusHistogram).toEqual({ '200': 40 });
  });
});
