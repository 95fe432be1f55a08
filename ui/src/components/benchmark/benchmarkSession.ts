// The life of one benchmark mode: the run command with its progress channel,
// its outcome and cancelling. The calls it makes are handed in, so the same
// session serves the desktop bridge and anything else that answers them.
import type { BenchmarkConfig, BenchmarkProgress, BenchmarkResult } from '../../model/types';
import { errorText } from '../../bridge/errors';
import { createStateStore } from '../../model/stateStore';
import { nextProgress } from './benchmarkModel';

export interface BenchmarkDeps {
  runBenchmark(config: BenchmarkConfig, onProgress: (progress: BenchmarkProgress) => void): Promise<BenchmarkResult>;
  cancelBenchmark(runId: string): Promise<boolean>;
  notify(text: string): void;
}

export interface BenchmarkRunState {
  running: boolean;
  progress: BenchmarkProgress | null;
  result: BenchmarkResult | null;
}

export const initialBenchState: BenchmarkRunState = { running: false, progress: null, result: null };

export function createBenchmarkSession(deps: BenchmarkDeps) {
  const store = createStateStore<BenchmarkRunState>(initialBenchState);
  const { set } = store;
  // Each start gets its own number, so a late message of an earlier call
  // can never show up in a later one.
  let generation = 0;

  return {
    getState: store.getState,
    subscribe: store.subscribe,

    async start(config: BenchmarkConfig): Promise<void> {
      if (store.getState().running) return;
      const own = ++generation;
      set({ running: true, progress: null, result: null });
      try {
        const result = await deps.runBenchmark(config, (progress) => {
          if (own !== generation || !progress || typeof progress !== 'object') return;
          set({ progress: nextProgress(store.getState().progress, progress) });
        });
        if (own === generation) set({ result });
      } catch (e) {
        deps.notify(errorText(e));
      } finally {
        if (own === generation) set({ running: false });
      }
    },

    /** Cancels the benchmark of the stored progress; before the first progress it does nothing. */
    async cancel(): Promise<void> {
      const runId = store.getState().progress?.runId;
      if (!runId) return;
      try {
        await deps.cancelBenchmark(runId);
      } catch (e) {
        deps.notify(errorText(e));
      }
    },
  };
}

export type BenchmarkSession = ReturnType<typeof createBenchmarkSession>;
