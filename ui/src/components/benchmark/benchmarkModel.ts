// The benchmark mode's rules that do not need a view: the two count fields,
// the configuration sent to the core, the progress line and bar, the six
// result cards and the status histogram.
import type {
  BenchmarkConfig,
  BenchmarkProgress,
  BenchmarkResult,
  EnvVariable,
  HttpRequestSpec,
} from '../../model/types';
import { formatDuration } from '../../model/format';
import { numberOr } from '../../model/numberField';

export const CONCURRENCY_MAX = 64;
export const TOTAL_MAX = 2000;
export const DEFAULT_CONCURRENCY = 8;
export const DEFAULT_TOTAL = 100;

/** The hint shown before the first result; the same text in both languages. */
export const BENCH_EMPTY_HINT =
  'Configure concurrency and total requests, then run a real multi-threaded load test against the open request.';

/**
 * A count field: the entered number, or 1 when the entry is empty, zero or
 * not a number. Out-of-range values and fractions are kept as entered; the
 * range is applied when the benchmark starts, and a fraction is refused then.
 */
export function parseCount(text: string): number {
  return numberOr(text, 1);
}

/** A stored count limited to 1..max (a fraction inside the range stays as it is). */
export function limitCount(value: number, max: number): number {
  if (!Number.isFinite(value)) return 1;
  return Math.min(max, Math.max(1, value));
}

/** What "run_benchmark" receives: the request exactly as edited and the active profile's variables. */
export function buildBenchmarkConfig(
  request: HttpRequestSpec,
  concurrency: number,
  total: number,
  envVariables: readonly EnvVariable[],
): BenchmarkConfig {
  return {
    request,
    concurrency: limitCount(concurrency, CONCURRENCY_MAX),
    totalRequests: limitCount(total, TOTAL_MAX),
    envVariables: [...envVariables],
  };
}

/** The nearest integer, halves rounded up. */
export function roundHalfUp(x: number): number {
  return Math.round(x);
}

/** min(100, rounded(completed / total × 100)); 0 before any progress. */
export function progressPercent(progress: BenchmarkProgress | null): number {
  if (!progress || !(progress.total > 0)) return 0;
  return Math.min(100, roundHalfUp((progress.completed / progress.total) * 100));
}

export interface ProgressLine {
  completed: number;
  total: number;
  percent: number;
  /** "{qps} req/s", or "Starting..." before the first progress. */
  rate: string;
  /** "completed / total (percent%)" */
  text: string;
}

export function progressLine(progress: BenchmarkProgress | null, totalField: number): ProgressLine {
  const completed = progress?.completed ?? 0;
  const total = progress?.total ?? totalField;
  const percent = progressPercent(progress);
  return {
    completed,
    total,
    percent,
    rate: progress ? `${progress.currentQps} req/s` : 'Starting...',
    text: `${completed} / ${total} (${percent}%)`,
  };
}

/**
 * The progress to keep when a message arrives. Messages come from many
 * workers and may overtake each other, so an older count of the same run
 * never replaces a newer one (the bar never moves back, and the line ends
 * on the final count).
 */
export function nextProgress(current: BenchmarkProgress | null, incoming: BenchmarkProgress): BenchmarkProgress {
  if (current && current.runId === incoming.runId && incoming.completed < current.completed) return current;
  return incoming;
}

/** failed / completed × 100 with exactly two decimals; "0.00" when nothing completed. */
export function errorRate(result: Pick<BenchmarkResult, 'failed' | 'completed'>): string {
  if (!(result.completed > 0)) return '0.00';
  return ((result.failed / result.completed) * 100).toFixed(2);
}

export type CardTone = 'indigo' | 'green' | 'amber' | 'red' | 'sky';

export interface ResultCard {
  id: 'qps' | 'p50' | 'p95' | 'p99' | 'avgmin' | 'errors';
  label: string;
  value: string;
  /** The value's pieces, joined by spaces; each stays on one line (a narrow card breaks between them). */
  parts: string[];
  tone: CardTone;
}

const ms = (value: number | null | undefined) => formatDuration(value ?? 0);

/** The six cards, in order; only the first and last labels come from the dictionary. */
export function resultCards(result: BenchmarkResult, labels: { qps: string; errorRate: string }): ResultCard[] {
  const card = (id: ResultCard['id'], label: string, parts: string[], tone: CardTone): ResultCard => ({
    id,
    label,
    value: parts.join(' '),
    parts,
    tone,
  });
  return [
    card('qps', labels.qps, [`${result.qps}`], 'indigo'),
    card('p50', 'P50', [ms(result.p50Ms)], 'green'),
    card('p95', 'P95', [ms(result.p95Ms)], 'amber'),
    card('p99', 'P99', [ms(result.p99Ms)], 'red'),
    card('avgmin', 'Avg / Min', [`${ms(result.avgMs)} /`, ms(result.minMs)], 'sky'),
    card(
      'errors',
      labels.errorRate,
      [`${errorRate(result)}%`, `(${result.failed})`],
      result.failed > 0 ? 'red' : 'green',
    ),
  ];
}

export interface HistogramRow {
  key: string;
  count: number;
  /** Bar width in percent of the track: at least 4, at most 100. */
  width: number;
  ok: boolean;
}

/**
 * One row per histogram entry in the order the object's keys enumerate
 * (status codes ascending, then the error kinds as received). A bar is
 * count / completed of the track (a divisor of at least 1), never thinner
 * than 4 %; 2xx and 3xx are drawn green, everything else red.
 */
export function histogramRows(histogram: Record<string, number> | null | undefined, completed: number): HistogramRow[] {
  const divisor = Math.max(1, completed);
  return Object.entries(histogram ?? {}).map(([key, count]) => ({
    key,
    count,
    width: Math.min(100, Math.max(4, roundHalfUp((count / divisor) * 100))),
    ok: key.startsWith('2') || key.startsWith('3'),
  }));
}
