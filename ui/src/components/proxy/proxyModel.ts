// The capture proxy mode's logic without React: the port field's rule, the
// filter, the selection, the entry list merges and the start/stop and clear
// actions. The proxy status and the entry list live in the workbench state;
// the mode passes them in and gets them back through its setters.
import type { Commands } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import type { ProxyEntry, ProxyStatus } from '../../model/types';
import { numberOr } from '../../model/numberField';

export const DEFAULT_PROXY_PORT = 8899;
export const PROXY_ENTRY_CAP = 500;

/** The chosen port when the mode opens: the status's port, or 8899 for 0. */
export function initialProxyPort(stat: ProxyStatus): number {
  return stat.port || DEFAULT_PROXY_PORT;
}

/** The port field: the typed number, or 8899 when empty, not a number or 0. */
export function proxyPortFromInput(text: string): number {
  return numberOr(text, DEFAULT_PROXY_PORT);
}

/** The port of the usage hint: the listening port while running, else the chosen one. */
export function hintPort(stat: ProxyStatus, chosen: number): number {
  return stat.running ? stat.port : chosen;
}

/** Entries whose URL or method (lower-cased) or status (decimal) contains the trimmed, lower-cased text. */
export function filterEntries(entries: readonly ProxyEntry[], text: string): readonly ProxyEntry[] {
  const q = text.trim().toLowerCase();
  if (q === '') return entries;
  return entries.filter(
    (e) => e.url.toLowerCase().includes(q) || e.method.toLowerCase().includes(q) || String(e.status).includes(q),
  );
}

/**
 * The entry the detail shows: the selected one looked up in the whole list
 * (also when the filter hides it), else the first shown, else none.
 */
export function detailEntry(
  all: readonly ProxyEntry[],
  shown: readonly ProxyEntry[],
  selectedId: string | null,
): ProxyEntry | null {
  if (selectedId !== null) {
    const hit = all.find((e) => e.id === selectedId);
    if (hit) return hit;
  }
  return shown[0] ?? null;
}

/** A newest-first list without repeated ids (the first, newest, stays); the same array when nothing repeats. */
export function dedupeById(list: readonly ProxyEntry[]): ProxyEntry[] {
  const seen = new Set<string>();
  let repeated = false;
  for (const e of list) {
    if (seen.has(e.id)) {
      repeated = true;
      break;
    }
    seen.add(e.id);
  }
  if (!repeated) return list as ProxyEntry[];
  seen.clear();
  return list.filter((e) => (seen.has(e.id) ? false : (seen.add(e.id), true)));
}

/**
 * The list after "proxy_list_entries" answered: the core's list merged with
 * what the page holds (live entries that arrived meanwhile), each entry once,
 * newest first by the time it was recorded, at most `cap`. On equal times the
 * page's entry goes first: the page only holds what the core emitted after
 * recording, so its newest entries are never older than the answer's.
 */
export function mergeEntryLists(
  page: readonly ProxyEntry[],
  answer: readonly ProxyEntry[],
  cap = PROXY_ENTRY_CAP,
): ProxyEntry[] {
  const out: ProxyEntry[] = [];
  const seen = new Set<string>();
  let i = 0;
  let j = 0;
  while (out.length < cap && (i < page.length || j < answer.length)) {
    let next: ProxyEntry;
    if (j >= answer.length || (i < page.length && page[i].timestampMs >= answer[j].timestampMs)) next = page[i++];
    else next = answer[j++];
    if (seen.has(next.id)) continue;
    seen.add(next.id);
    out.push(next);
  }
  return out;
}

export type ProxyApi = Pick<Commands, 'proxyStart' | 'proxyStop' | 'proxyListEntries' | 'proxyClearEntries'>;

export interface ProxyActionDeps {
  api: ProxyApi;
  /** The status and entries as the workbench holds them right now. */
  getStat: () => ProxyStatus;
  getEntries: () => readonly ProxyEntry[];
  setStat: (stat: ProxyStatus) => void;
  setEntries: (entries: ProxyEntry[]) => void;
  notify: (text: string) => void;
}

/**
 * Start/stop. Stopping takes the answer as the status. Starting takes the
 * answer as the status, then fetches the core's list (it survives stops, so
 * it may hold entries of an earlier run) and merges it with the entries that
 * arrived live meanwhile. A failure is shown; the status stays as it was.
 */
export async function toggleProxy(deps: ProxyActionDeps, port: number): Promise<void> {
  try {
    if (deps.getStat().running) {
      deps.setStat(await deps.api.proxyStop());
      return;
    }
    deps.setStat(await deps.api.proxyStart(port));
    const listed = await deps.api.proxyListEntries();
    deps.setEntries(mergeEntryLists(deps.getEntries(), listed));
  } catch (e) {
    deps.notify(errorText(e));
  }
}

/** Clear: the answer as the status and an empty list; a failure is not shown. */
export async function clearProxy(deps: ProxyActionDeps): Promise<boolean> {
  try {
    deps.setStat(await deps.api.proxyClearEntries());
    deps.setEntries([]);
    return true;
  } catch {
    return false;
  }
}
