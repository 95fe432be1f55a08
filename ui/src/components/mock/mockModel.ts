// The mock server mode's logic without React: the mode edits its own copy of
// the rule list, which reaches the core only when synced (the Sync button, an
// add, a delete or a start); the hit counts shown come from the status that
// the workbench keeps up to date from the core's hit events.
import type { Commands } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import type { MockRule, MockStatus } from '../../model/types';
import {
  MOCK_DELAY_RULE,
  MOCK_STATUS_RULE,
  checkFields,
  numberOr,
  type NumberFieldTexts,
} from '../../model/numberField';

export const DEFAULT_MOCK_PORT = 9099;
export const MOCK_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'ANY'] as const;

export function initialMockPort(stat: MockStatus): number {
  return stat.port || DEFAULT_MOCK_PORT;
}

/** The port field: the typed number, or 9099 when empty, not a number or 0. */
export function mockPortFromInput(text: string): number {
  return numberOr(text, DEFAULT_MOCK_PORT);
}

/** The status field: an empty, non-numeric or 0 entry gives 200. */
export function ruleStatusFromInput(text: string): number {
  return numberOr(text, 200);
}

/** The delay field: an empty, non-numeric or 0 entry gives 0; anything else goes as typed (the core caps the wait). */
export function ruleDelayFromInput(text: string): number {
  return numberOr(text, 0);
}

/** The six methods offered, plus the rule's own when it is another one (kept until the user picks). */
export function methodOptions(current: string): string[] {
  const six: string[] = [...MOCK_METHODS];
  return six.includes(current) ? six : [...six, current];
}

/** The selection when the mode opens: the status's first rule, or "" without rules. */
export function initialSelection(stat: MockStatus): string {
  return stat.rules[0]?.id ?? '';
}

/**
 * The rules shown: the mode's list, each with the hit count of the status
 * rule of the same id when there is one; every other field from the list.
 */
export function shownRules(list: readonly MockRule[], statRules: readonly MockRule[]): MockRule[] {
  const counts = new Map<string, number>();
  for (const r of statRules) counts.set(r.id, r.hitCount);
  return list.map((r) => {
    const count = counts.get(r.id);
    return count === undefined || count === r.hitCount ? r : { ...r, hitCount: count };
  });
}

/** The rule in the editor: the shown rule with the selected id, else the first. */
export function editorRule(shown: readonly MockRule[], selectedId: string): MockRule | null {
  return shown.find((r) => r.id === selectedId) ?? shown[0] ?? null;
}

export function newMockRule(now: number = Date.now()): MockRule {
  return {
    id: `mock-${now}`,
    name: 'New Route',
    method: 'GET',
    path: '/api/demo',
    matchPrefix: false,
    status: 200,
    delayMs: 0,
    headers: [{ key: 'Content-Type', value: 'application/json', enabled: true }],
    body: '{\n  "ok": true\n}',
    enabled: true,
    hitCount: 0,
  };
}

/** Adds a rule at the end (an id already in the list gets a suffix, for two adds within one millisecond). */
export function addRule(list: readonly MockRule[], rule: MockRule): { rules: MockRule[]; selectedId: string } {
  let id = rule.id;
  for (let n = 2; list.some((r) => r.id === id); n++) id = `${rule.id}-${n}`;
  const added = id === rule.id ? rule : { ...rule, id };
  return { rules: [...list, added], selectedId: id };
}

/** Removes a rule; when it was the selected one, the first remaining (or none) is selected. */
export function removeRule(
  list: readonly MockRule[],
  id: string,
  selectedId: string,
): { rules: MockRule[]; selectedId: string } {
  const rules = list.filter((r) => r.id !== id);
  return { rules, selectedId: selectedId === id ? (rules[0]?.id ?? '') : selectedId };
}

/** A field edit of one rule of the list (not synced until the next sync). */
export function updateRule(list: readonly MockRule[], id: string, patch: Partial<MockRule>): MockRule[] {
  return list.map((r) => (r.id === id ? { ...r, ...patch } : r));
}

export interface MockRuleTexts extends NumberFieldTexts {
  mockStatusField: string;
  mockDelayMs: string;
}

/**
 * The rules as they are sent: a negative delay counts as none and a delay
 * beyond what the page writes exactly is capped (the core caps it far lower
 * anyway); a status that is not a three-digit whole number, or a fractional
 * delay, refuses the whole list with a message naming the rule.
 */
export function sendableRules(
  rules: readonly MockRule[],
  texts: MockRuleTexts,
): { ok: true; rules: MockRule[] } | { ok: false; message: string } {
  const out: MockRule[] = [];
  for (const rule of rules) {
    const name = rule.name.trim() || `${rule.method} ${rule.path}`;
    const checked = checkFields(
      [
        { label: `${name} · ${texts.mockStatusField}`, value: rule.status, rule: MOCK_STATUS_RULE },
        { label: `${name} · ${texts.mockDelayMs}`, value: rule.delayMs, rule: MOCK_DELAY_RULE },
      ],
      texts,
    );
    if (!checked.ok) return checked;
    const [status, delayMs] = checked.values;
    out.push(status === rule.status && delayMs === rule.delayMs ? rule : { ...rule, status, delayMs });
  }
  return { ok: true, rules: out };
}

export type MockApi = Pick<Commands, 'mockUpdateRules' | 'mockStart' | 'mockStop'>;

export interface MockActionDeps {
  api: MockApi;
  getStat: () => MockStatus;
  setStat: (stat: MockStatus) => void;
  notify: (text: string) => void;
  /** With these texts, a list the core could not read is refused in the page before it is sent. */
  texts?: MockRuleTexts;
}

/** The list to send, or null after the refusal has been shown. */
function prepared(deps: MockActionDeps, rules: MockRule[]): MockRule[] | null {
  if (!deps.texts) return rules;
  const out = sendableRules(rules, deps.texts);
  if (out.ok) return out.rules;
  deps.notify(out.message);
  return null;
}

/**
 * Sync: sends the list and takes the answer as the status. The rules carry
 * the hit counts held in the list, and the core replaces its list whole, so
 * the counters become those values. A failure is shown; the list the caller
 * keeps is not rolled back.
 */
export async function syncRules(deps: MockActionDeps, rules: MockRule[]): Promise<boolean> {
  const sent = prepared(deps, rules);
  if (!sent) return false;
  try {
    deps.setStat(await deps.api.mockUpdateRules(sent));
    return true;
  } catch (e) {
    deps.notify(errorText(e));
    return false;
  }
}

/**
 * Start/stop. Starting syncs the list first, so the server answers the rules
 * as edited, then starts; the start's answer becomes the status.
 */
export async function toggleMock(deps: MockActionDeps, rules: MockRule[], port: number): Promise<void> {
  try {
    if (deps.getStat().running) {
      deps.setStat(await deps.api.mockStop());
      return;
    }
    const sent = prepared(deps, rules);
    if (!sent) return;
    await deps.api.mockUpdateRules(sent);
    deps.setStat(await deps.api.mockStart(port));
  } catch (e) {
    deps.notify(errorText(e));
  }
}
