import { describe, expect, it, vi } from 'vitest';
import type { DownloadEvent } from '../../../src/bridge/updater';
import {
  createUpdateFlow,
  initialDownloadProgress,
  progressFigure,
  progressWidth,
  stepProgress,
  updateFailureText,
  type FoundUpdate,
  type UpdateDeps,
  type UpdateState,
} from '../../../src/components/dialogs/updateFlow';
import { deferred } from '../../support/deferred';
import { en } from '../../../src/i18n/en';
import { zhCN } from '../../../src/i18n/zh-CN';

const started = (contentLength: number | null): DownloadEvent => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const finished: DownloadEvent = { event: 'Finished' };

function percents(events: DownloadEvent[]): (number | null)[] {
  let p = initialDownloadProgress;
  return events.map((e) => (p = stepProgress(p, e)).percent);
}

describe('download progress', () => {
  it.each([
    ['a known length', [started(200), chunk(50), chunk(49), chunk(101), finished], [0, 25, 50, 100, 100]],
    ['rounding to whole percent', [started(3), chunk(1), chunk(1)], [0, 33, 67]],
    ['more bytes than announced', [started(10), chunk(8), chunk(8)], [0, 80, 100]],
    ['an unknown length', [started(null), chunk(1000), chunk(1000), finished], [null, null, null, 100]],
    ['an announced length of 0', [started(0), chunk(5), finished], [0, null, 100]],
    ['a second start', [started(100), chunk(60), started(1000), chunk(100)], [0, 60, 0, 10]],
  ])('%s', (_what, events, expected) => {
    expect(percents(events)).toEqual(expected);
  });

  it.each([
    [null, 35, '...'],
    [0, 0, '0%'],
    [42, 42, '42%'],
    [100, 100, '100%'],
  ])('percent %j draws a %d %% bar labelled %j', (percent, width, figure) => {
    expect(progressWidth(percent)).toBe(width);
    expect(progressFigure(percent)).toBe(figure);
  });
});

/** A release whose download the test plays event by event. */
function fakeRelease(version = '9.0.0') {
  const done = deferred<void>();
  let emit: (e: DownloadEvent) => void = () => {};
  const release: FoundUpdate = {
    version,
    downloadAndInstall: vi.fn((onEvent: (e: DownloadEvent) => void) => {
      emit = onEvent;
      return done.promise;
    }),
  };
  return { release, emit: (e: DownloadEvent) => emit(e), done };
}

