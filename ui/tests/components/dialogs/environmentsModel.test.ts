import { describe, expect, it } from 'vitest';
import {
  addVariable,
  environmentsDraft,
  initialProfileId,
  isRevealed,
  removeVariable,
  revealAfterRemove,
  selectedProfile,
  toggleReveal,
  updateVariable,
  type RevealFlags,
} from '../../../src/components/dialogs/environmentsModel';
import type { EnvVariable, EnvironmentsFile } from '../../../src/model/types';

const v = (key: string, value: string, secret = false): EnvVariable => ({ key, value, secret, enabled: true });

const envs = (): EnvironmentsFile => ({
  activeId: 'dev',
  profiles: [
    { id: 'dev', name: 'Development', variables: [v('baseUrl', 'http://dev'), v('apiToken', 'dev-secret', true)] },
    { id: 'staging', name: 'Staging', variables: [v('baseUrl', 'http://stg'), v('apiToken', 'stg-secret', true)] },
  ],
});

describe('the profile edited first', () => {
  it.each([
    [{ activeId: 'staging', profiles: envs().profiles }, 'staging'],
    [{ activeId: 'missing', profiles: envs().profiles }, 'dev'],
    [{ activeId: 'prod', profiles: [] }, 'dev'],
    [{ activeId: '', profiles: [{ id: 'qa', name: 'QA', variables: [] }] }, 'qa'],
  ])('%j → %s', (file, id) => {
    expect(initialProfileId(file as EnvironmentsFile)).toBe(id);
  });
});

describe('editing the draft', () => {
  it('changes only the chosen profile of the copy, never the original nor activeId', () => {
    const original = envs();
    let draft = environmentsDraft(original);
    draft = updateVariable(draft, 'staging', 0, { value: 'http://stg.example' });
    draft = updateVariable(draft, 'staging', 1, { secret: false, enabled: false });
    draft = addVariable(draft, 'staging');
    expect(original).toEqual(envs());
    expect(draft.activeId).toBe('dev');
    expect(selectedProfile(draft, 'dev')).toEqual(envs().profiles[0]);
    expect(selectedProfile(draft, 'staging')?.variables).toEqual([
      v('baseUrl', 'http://stg.example'),
      { key: 'apiToken', value: 'stg-secret', secret: false, enabled: false },
      { key: '', value: '', secret: false, enabled: true },
    ]);
    draft = removeVariable(draft, 'staging', 0);
    expect(selectedProfile(draft, 'staging')?.variables.map((x) => x.key)).toEqual(['apiToken', '']);
  });

  it('a deep copy: editing the draft in place cannot reach the store', () => {
    const original = envs();
    const draft = environmentsDraft(original);
    draft.profiles[0].variables[0].value = 'changed';
    expect(original.profiles[0].variables[0].value).toBe('http://dev');
  });

  it('leaves the draft alone for a profile that does not exist', () => {
    const draft = environmentsDraft(envs());
    expect(addVariable(draft, 'prod')).toBe(draft);
    expect(updateVariable(draft, 'prod', 0, { key: 'x' })).toBe(draft);
    expect(selectedProfile(draft, 'prod')).toBeNull();
  });
});

describe('revealing secret rows', () => {
  it('is per profile and per row', () => {
    let flags: RevealFlags = new Set();
    flags = toggleReveal(flags, 'dev', 1);
    expect(isRevealed(flags, 'dev', 1)).toBe(true);
    expect(isRevealed(flags, 'staging', 1)).toBe(false);
    expect(isRevealed(flags, 'dev', 0)).toBe(false);
    flags = toggleReveal(flags, 'dev', 1);
    expect(isRevealed(flags, 'dev', 1)).toBe(false);
  });

  it('keys that look alike stay apart', () => {
    const flags = toggleReveal(new Set(), 'a-1', 2);
    expect(isRevealed(flags, 'a', 12)).toBe(false);
    expect(isRevealed(flags, 'a-1', 2)).toBe(true);
  });

  it.each([
    // revealed rows before, removed row, revealed rows after (5 rows)
    [[1, 3], 0, [0, 2]],
    [[1, 3], 1, [2]],
    [[1, 3], 2, [1, 2]],
    [[4], 4, []],
    [[0], 3, [0]],
  ])('revealed %j, row %d removed → %j', (before, removed, after) => {
    let flags: RevealFlags = new Set(['staging-0']);
    for (const i of before) flags = toggleReveal(flags, 'dev', i);
    const next = revealAfterRemove(flags, 'dev', removed, 5);
    expect([0, 1, 2, 3, 4].filter((i) => isRevealed(next, 'dev', i))).toEqual(after);
    expect(isRevealed(next, 'staging', 0)).toBe(true);
  });
});
