// The settings dialog's update controls: checking for a signed release,
// downloading and installing it with progress, then restarting into it.
// The shell's calls are handed in, so tests drive the flow with fakes.
import type { DownloadEvent } from '../../bridge/updater';
import { errorText } from '../../bridge/errors';
import { createStateStore } from '../../model/stateStore';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'up_to_date' | 'downloading' | 'error';

/** A release the shell has found, as the flow uses it. */
export interface FoundUpdate {
  version: string;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface UpdateState {
  phase: UpdatePhase;
  update: FoundUpdate | null;
  /** Download progress in whole percent; null while the length is unknown. */
  percent: number | null;
  error: string | null;
  /** Which step the error belongs to. */
  failedStep: 'check' | 'install' | null;
}

export interface UpdateDeps {
  hasShell(): boolean;
  check(options: { timeout: number }): Promise<FoundUpdate | null>;
  relaunch(): Promise<void>;
}

export const UPDATE_CHECK_TIMEOUT_MS = 15000;
/** How wide the bar is drawn while the download's length is unknown. */
export const UNKNOWN_PROGRESS_WIDTH = 35;

export const initialUpdateState: UpdateState = {
  phase: 'idle',
  update: null,
  percent: null,
  error: null,
  failedStep: null,
};

// The core's updater starts its messages with the step that failed; the
// page names the step itself, so that opening is left out.
const STEP_OPENING = /^\s*the update (?:check|download|install(?:ation)?) failed:\s*/i;

/** "Update check failed: <why>" or "Update install failed: <why>", the step named once. */
export function updateFailureText(
  state: Pick<UpdateState, 'error' | 'failedStep'>,
  texts: { updateFailed: string; updateInstallFailed: string },
): string {
  const title = state.failedStep === 'install' ? texts.updateInstallFailed : texts.updateFailed;
  const why = (state.error ?? '').replace(STEP_OPENING, '').trim();
  return why === '' ? title : `${title}: ${why}`;
}

/** Bytes counted so far against the length the download announced. */
export interface DownloadProgress {
  total: number | null;
  downloaded: number;
  percent: number | null;
}

export const initialDownloadProgress: DownloadProgress = { total: null, downloaded: 0, percent: 0 };

/** One download event applied to the progress. */
export function stepProgress(progress: DownloadProgress, event: DownloadEvent): DownloadProgress {
  switch (event.event) {
    case 'Started': {
      const length = event.data.contentLength;
      const total = typeof length === 'number' && Number.isFinite(length) ? length : null;
      return { total, downloaded: 0, percent: total === null ? null : 0 };
    }
    case 'Progress': {
      const downloaded = progress.downloaded + event.data.chunkLength;
      const { total } = progress;
      const percent = total !== null && total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : null;
      return { total, downloaded, percent };
    }
    case 'Finished':
      return { ...progress, percent: 100 };
  }
}

/** The width of the progress bar in percent. */
export function progressWidth(percent: number | null): number {
  return percent === null ? UNKNOWN_PROGRESS_WIDTH : percent;
}

/** The figure after "Downloading update...": "42%", or "..." while unknown. */
export function progressFigure(percent: number | null): string {
  return percent === null ? '...' : `${percent}%`;
}

/** Whether the flow is busy with the shell (the check button is then off). */
export function isUpdateBusy(state: UpdateState): boolean {
  return state.phase === 'checking' || state.phase === 'downloading';
}

export function createUpdateFlow(deps: UpdateDeps) {
  // The dialog's view listens while it is open; once it closes nobody does.
  const store = createStateStore(initialUpdateState);
  const { set } = store;

  const check = async () => {
    if (!deps.hasShell() || isUpdateBusy(store.getState())) return;
    set({ phase: 'checking', error: null, failedStep: null });
    try {
      const found = await deps.check({ timeout: UPDATE_CHECK_TIMEOUT_MS });
      if (found) set({ phase: 'available', update: found });
      else set({ phase: 'up_to_date', update: null });
    } catch (e) {
      set({ phase: 'error', error: errorText(e), failedStep: 'check' });
    }
  };

  const install = async () => {
    const { update, phase } = store.getState();
    if (!update || phase === 'downloading') return;
    set({ phase: 'downloading', percent: 0, error: null, failedStep: null });
    let progress = initialDownloadProgress;
    try {
      await update.downloadAndInstall((event) => {
        progress = stepProgress(progress, event);
        set({ percent: progress.percent });
      });
      // The new program is in place: start it. This goes on even when the
      // dialog has been closed meanwhile, since the running file has already
      // been replaced.
      await deps.relaunch();
    } catch (e) {
      set({ phase: 'error', error: errorText(e), failedStep: 'install' });
    }
  };

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    check,
    install,
  };
}

export type UpdateFlow = ReturnType<typeof createUpdateFlow>;
