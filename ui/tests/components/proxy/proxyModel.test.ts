import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../../support/fakeBridge';
import { mergeNewestFirst } from '../../../src/bridge/merge';
import {
  clearProxy,
  dedupeById,
  detailEntry,
  filterEntries,
  hintPort,
  initialProxyPort,
  mergeEntryLists,
  proxyPortFromInput,
  toggleProxy,
  type ProxyActionDeps,
} from '../../../src/components/proxy/proxyModel';
import type { ProxyEntry, ProxyStatus } from '../../../src/model/types';
import { makeProxyEntry } from '../../support/requests';

function entry(n: number, over: Partial<ProxyEntry> = {}): ProxyEntry {
  return makeProxyEntry({ id: `e${n}`, timestampMs: 1000 + n, url: `http://127.0.0.1:8080/item/${n}`, ...over });
}

/** Newest first, as the core and the page keep them. */
const newestFirst = (...ns: number[]) => ns.map((n) => entry(n));
const ids = (list: readonly ProxyEntry[]) => list.map((e) => e.id);

describe('port field', () => {
  it.each([
    ['', 8899],
    ['   ', 8899],
    ['0', 8899],
    ['abc', 8899],
    ['80', 80],
    ['70000', 70000],
    ['9000', 9000],
  ])('%j gives %d', (text, port) => {
    expect(proxyPortFromInput(text)).toBe(port);
  });

  it('starts from the status port, or 8899 for 0; the hint shows the listening port while running', () => {
    expect(initialProxyPort({ running: false, port: 0, capturedCount: 0 })).toBe(8899);
    expect(initialProxyPort({ running: true, port: 9123, capturedCount: 0 })).toBe(9123);
    expect(hintPort({ running: true, port: 9123, capturedCount: 0 }, 8000)).toBe(9123);
    expect(hintPort({ running: false, port: 8899, capturedCount: 0 }, 8000)).toBe(8000);
  });
});

describe('filter', () => {
  const list = [
    entry(1, { method: 'POST', url: 'http://api.test/Users', status: 201 }),
    entry(2, { method: 'GET', url: 'http://api.test/page/404', status: 200 }),
    entry(3, { method: 'DELETE', url: 'http://api.test/x', status: 404 }),
    entry(4, { method: 'CONNECT', url: 'example.org:443', status: 200 }),
  ];
  it.each([
    { q: '', want: ['e1', 'e2', 'e3', 'e4'] },
    { q: '   ', want: ['e1', 'e2', 'e3', 'e4'] },
    { q: '404', want: ['e2', 'e3'] },
    { q: ' USERS ', want: ['e1'] },
    { q: 'post', want: ['e1'] },
    { q: 'conn', want: ['e4'] },
    { q: '20', want: ['e1', 'e2', 'e4'] },
    { q: 'nothing', want: [] },
  ])('$q shows $want', ({ q, want }) => {
    expect(ids(filterEntries(list, q))).toEqual(want);
  });
});

describe('detail', () => {
  const all = newestFirst(3, 2, 1);
  it.each([
    { selected: 'e1', shown: all.slice(0, 1), want: 'e1' }, // hidden by the filter, still shown
    { selected: 'gone', shown: all.slice(1), want: 'e2' },
    { selected: null, shown: all, want: 'e3' },
    { selected: null, shown: [], want: null },
  ])('selected $selected gives $want', ({ selected, shown, want }) => {
    expect(detailEntry(all, shown, selected)?.id ?? null).toBe(want);
  });
});

describe('entry list merges', () => {
  it('lists the core answer and the live entries once each, newest first', () => {
    // The page had 2 and 1; 5 and 4 came live while the list was fetched, and
    // the core's answer already holds 4 (its event was still on its way for 5).
    const page = newestFirst(5, 4, 2, 1);
    const answer = newestFirst(4, 3, 2, 1);
    expect(ids(mergeEntryLists(page, answer))).toEqual(['e5', 'e4', 'e3', 'e2', 'e1']);
  });

  it('takes the core list as it is when the page holds nothing', () => {
    const answer = newestFirst(9, 8, 7);
    expect(ids(mergeEntryLists([], answer))).toEqual(['e9', 'e8', 'e7']);
  });

  it('caps the merged list at 500 and keeps the newest', () => {
    const answer = Array.from({ length: 500 }, (_, i) => entry(500 - i)); // e500 .. e1
    const page = [entry(502), entry(501), ...answer.slice(0, 10)];
    const merged = mergeEntryLists(page, answer);
    expect(merged).toHaveLength(500);
    expect(ids(merged.slice(0, 3))).toEqual(['e502', 'e501', 'e500']);
    expect(merged[499].id).toBe('e3');
    expect(new Set(ids(merged)).size).toBe(500);
  });

  it('an event that arrives after the merge for an entry already listed is shown once', () => {
    const merged = mergeEntryLists(newestFirst(2, 1), newestFirst(3, 2, 1));
    // The shell's live batch puts e3 in front again.
    const afterLive = mergeNewestFirst(merged, [entry(3), entry(4)], 500);
    expect(ids(afterLive)).toEqual(['e4', 'e3', 'e3', 'e2', 'e1']);
    expect(ids(dedupeById(afterLive))).toEqual(['e4', 'e3', 'e2', 'e1']);
  });

  it('dedupeById answers the same list when no id repeats', () => {
    const list = newestFirst(3, 2, 1);
    expect(dedupeById(list)).toBe(list);
  });
});

