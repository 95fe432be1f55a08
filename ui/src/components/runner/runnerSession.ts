// The life of one runner mode: its subscription to the runner's progress
// event, the run command with its outcome, cancelling, and copying or saving
// the report. The calls it makes are handed in, so the same session serves
// the desktop bridge and anything else that answers them.
import type { CollectionRunReport, CollectionRunRequest, RunnerProgress } from '../../model/types';
import type { Unsubscribe } from '../../bridge/events';
import { errorText } from '../../bridge/errors';
import { createFrameBatcher, type FrameBatcher } from '../../bridge/batcher';
import { createStateStore } from '../../model/stateStore';
import { reportFileName, reportText, type ReportFormat } from './runnerModel';

export interface RunnerDeps {
  runCollection(request: CollectionRunRequest): Promise<CollectionRunReport>;
  cancelCollectionRun(runId: string | null): Promise<boolean>;
  onRunnerProgress(handler: (progress: RunnerProgress) => void): Promise<Unsubscribe>;
  refreshEnvironments(): Promise<void>;
  notify(text: string): void;
  writeClipboard(text: string): Promise<void>;
  saveTextFile(suggestedName: string, content: string): Promise<string | null>;
  makeBatcher?: <T>(flush: (batch: T[]) => void) => FrameBatcher<T>;
}

export interface RunnerRunState {
  /** A run command is outstanding. */
  running: boolean;
  /** The last progress of the run in flight. */
  progress: RunnerProgress | null;
  /** The last report received. */
  report: CollectionRunReport | null;
}

export interface ReportTexts {
  copied: string;
  exportSaved: string;
}

export const initialRunState: RunnerRunState = { running: false, progress: null, report: null };

export function createRunnerSession(deps: RunnerDeps) {
  const store = createStateStore<RunnerRunState>(initialRunState);
  const { set } = store;
  const running = () => store.getState().running;

  // The run whose progress is shown. The event carries every run the core
  // is doing, a run started by an earlier visit to this mode included, so the
  // line follows the run that announced its first step after ours started.
  let pinnedRunId: string | null = null;

  const makeBatcher = deps.makeBatcher ?? createFrameBatcher;
  // The batcher of the current opening (none while the mode is closed).
  let batcher: FrameBatcher<RunnerProgress> | null = null;

  const onProgress = (progress: RunnerProgress) => {
    if (!running() || !progress || typeof progress !== 'object') return;
    if (pinnedRunId === null) {
      if (progress.stepIndex !== 0) return;
      pinnedRunId = progress.runId;
    } else if (progress.runId !== pinnedRunId) {
      return;
    }
    batcher?.push(progress);
  };

  return {
    getState: store.getState,
    subscribe: store.subscribe,

    /** Subscribes to the progress event; answers the teardown. */
    open(): () => void {
      let alive = true;
      let off: Unsubscribe | null = null;
      const own = makeBatcher<RunnerProgress>((batch) => {
        // Of each batch only the newest counts.
        const last = batch[batch.length - 1];
        if (last && running()) set({ progress: last });
      });
      batcher = own;
      deps.onRunnerProgress(onProgress).then(
        (unsubscribe) => {
          // A subscription that completes after the mode closed ends at once.
          if (alive) off = unsubscribe;
          else unsubscribe();
        },
        (e) => {
          if (alive) deps.notify(errorText(e));
        },
      );
      return () => {
        alive = false;
        own.dispose();
        if (batcher === own) batcher = null;
        off?.();
        off = null;
      };
    },

    /**
     * Runs the request; answers when the run is over. A run that was started
     * before the mode closed still reloads the environments when it persisted.
     */
    async run(request: CollectionRunRequest | null): Promise<void> {
      if (!request || running()) return;
      pinnedRunId = null;
      batcher?.clear();
      set({ running: true, progress: null, report: null });
      try {
        const report = await deps.runCollection(request);
        set({ report });
        if (request.persistExtractedVars) {
          try {
            await deps.refreshEnvironments();
          } catch (e) {
            deps.notify(errorText(e));
          }
        }
      } catch (e) {
        deps.notify(errorText(e));
      } finally {
        batcher?.clear();
        set({ running: false });
      }
    },

    /** Cancels the run of the last progress, or every run before any progress arrived. */
    async cancel(): Promise<void> {
      try {
        await deps.cancelCollectionRun(store.getState().progress?.runId ?? pinnedRunId ?? null);
      } catch (e) {
        deps.notify(errorText(e));
      }
    },

    async copyReport(format: ReportFormat, texts: ReportTexts): Promise<void> {
      const text = reportText(store.getState().report, format);
      if (text === '') return;
      try {
        await deps.writeClipboard(text);
        deps.notify(texts.copied);
      } catch (e) {
        deps.notify(errorText(e));
      }
    },

    async saveReport(format: ReportFormat, texts: ReportTexts): Promise<void> {
      const report = store.getState().report;
      const text = reportText(report, format);
      if (!report || text === '') return;
      try {
        const path = await deps.saveTextFile(reportFileName(report.collectionName, format), text);
        if (path) deps.notify(`${texts.exportSaved}: ${path}`);
      } catch (e) {
        deps.notify(errorText(e));
      }
    },
  };
}

export type RunnerSession = ReturnType<typeof createRunnerSession>;
