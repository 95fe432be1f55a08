import { describe, expect, it, vi } from 'vitest';
import { createRunnerSession, type RunnerDeps } from '../../../src/components/runner/runnerSession';
import type { FrameBatcher } from '../../../src/bridge/batcher';
import type { CollectionRunReport, CollectionRunRequest, RunnerProgress } from '../../../src/model/types';
import { deferred } from '../../support/deferred';

const texts = { copied: 'Copied', exportSaved: 'Saved file' };

const runRequest = (patch: Partial<CollectionRunRequest> = {}): CollectionRunRequest => ({
  collectionId: 'c1',
  collectionName: 'My API!',
  requests: [],
  selectedRequestIds: ['r1', 'r2'],
  envVariables: [],
  delayMs: 0,
  stopOnFailure: false,
  persistExtractedVars: true,
  ...patch,
});

const report = (patch: Partial<CollectionRunReport> = {}): CollectionRunReport => ({
  runId: 'run-A',
  collectionId: 'c1',
  collectionName: 'My API!',
  cancelled: false,
  totalSteps: 2,
  executedSteps: 2,
  passedSteps: 2,
  failedSteps: 0,
  totalAssertions: 0,
  passedAssertions: 0,
  totalDurationMs: 12,
  steps: [],
  finalVars: [],
  markdownReport: '# Harbinet Collection Run Report — My API!\n',
  junitXml: '<?xml version="1.0" encoding="UTF-8"?>\n',
  ...patch,
});

const progress = (runId: string, stepIndex: number, patch: Partial<RunnerProgress> = {}): RunnerProgress => ({
  runId,
  stepIndex,
  totalSteps: 3,
  requestName: `step ${stepIndex}`,
  passed: true,
  status: 200,
  durationMs: 5,
  ...patch,
});

