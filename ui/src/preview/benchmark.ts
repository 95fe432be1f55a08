// The browser preview's load benchmark: made-up latencies and a handful of
// progress messages, no traffic at all.
import type { BenchmarkConfig, BenchmarkProgress, BenchmarkResult } from '../model/types';
import type { PreviewClock } from './send';

export const BENCH_MAX_TOTAL = 2000;
/** The pause before each progress message. */
export const BENCH_PROGRESS_PAUSE_MS = 35;

/** The nearest integer, halves away from zero. */
function rounded(x: number): number {
  return Math.sign(x) * Math.round(Math.abs(x));
}

const twoDecimals = (x: number) => rounded(x * 100) / 100;

export interface LatencyStats {
  minMs: number;
  avgMs: number;
  p50Ms: number;
  p95Ms: number;
  p99Ms: number;
  maxMs: number;
}

/** The six figures of sorted latencies, each rounded to two decimals; all 0 for none. */
export function latencyStats(sorted: readonly number[]): LatencyStats {
  const n = sorted.length;
  if (n === 0) return { minMs: 0, avgMs: 0, p50Ms: 0, p95Ms: 0, p99Ms: 0, maxMs: 0 };
  let sum = 0;
  for (const v of sorted) sum += v;
  const at = (q: number) => sorted[Math.min(n - 1, Math.max(0, rounded(q * (n - 1))))];
  return {
    minMs: twoDecimals(sorted[0]),
    avgMs: twoDecimals(sum / n),
    p50Ms: twoDecimals(at(0.5)),
    p95Ms: twoDecimals(at(0.95)),
    p99Ms: twoDecimals(at(0.99)),
    maxMs: twoDecimals(sorted[n - 1]),
  };
}

/** The number of requests: the total limited to 1..2000 (whole requests). */
export function benchTotal(totalRequests: unknown): number {
  const n = Math.floor(Number(totalRequests));
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(BENCH_MAX_TOTAL, n);
}

/** The latency the preview records for request r (1-based). */
export const previewLatency = (r: number) => 8 + (r % 19) * 1.4;

const previewQps = (r: number) => rounded((r / Math.max(0.05, r * 0.003)) * 100) / 100;

/**
 * Runs the simulated benchmark. Progress goes out at every fifth of the run
 * and at its end; a cancel (seen before each request) ends it early with the
 * requests done so far.
 */
export async function simulateBenchmark(
  config: BenchmarkConfig,
  onProgress: (progress: BenchmarkProgress) => void,
  clock: PreviewClock,
  flag: { cancelled: boolean },
  runId: string,
): Promise<BenchmarkResult> {
  const n = benchTotal(config?.totalRequests);
  const every = Math.max(1, Math.floor(n / 5));
  const latencies: number[] = [];
  for (let r = 1; r <= n; r++) {
    if (flag.cancelled) break;
    latencies.push(previewLatency(r));
    if (r % every === 0 || r === n) {
      await clock.sleep(BENCH_PROGRESS_PAUSE_MS);
      onProgress({ runId, completed: r, total: n, succeeded: r, failed: 0, elapsedMs: r * 3, currentQps: previewQps(r) });
    }
  }
  const completed = latencies.length;
  latencies.sort((a, b) => a - b);
  return {
    runId,
    cancelled: flag.cancelled,
    totalRequests: n,
    completed,
    succeeded: completed,
    failed: 0,
    elapsedMs: Math.max(50, completed * 3),
    qps: previewQps(completed),
    ...latencyStats(latencies),
    statusHistogram: completed > 0 ? { '200': completed } : {},
  };
}