function flowWith(patch: Partial<UpdateDeps> = {}) {
  const deps: UpdateDeps = {
    hasShell: () => true,
    check: vi.fn(async () => null),
    relaunch: vi.fn(async () => {}),
    ...patch,
  };
  const flow = createUpdateFlow(deps);
  const seen: UpdateState[] = [];
  flow.subscribe(() => seen.push(flow.getState()));
  return { flow, deps, seen };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('the update check', () => {
  it('asks the shell with a 15 s time-out and shows what it found', async () => {
    const { release } = fakeRelease('9.1.0');
    const { flow, deps, seen } = flowWith({ check: vi.fn(async () => release) });
    await flow.check();
    expect(deps.check).toHaveBeenCalledWith({ timeout: 15000 });
    expect(seen.map((s) => s.phase)).toEqual(['checking', 'available']);
    expect(flow.getState().update?.version).toBe('9.1.0');
  });

  it.each([
    ['nothing newer', async () => null, 'up_to_date', null],
    ['an AppError', async () => Promise.reject({ code: 'HTTP_ERROR', message: 'HTTP error: timed out' }), 'error', 'HTTP error: timed out'],
    ['a plain text', async () => Promise.reject('no update endpoint is configured'), 'error', 'no update endpoint is configured'],
  ])('%s', async (_what, check, phase, error) => {
    const { flow } = flowWith({ check: vi.fn(check) as UpdateDeps['check'] });
    await flow.check();
    expect(flow.getState()).toMatchObject({ phase, error });
  });

  it('clears an earlier error when checking again', async () => {
    const check = vi.fn<UpdateDeps['check']>().mockRejectedValueOnce('offline').mockResolvedValueOnce(null);
    const { flow, seen } = flowWith({ check });
    await flow.check();
    await flow.check();
    expect(seen.map((s) => [s.phase, s.error])).toEqual([
      ['checking', null],
      ['error', 'offline'],
      ['checking', null],
      ['up_to_date', null],
    ]);
  });

  it('does nothing without the shell, and nothing while a check runs', async () => {
    const bare = flowWith({ hasShell: () => false });
    await bare.flow.check();
    expect(bare.deps.check).not.toHaveBeenCalled();
    expect(bare.seen).toEqual([]);

    const answer = deferred<FoundUpdate | null>();
    const { flow, deps } = flowWith({ check: vi.fn(() => answer.promise) });
    const first = flow.check();
    await flow.check();
    expect(deps.check).toHaveBeenCalledTimes(1);
    answer.resolve(null);
    await first;
    expect(flow.getState().phase).toBe('up_to_date');
  });
});

describe('download, install and restart', () => {
  async function available() {
    const r = fakeRelease();
    const ctx = flowWith({ check: vi.fn(async () => r.release) });
    await ctx.flow.check();
    return { ...r, ...ctx };
  }

  it('follows the download, then restarts once installed', async () => {
    const { flow, deps, emit, done, release } = await available();
    const installing = flow.install();
    expect(flow.getState()).toMatchObject({ phase: 'downloading', percent: 0, error: null });
    emit(started(1000));
    emit(chunk(250));
    expect(flow.getState().percent).toBe(25);
    emit(chunk(750));
    emit(finished);
    expect(flow.getState().percent).toBe(100);
    expect(deps.relaunch).not.toHaveBeenCalled();
    done.resolve();
    await installing;
    expect(release.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(deps.relaunch).toHaveBeenCalledTimes(1);
  });

  it('shows "..." and a 35 % bar while the length is unknown, until Finished', async () => {
    const { flow, emit, done } = await available();
    const installing = flow.install();
    emit(started(null));
    emit(chunk(4096));
    expect(flow.getState().percent).toBeNull();
    expect(progressWidth(flow.getState().percent)).toBe(35);
    emit(finished);
    expect(flow.getState().percent).toBe(100);
    done.resolve();
    await installing;
  });

  it('shows a refused download as the error and does not restart', async () => {
    const { flow, deps, emit, done } = await available();
    const installing = flow.install();
    emit(started(10));
    emit(chunk(10));
    emit(finished);
    done.reject('the update\'s signature does not match its data');
    await installing;
    expect(flow.getState()).toMatchObject({ phase: 'error', error: "the update's signature does not match its data" });
    expect(deps.relaunch).not.toHaveBeenCalled();
  });

  it('shows a failed restart as the error', async () => {
    const r = fakeRelease();
    const { flow } = flowWith({
      check: vi.fn(async () => r.release),
      relaunch: vi.fn(async () => Promise.reject({ code: 'IO_ERROR', message: 'I/O error: exec failed' })),
    });
    await flow.check();
    const installing = flow.install();
    r.done.resolve();
    await installing;
    expect(flow.getState()).toMatchObject({ phase: 'error', error: 'I/O error: exec failed' });
  });

  it('starts one download at a time, and none without an update found', async () => {
    const idle = flowWith();
    await idle.flow.install();
    expect(idle.seen).toEqual([]);

    const { flow, release, done } = await available();
    const installing = flow.install();
    await flow.install();
    await flow.check();
    expect(release.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(flow.getState().phase).toBe('downloading');
    done.resolve();
    await installing;
  });

  it('retries after a refused download with a fresh progress', async () => {
    const { flow, emit, done, release } = await available();
    const first = flow.install();
    emit(started(100));
    emit(chunk(90));
    done.reject('connection reset');
    await first;
    expect(flow.getState().phase).toBe('error');
    const second = flow.install();
    expect(flow.getState()).toMatchObject({ phase: 'downloading', percent: 0, error: null });
    await tick();
    expect(release.downloadAndInstall).toHaveBeenCalledTimes(2);
    await second;
  });
});

describe('the failure line', () => {
  it.each([
    ['check', 'the update check failed: Failed to connect to 127.0.0.1 port 9 after 0 ms', en, 'Update check failed: Failed to connect to 127.0.0.1 port 9 after 0 ms'],
    ['check', 'The update check failed: the server answered 500 Internal Server Error', en, 'Update check failed: the server answered 500 Internal Server Error'],
    ['check', 'no update endpoint is configured', en, 'Update check failed: no update endpoint is configured'],
    ['install', 'the update download failed: Failed to connect to 127.0.0.1 port 9 after 0 ms', en, 'Update install failed: Failed to connect to 127.0.0.1 port 9 after 0 ms'],
    ['install', "the update's signature does not match its data", en, "Update install failed: the update's signature does not match its data"],
    ['install', 'the update download was cut short', zhCN, '安装更新失败: the update download was cut short'],
    ['check', 'the update check failed: no response', zhCN, '检查更新失败: no response'],
  ] as const)('a %s failure "%s"', (step, error, t, line) => {
    expect(updateFailureText({ failedStep: step, error }, t)).toBe(line);
  });

  it('names the step of the failure', async () => {
    const checkFails = createUpdateFlow({
      hasShell: () => true,
      check: async () => Promise.reject('the update check failed: offline'),
      relaunch: vi.fn(),
    });
    await checkFails.check();
    expect(checkFails.getState()).toMatchObject({ phase: 'error', failedStep: 'check' });

    const r = fakeRelease();
    const { flow } = flowWith({ check: vi.fn(async () => r.release) });
    await flow.check();
    const done = r.done;
    const installing = flow.install();
    done.reject('the update download failed: offline');
    await installing;
    expect(flow.getState()).toMatchObject({ phase: 'error', failedStep: 'install' });
    expect(updateFailureText(flow.getState(), en)).toBe('Update install failed: offline');
  });
});
