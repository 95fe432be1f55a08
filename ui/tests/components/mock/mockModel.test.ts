import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../../support/fakeBridge';
import { applyMockHits } from '../../../src/state/workbench';
import { defaultMockRules } from '../../../src/model/defaults';
import {
  addRule,
  editorRule,
  initialMockPort,
  initialSelection,
  methodOptions,
  mockPortFromInput,
  newMockRule,
  removeRule,
  ruleDelayFromInput,
  ruleStatusFromInput,
  shownRules,
  syncRules,
  sendableRules,
  toggleMock,
  updateRule,
  type MockActionDeps,
} from '../../../src/components/mock/mockModel';
import type { MockRule, MockStatus } from '../../../src/model/types';
import { en } from '../../../src/i18n/en';

const ids = (rules: readonly MockRule[]) => rules.map((r) => r.id);

describe('number fields', () => {
  it.each([
    { text: '', port: 9099, status: 200, delay: 0 },
    { text: ' ', port: 9099, status: 200, delay: 0 },
    { text: '0', port: 9099, status: 200, delay: 0 },
    { text: 'x1', port: 9099, status: 200, delay: 0 },
    { text: '404', port: 404, status: 404, delay: 404 },
    { text: '45000', port: 45000, status: 45000, delay: 45000 },
    { text: '70000', port: 70000, status: 70000, delay: 70000 },
  ])('$text gives port $port, status $status, delay $delay', ({ text, port, status, delay }) => {
    expect(mockPortFromInput(text)).toBe(port);
    expect(ruleStatusFromInput(text)).toBe(status);
    expect(ruleDelayFromInput(text)).toBe(delay);
  });

  it('starts from the status port, or 9099 for 0', () => {
    expect(initialMockPort({ running: false, port: 0, rules: [] })).toBe(9099);
    expect(initialMockPort({ running: true, port: 9555, rules: [] })).toBe(9555);
  });
});

