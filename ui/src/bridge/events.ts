import type { MockHit, ProxyEntry, RunnerProgress } from '../model/types';
import { listen, type KeepOptions } from './shell';

export const RUNNER_PROGRESS_EVENT = 'harbinet://runner-progress';
export const PROXY_ENTRY_EVENT = 'harbinet://proxy-entry';
export const MOCK_HIT_EVENT = 'harbinet://mock-hit';

export type Unsubscribe = () => void;

/**
 * The proxy list shows the newest 500 entries: older entries that have not
 * reached the page yet when it falls behind may be dropped on the way.
 */
export const PROXY_ENTRIES_KEPT = 500;

export interface EventSource {
  onProxyEntry(handler: (entry: ProxyEntry) => void): Promise<Unsubscribe>;
  onMockHit(handler: (hit: MockHit) => void): Promise<Unsubscribe>;
  onRunnerProgress(handler: (progress: RunnerProgress) => void): Promise<Unsubscribe>;
}

export type Listen = <T>(event: string, handler: (payload: T) => void, options?: KeepOptions) => Promise<Unsubscribe>;

export function createEvents(listenFn: Listen): EventSource {
  return {
    onProxyEntry: (h) => listenFn<ProxyEntry>(PROXY_ENTRY_EVENT, h, { keep: PROXY_ENTRIES_KEPT }),
    onMockHit: (h) => listenFn<MockHit>(MOCK_HIT_EVENT, h),
    onRunnerProgress: (h) => listenFn<RunnerProgress>(RUNNER_PROGRESS_EVENT, h),
  };
}

export const events: EventSource = createEvents(listen);