/** A session on fakes: the run answers when the test says so, frames flush by hand. */
function setup(over: Partial<RunnerDeps> = {}) {
  let handler: ((p: RunnerProgress) => void) | null = null;
  const unsubscribe = vi.fn();
  const subscription = deferred<() => void>();
  const run = deferred<CollectionRunReport>();
  const batchers: { flush: () => void; disposed: boolean }[] = [];
  const deps: RunnerDeps = {
    runCollection: vi.fn(() => run.promise),
    cancelCollectionRun: vi.fn(async () => true),
    onRunnerProgress: vi.fn((h) => {
      handler = h;
      return subscription.promise;
    }),
    refreshEnvironments: vi.fn(async () => {}),
    notify: vi.fn(),
    writeClipboard: vi.fn(async () => {}),
    saveTextFile: vi.fn(async (name: string) => `/tmp/${name}`),
    makeBatcher: <T,>(flush: (batch: T[]) => void): FrameBatcher<T> => {
      let queue: T[] = [];
      const b = {
        disposed: false,
        flush: () => {
          const batch = queue;
          queue = [];
          if (!b.disposed && batch.length) flush(batch);
        },
      };
      batchers.push(b);
      return {
        push: (item) => {
          if (!b.disposed) queue.push(item);
        },
        flushNow: b.flush,
        clear: () => {
          queue = [];
        },
        dispose: () => {
          b.disposed = true;
          queue = [];
        },
      };
    },
    ...over,
  };
  const session = createRunnerSession(deps);
  const close = session.open();
  subscription.resolve(unsubscribe);
  const emit = (...ps: RunnerProgress[]) => ps.forEach((p) => handler?.(p));
  const flush = () => batchers.forEach((b) => b.flush());
  return { session, deps, close, run, emit, flush, unsubscribe, batchers, subscription };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('a run', () => {
  it('runs, stores the report, reloads the environments when persisting, then clears running', async () => {
    const { session, deps, run } = setup();
    const order: string[] = [];
    (deps.refreshEnvironments as ReturnType<typeof vi.fn>).mockImplementation(async () => {
      order.push(`refresh running=${session.getState().running} report=${session.getState().report !== null}`);
    });
    const done = session.run(runRequest());
    expect(session.getState()).toMatchObject({ running: true, progress: null, report: null });
    expect(deps.runCollection).toHaveBeenCalledWith(runRequest());
    run.resolve(report());
    await done;
    expect(order).toEqual(['refresh running=true report=true']);
    expect(session.getState()).toMatchObject({ running: false, report: report() });
  });

  it('does not reload without persisting; nothing to run calls nothing', async () => {
    const { session, deps, run } = setup();
    await session.run(null);
    expect(deps.runCollection).not.toHaveBeenCalled();
    const done = session.run(runRequest({ persistExtractedVars: false }));
    run.resolve(report());
    await done;
    expect(deps.refreshEnvironments).not.toHaveBeenCalled();
  });

  it('toasts a failed run and leaves no report', async () => {
    const { session, deps, run } = setup();
    const done = session.run(runRequest());
    run.reject("invalid args `request` for command `run_collection`: invalid type: floating point `1.5`");
    await done;
    expect(deps.notify).toHaveBeenCalledWith(
      "invalid args `request` for command `run_collection`: invalid type: floating point `1.5`",
    );
    expect(deps.refreshEnvironments).not.toHaveBeenCalled();
    expect(session.getState()).toEqual({ running: false, progress: null, report: null });
  });

  it('toasts a failed reload like a failed run but keeps the report', async () => {
    const { session, deps, run } = setup({ refreshEnvironments: vi.fn(async () => Promise.reject({ code: 'YAML_ERROR', message: 'YAML error: bad' })) });
    const done = session.run(runRequest());
    run.resolve(report());
    await done;
    expect(deps.notify).toHaveBeenCalledWith('YAML error: bad');
    expect(session.getState().report).toEqual(report());
  });

  it('a run left behind by closing the mode still reloads the environments', async () => {
    const { session, deps, run, close, unsubscribe } = setup();
    await settle();
    const done = session.run(runRequest());
    close();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    run.resolve(report());
    await done;
    expect(deps.refreshEnvironments).toHaveBeenCalledTimes(1);
  });
});

describe('progress', () => {
  it('takes only the newest of a batch and only while running', async () => {
    const { session, emit, flush, run } = setup();
    await settle();
    emit(progress('run-A', 0));
    flush();
    expect(session.getState().progress).toBeNull();

    const done = session.run(runRequest());
    emit(progress('run-A', 0), progress('run-A', 1), progress('run-A', 2));
    expect(session.getState().progress).toBeNull();
    flush();
    expect(session.getState().progress?.stepIndex).toBe(2);
    run.resolve(report());
    await done;
    emit(progress('run-A', 0, { requestName: 'late' }));
    flush();
    expect(session.getState().progress?.requestName).toBe('step 2');
  });

  it('follows the run that announced its first step, not an older run still going', async () => {
    const { session, emit, flush } = setup();
    await settle();
    void session.run(runRequest());
    emit(progress('old', 4));
    flush();
    expect(session.getState().progress).toBeNull();
    emit(progress('mine', 0), progress('old', 5));
    flush();
    expect(session.getState().progress).toMatchObject({ runId: 'mine', stepIndex: 0 });
    emit(progress('old', 6), progress('mine', 1));
    flush();
    expect(session.getState().progress).toMatchObject({ runId: 'mine', stepIndex: 1 });
  });

  it('drops a subscription that completes after the mode closed', async () => {
    const late = deferred<() => void>();
    const off = vi.fn();
    const { close } = setup({ onRunnerProgress: vi.fn(() => late.promise) });
    close();
    late.resolve(off);
    await settle();
    expect(off).toHaveBeenCalledTimes(1);
  });

  it('reopening (as a strict render does) subscribes again and shows progress', async () => {
    const { session, deps, close, emit, flush } = setup();
    await settle();
    close();
    const reopen = session.open();
    await settle();
    expect(deps.onRunnerProgress).toHaveBeenCalledTimes(2);
    void session.run(runRequest());
    emit(progress('r', 0));
    flush();
    expect(session.getState().progress?.runId).toBe('r');
    reopen();
  });
});

describe('cancel', () => {
  it('sends null before any progress and the run id once one arrived', async () => {
    const { session, deps, emit, flush } = setup();
    await settle();
    void session.run(runRequest());
    await session.cancel();
    expect(deps.cancelCollectionRun).toHaveBeenLastCalledWith(null);
    emit(progress('run-A', 0));
    await session.cancel();
    expect(deps.cancelCollectionRun).toHaveBeenLastCalledWith('run-A');
    flush();
    await session.cancel();
    expect(deps.cancelCollectionRun).toHaveBeenLastCalledWith('run-A');
  });
});

describe('copy and save the report', () => {
  async function withReport(over: Partial<RunnerDeps> = {}, r: CollectionRunReport = report()) {
    const s = setup(over);
    const done = s.session.run(runRequest({ persistExtractedVars: false }));
    s.run.resolve(r);
    await done;
    return s;
  }

  it('copies the chosen text and toasts', async () => {
    const { session, deps } = await withReport();
    await session.copyReport('junit', texts);
    expect(deps.writeClipboard).toHaveBeenCalledWith(report().junitXml);
    expect(deps.notify).toHaveBeenLastCalledWith('Copied');
  });

  it('does nothing with an empty text or no report', async () => {
    const empty = setup();
    await empty.session.copyReport('markdown', texts);
    await empty.session.saveReport('markdown', texts);
    const { session, deps } = await withReport({}, report({ junitXml: '' }));
    await session.copyReport('junit', texts);
    await session.saveReport('junit', texts);
    for (const d of [empty.deps, deps]) {
      expect(d.writeClipboard).not.toHaveBeenCalled();
      expect(d.saveTextFile).not.toHaveBeenCalled();
      expect(d.notify).not.toHaveBeenCalled();
    }
  });

  it('toasts a clipboard that refuses', async () => {
    const { session, deps } = await withReport({ writeClipboard: vi.fn(async () => Promise.reject(new Error('denied'))) });
    await session.copyReport('markdown', texts);
    expect(deps.notify).toHaveBeenLastCalledWith('denied');
  });

  it('saves under the slug of the collection name and toasts the path', async () => {
    const { session, deps } = await withReport();
    await session.saveReport('markdown', texts);
    expect(deps.saveTextFile).toHaveBeenCalledWith('my-api--run-report.md', report().markdownReport);
    expect(deps.notify).toHaveBeenLastCalledWith('Saved file: /tmp/my-api--run-report.md');
    await session.saveReport('junit', texts);
    expect(deps.saveTextFile).toHaveBeenLastCalledWith('my-api--run-report.xml', report().junitXml);
  });

  it('a dismissed dialog shows nothing; a failed write is toasted', async () => {
    const dismissed = await withReport({ saveTextFile: vi.fn(async () => null) });
    await dismissed.session.saveReport('junit', texts);
    expect(dismissed.deps.notify).not.toHaveBeenCalled();
    const failing = await withReport({
      saveTextFile: vi.fn(async () => Promise.reject({ code: 'IO_ERROR', message: 'IO error: read-only' })),
    });
    await failing.session.saveReport('junit', texts);
    expect(failing.deps.notify).toHaveBeenLastCalledWith('IO error: read-only');
  });
});