describe('rules shown', () => {
  it('take the hit counts from the status and every other field from the list', () => {
    const [health, items] = defaultMockRules();
    const list = [{ ...health, path: '/edited' }, items, { ...newMockRule(1), id: 'local' }];
    const stat = [
      { ...health, hitCount: 5, path: '/api/health' },
      { ...items, hitCount: 2 },
    ];
    const shown = shownRules(list, stat);
    expect(shown.map((r) => [r.id, r.path, r.hitCount])).toEqual([
      ['mock-health', '/edited', 5],
      ['mock-items', '/api/items', 2],
      ['local', '/api/demo', 0],
    ]);
    expect(shown[2]).toBe(list[2]);
  });

  it('follow live hits: the last hit of a rule in a batch wins', () => {
    const list = defaultMockRules();
    let stat: MockStatus = { running: true, port: 9099, rules: defaultMockRules() };
    stat = applyMockHits(stat, [
      { ruleId: 'mock-health', hitCount: 1 },
      { ruleId: 'mock-health', hitCount: 3 },
      { ruleId: 'mock-health', hitCount: 2 },
      { ruleId: 'unknown', hitCount: 9 },
    ]);
    stat = applyMockHits(stat, [{ ruleId: 'mock-health', hitCount: 5 }]);
    expect(shownRules(list, stat.rules).map((r) => r.hitCount)).toEqual([5, 0]);
  });

  it('the editor shows the selected rule, else the first, else nothing', () => {
    const rules = defaultMockRules();
    expect(editorRule(rules, 'mock-items')?.id).toBe('mock-items');
    expect(editorRule(rules, 'gone')?.id).toBe('mock-health');
    expect(editorRule([], '')).toBeNull();
    expect(initialSelection({ running: false, port: 9099, rules })).toBe('mock-health');
    expect(initialSelection({ running: false, port: 9099, rules: [] })).toBe('');
  });

  it('offers the six methods, plus a rule\'s own other method', () => {
    expect(methodOptions('GET')).toEqual(['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'ANY']);
    expect(methodOptions('OPTIONS')).toEqual(['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'ANY', 'OPTIONS']);
  });
});

describe('list edits', () => {
  it('a new rule is the demo route with a JSON body over three lines', () => {
    expect(newMockRule(1700000000000)).toEqual({
      id: 'mock-1700000000000',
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
    });
  });

  it('add appends and selects; two adds in one millisecond get distinct ids', () => {
    const first = addRule(defaultMockRules(), newMockRule(7));
    expect(ids(first.rules)).toEqual(['mock-health', 'mock-items', 'mock-7']);
    expect(first.selectedId).toBe('mock-7');
    const second = addRule(first.rules, newMockRule(7));
    expect(second.selectedId).toBe('mock-7-2');
    expect(new Set(ids(second.rules)).size).toBe(4);
  });

  it.each([
    { remove: 'mock-health', selected: 'mock-health', want: ['mock-items'], nextSelected: 'mock-items' },
    { remove: 'mock-health', selected: 'mock-items', want: ['mock-items'], nextSelected: 'mock-items' },
    { remove: 'mock-items', selected: 'mock-health', want: ['mock-health'], nextSelected: 'mock-health' },
  ])('delete $remove with $selected selected', ({ remove, selected, want, nextSelected }) => {
    const out = removeRule(defaultMockRules(), remove, selected);
    expect(ids(out.rules)).toEqual(want);
    expect(out.selectedId).toBe(nextSelected);
  });

  it('deleting the last rule leaves an empty list and no selection', () => {
    const one = [newMockRule(1)];
    expect(removeRule(one, 'mock-1', 'mock-1')).toEqual({ rules: [], selectedId: '' });
  });

  it('a field edit changes only that rule', () => {
    const rules = defaultMockRules();
    const out = updateRule(rules, 'mock-items', { path: '/v2/items', status: 202 });
    expect(out[0]).toBe(rules[0]);
    expect(out[1]).toMatchObject({ path: '/v2/items', status: 202, method: 'POST' });
    expect(rules[1].path).toBe('/api/items');
  });
});

// -- actions ------------------------------------------------------------------

function harness(stat: MockStatus) {
  const fake = new FakeBridge();
  const world = { stat, notices: [] as string[] };
  const deps: MockActionDeps = {
    api: fake.api,
    getStat: () => world.stat,
    setStat: (s) => (world.stat = s),
    notify: (t) => world.notices.push(t),
  };
  return { fake, world, deps };
}

describe('sync, start and stop', () => {
  it('sync sends the counts held in the list, and the shown counts follow the answer', async () => {
    // Hits raised the core's count to 5 after the mode copied the list at 0.
    const list = defaultMockRules();
    const h = harness({ running: true, port: 9099, rules: [{ ...list[0], hitCount: 5 }, list[1]] });
    expect(shownRules(list, h.world.stat.rules)[0].hitCount).toBe(5);
    h.fake.on('mock_update_rules', (args) => ({ running: true, port: 9099, rules: args.rules }));
    expect(await syncRules(h.deps, list)).toBe(true);
    expect((h.fake.callsOf('mock_update_rules')[0].args.rules as MockRule[])[0].hitCount).toBe(0);
    expect(shownRules(list, h.world.stat.rules)[0].hitCount).toBe(0);
  });

  it('sync failure is shown and the status stays', async () => {
    const stat = { running: false, port: 9099, rules: defaultMockRules() };
    const h = harness(stat);
    h.fake.on('mock_update_rules', () => {
      throw 'invalid args `rules` for command `mock_update_rules`: status out of range';
    });
    expect(await syncRules(h.deps, [{ ...newMockRule(1), status: 70000 }])).toBe(false);
    expect(h.world.stat).toBe(stat);
    expect(h.world.notices).toEqual(['invalid args `rules` for command `mock_update_rules`: status out of range']);
  });

  it('start sends the edited list first, then starts on the chosen port', async () => {
    const h = harness({ running: false, port: 9099, rules: defaultMockRules() });
    h.fake
      .on('mock_update_rules', () => ({ running: false, port: 9099, rules: [] }))
      .on('mock_start', (args) => ({ running: true, port: args.port, rules: defaultMockRules() }));
    const edited = updateRule(defaultMockRules(), 'mock-health', { path: '/edited' });
    await toggleMock(h.deps, edited, 9444);
    expect(h.fake.commandNames()).toEqual(['mock_update_rules', 'mock_start']);
    expect((h.fake.callsOf('mock_update_rules')[0].args.rules as MockRule[])[0].path).toBe('/edited');
    expect(h.fake.callsOf('mock_start')[0].args).toEqual({ port: 9444 });
    expect(h.world.stat).toMatchObject({ running: true, port: 9444 });
  });

  it('a bind failure is shown and the status stays stopped', async () => {
    const stat = { running: false, port: 9099, rules: defaultMockRules() };
    const h = harness(stat);
    h.fake.on('mock_update_rules', () => stat).fail('mock_start', 'Server error: mock bind 127.0.0.1:80 failed: denied', 'SERVER_ERROR');
    await toggleMock(h.deps, defaultMockRules(), 80);
    expect(h.world.stat).toBe(stat);
    expect(h.world.notices).toEqual(['Server error: mock bind 127.0.0.1:80 failed: denied']);
  });

  it('stop while running takes the answer', async () => {
    const h = harness({ running: true, port: 9444, rules: defaultMockRules() });
    h.fake.on('mock_stop', () => ({ running: false, port: 9099, rules: defaultMockRules() }));
    await toggleMock(h.deps, defaultMockRules(), 9444);
    expect(h.fake.commandNames()).toEqual(['mock_stop']);
    expect(h.world.stat.running).toBe(false);
  });
});

describe('rules the core could not read', () => {
  const edited = (patch: Partial<MockRule>) => {
    const rules = defaultMockRules();
    rules[1] = { ...rules[1], ...patch };
    return rules;
  };

  it.each([
    [{ status: 201.5 }, 'Create Item · Status: takes whole numbers only (200–999)'],
    [{ status: 70000 }, 'Create Item · Status: takes whole numbers in the range 200–999'],
    [{ status: 150 }, 'Create Item · Status: takes whole numbers in the range 200–999'],
    [{ delayMs: 2.5 }, 'Create Item · Delay (ms): takes whole numbers only'],
  ])('%j is refused with a message naming the rule', (patch, message) => {
    const rules = edited(patch);
    const name = rules[1].name;
    expect(sendableRules(rules, en)).toEqual({ ok: false, message: message.replace('Create Item', name) });
  });

  it('a negative delay is sent as none', () => {
    const out = sendableRules(edited({ delayMs: -40 }), en);
    expect(out.ok && out.rules[1].delayMs).toBe(0);
  });

  it('neither sync nor start sends a refused list', async () => {
    const h = harness({ running: false, port: 9099, rules: defaultMockRules() });
    const deps = { ...h.deps, texts: en };
    const rules = edited({ status: 201.5 });
    expect(await syncRules(deps, rules)).toBe(false);
    await toggleMock(deps, rules, 9099);
    expect(h.fake.commandNames()).toEqual([]);
    expect(h.world.notices).toHaveLength(2);
    expect(h.world.notices[0]).toMatch(/^.+ · Status: takes whole numbers only \(200–999\)$/);
  });
});