// -- actions ------------------------------------------------------------------

function actionHarness(stat: ProxyStatus, entries: ProxyEntry[] = []) {
  const fake = new FakeBridge();
  const world = { stat, entries, notices: [] as string[] };
  const deps: ProxyActionDeps = {
    api: fake.api,
    getStat: () => world.stat,
    getEntries: () => world.entries,
    setStat: (s) => (world.stat = s),
    setEntries: (e) => (world.entries = e),
    notify: (t) => world.notices.push(t),
  };
  return { fake, world, deps };
}

const stopped: ProxyStatus = { running: false, port: 8899, capturedCount: 0 };

describe('start, stop and clear', () => {
  it('starts on the chosen port, then replaces the list by the merged core list', async () => {
    const h = actionHarness(stopped, newestFirst(1));
    h.fake
      .on('proxy_start', () => ({ running: true, port: 9001, capturedCount: 2 }))
      .on('proxy_list_entries', () => {
        // A live entry lands on the page while the list is on its way.
        h.world.entries = [entry(3), ...h.world.entries];
        return newestFirst(2, 1);
      });
    await toggleProxy(h.deps, 9001);
    expect(h.fake.callsOf('proxy_start')[0].args).toEqual({ port: 9001 });
    expect(h.world.stat).toEqual({ running: true, port: 9001, capturedCount: 2 });
    expect(ids(h.world.entries)).toEqual(['e3', 'e2', 'e1']);
  });

  it('stops while running and takes the answer as the status', async () => {
    const h = actionHarness({ running: true, port: 9001, capturedCount: 4 });
    h.fake.on('proxy_stop', () => ({ running: false, port: 8899, capturedCount: 4 }));
    await toggleProxy(h.deps, 9001);
    expect(h.world.stat.running).toBe(false);
    expect(h.fake.callsOf('proxy_start')).toHaveLength(0);
  });

  it('shows a start failure and keeps the status', async () => {
    const h = actionHarness(stopped);
    h.fake.fail('proxy_start', 'Server error: proxy bind 127.0.0.1:80 failed: Permission denied', 'SERVER_ERROR');
    await toggleProxy(h.deps, 80);
    expect(h.world.stat).toBe(stopped);
    expect(h.world.notices).toEqual(['Server error: proxy bind 127.0.0.1:80 failed: Permission denied']);
    expect(h.fake.callsOf('proxy_list_entries')).toHaveLength(0);
  });

  it('shows the shell argument text as it is', async () => {
    const h = actionHarness(stopped);
    h.fake.on('proxy_start', () => {
      throw 'invalid args `port` for command `proxy_start`: out of range';
    });
    await toggleProxy(h.deps, 70000);
    expect(h.world.notices).toEqual(['invalid args `port` for command `proxy_start`: out of range']);
  });

  it('clear takes the answer and empties the list; a failure is silent', async () => {
    const h = actionHarness({ running: true, port: 9001, capturedCount: 3 }, newestFirst(3, 2, 1));
    h.fake.on('proxy_clear_entries', () => ({ running: true, port: 9001, capturedCount: 0 }));
    expect(await clearProxy(h.deps)).toBe(true);
    expect(h.world).toMatchObject({ stat: { capturedCount: 0 }, entries: [] });
    const g = actionHarness(stopped, newestFirst(1));
    g.fake.fail('proxy_clear_entries', 'x');
    expect(await clearProxy(g.deps)).toBe(false);
    expect(g.world.notices).toEqual([]);
    expect(ids(g.world.entries)).toEqual(['e1']);
  });
});
