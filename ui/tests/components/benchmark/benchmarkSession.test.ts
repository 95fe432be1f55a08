import { describe, expect, it, vi } from 'vitest';
import { createBenchmarkSession, type BenchmarkDeps } from '../../../src/components/benchmark/benchmarkSession';
import type { BenchmarkConfig, BenchmarkProgress, BenchmarkResult } from '../../../src/model/types';

const config = { concurrency: 16, totalRequests: 2000, envVariables: [] } as unknown as BenchmarkConfig;

const progress = (completed: number): BenchmarkProgress => ({
  runId: 'bench-1',
  completed,
  total: 2000,
  succeeded: completed,
  failed: 0,
  elapsedMs: completed,
  currentQps: 1000,
});

const result = { runId: 'bench-1', completed: 2000 } as BenchmarkResult;

function setup(over: Partial<BenchmarkDeps> = {}) {
  let onProgress: ((p: BenchmarkProgress) => void) | null = null;
  let answer!: { resolve: (r: BenchmarkResult) => void; reject: (e: unknown) => void };
  const deps: BenchmarkDeps = {
    runBenchmark: vi.fn(
      (_c, h) =>
        new Promise<BenchmarkResult>((resolve, reject) => {
          onProgress = h;
          answer = { resolve, reject };
        }),
    ),
    cancelBenchmark: vi.fn(async () => true),
    notify: vi.fn(),
    ...over,
  };
  const session = createBenchmarkSession(deps);
  return { session, deps, emit: (p: BenchmarkProgress) => onProgress?.(p), answer: () => answer };
}

describe('a benchmark', () => {
  it('shows every message at once, then the result, and clears running', async () => {
    const { session, deps, emit, answer } = setup();
    const done = session.start(config);
    expect(session.getState()).toEqual({ running: true, progress: null, result: null });
    expect(deps.runBenchmark).toHaveBeenCalledWith(config, expect.any(Function));
    emit(progress(80));
    expect(session.getState().progress?.completed).toBe(80);
    emit(progress(240));
    emit(progress(160)); // overtaken on the channel
    expect(session.getState().progress?.completed).toBe(240);
    answer().resolve(result);
    await done;
    expect(session.getState()).toMatchObject({ running: false, result, progress: { completed: 240 } });
  });

  it('a second start clears the last progress and result', async () => {
    const { session, emit, answer } = setup();
    const first = session.start(config);
    emit(progress(2000));
    answer().resolve(result);
    await first;
    void session.start(config);
    expect(session.getState()).toEqual({ running: true, progress: null, result: null });
  });

  it('toasts a rejected start and keeps no result', async () => {
    const { session, deps, answer } = setup();
    const done = session.start(config);
    answer().reject("invalid args `config` for command `run_benchmark`: invalid type: floating point `2.5`");
    await done;
    expect(deps.notify).toHaveBeenCalledWith(
      "invalid args `config` for command `run_benchmark`: invalid type: floating point `2.5`",
    );
    expect(session.getState()).toEqual({ running: false, progress: null, result: null });
  });
});

describe('cancel', () => {
  it('does nothing before the first progress, then cancels that run', async () => {
    const { session, deps, emit } = setup();
    void session.start(config);
    await session.cancel();
    expect(deps.cancelBenchmark).not.toHaveBeenCalled();
    emit(progress(80));
    await session.cancel();
    expect(deps.cancelBenchmark).toHaveBeenCalledWith('bench-1');
  });

  it('toasts a failed cancel', async () => {
    const { session, deps, emit } = setup({ cancelBenchmark: vi.fn(async () => Promise.reject('Command cancel_benchmark not found')) });
    void session.start(config);
    emit(progress(80));
    await session.cancel();
    expect(deps.notify).toHaveBeenCalledWith('Command cancel_benchmark not found');
  });
});
