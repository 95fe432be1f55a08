import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { commands } from '../bridge/commands';
import { events } from '../bridge/events';
import { chooseFolder } from '../bridge/files';
import {
  activeEnvName,
  activeEnvVars,
  activeProfile,
  createWorkbench,
  type Workbench,
  type WorkbenchState,
} from './workbench';

export interface WorkbenchView {
  state: WorkbenchState;
  wb: Workbench;
  activeProfile: ReturnType<typeof activeProfile>;
  activeEnvVars: ReturnType<typeof activeEnvVars>;
  activeEnvName: string;
}

/** The root view's workbench: created once, started when first shown. */
export function useWorkbench(): WorkbenchView {
  const [wb] = useState(() => createWorkbench({ api: commands, events, chooseFolder }));
  const state = useSyncExternalStore(wb.subscribe, wb.getState);
  useEffect(() => exposeForAutomation(wb), [wb]);
  useEffect(() => wb.start(), [wb]);
  const envs = state.environments;
  const derived = useMemo(
    () => ({
      activeProfile: activeProfile(envs),
      activeEnvVars: activeEnvVars(envs),
      activeEnvName: activeEnvName(envs),
    }),
    [envs],
  );
  return { state, wb, ...derived };
}

/**
 * Under WebDriver the window's tests read the workbench state through
 * window.__harbinetState(); a page not driven by automation has no such hook.
 */
function exposeForAutomation(wb: Workbench): void {
  if (typeof navigator === 'undefined' || !navigator.webdriver) return;
  (globalThis as { __harbinetState?: () => WorkbenchState }).__harbinetState = wb.getState;
}
