import { describe, expect, it } from 'vitest';
import {
  ROW_HEIGHT,
  askToTrash,
  collectionRows,
  historyStatusText,
  isExpanded,
  newCollectionName,
  rowHeight,
  toggleExpanded,
  trashConfirmText,
  workspaceNotice,
  type Collapsed,
} from '../../../src/components/sidebar/sidebarModel';
import { statusTone } from '../../../src/model/format';
import { dictionaries } from '../../../src/i18n';
import type { CollectionFile, HistoryEntry, HttpRequestSpec } from '../../../src/model/types';
import { makeRequest } from '../../support/requests';

function request(id: string, method = 'GET'): HttpRequestSpec {
  return makeRequest({ id, name: `Request ${id}`, method, url: 'http://127.0.0.1:9/' });
}

function collection(id: string, requestIds: string[], fileName = `${id}.yaml`): CollectionFile {
  return { id, name: id, fileName, description: '', requests: requestIds.map((r) => request(r)) };
}

/** The rows as short strings: "H:a" for a head, "R:a/r1" for a request; "*" marks selected, "." a card's end. */
function shape(rows: ReturnType<typeof collectionRows>): string[] {
  return rows.map((row) =>
    row.kind === 'head'
      ? `H:${row.collection.id}${row.last ? '.' : ''}`
      : `R:${row.collection.id}/${row.request.id}${row.selected ? '*' : ''}${row.last ? '.' : ''}`,
  );
}

describe('collection expansion', () => {
  it.each([
    { toggles: [], expanded: ['a', 'b'] },
    { toggles: ['a'], expanded: ['b'] },
    { toggles: ['a', 'a'], expanded: ['a', 'b'] },
    { toggles: ['a', 'b', 'a'], expanded: ['a'] },
    { toggles: ['zz'], expanded: ['a', 'b'] },
  ])('toggling $toggles leaves $expanded expanded', ({ toggles, expanded }) => {
    let state: Collapsed = {};
    for (const id of toggles) state = toggleExpanded(state, id);
    expect(['a', 'b'].filter((id) => isExpanded(state, id))).toEqual(expanded);
  });

  it('never changes the map it was given', () => {
    const before: Collapsed = { a: true };
    const after = toggleExpanded(before, 'a');
    expect(before).toEqual({ a: true });
    expect(isExpanded(after, 'a')).toBe(true);
  });

  it('keeps a collapsed id across a folder switch, and new ids start expanded', () => {
    const collapsed = toggleExpanded({}, 'shared');
    const oldFolder = [collection('shared', ['r1']), collection('gone', ['r2'])];
    expect(shape(collectionRows(oldFolder, collapsed, ''))).toEqual(['H:shared.', 'H:gone', 'R:gone/r2.']);
    const newFolder = [collection('fresh', ['r3']), collection('shared', ['r4', 'r5'])];
    expect(shape(collectionRows(newFolder, collapsed, ''))).toEqual(['H:fresh', 'R:fresh/r3.', 'H:shared.']);
  });
});

describe('collectionRows', () => {
  it.each([
    {
      what: 'every collection expanded, the draft highlighted',
      collections: [collection('a', ['r1', 'r2']), collection('b', ['r3'])],
      collapsed: [],
      draft: 'r2',
      rows: ['H:a', 'R:a/r1', 'R:a/r2*.', 'H:b', 'R:b/r3.'],
    },
    {
      what: 'a collapsed card is its head alone',
      collections: [collection('a', ['r1']), collection('b', ['r3'])],
      collapsed: ['a'],
      draft: 'r1',
      rows: ['H:a.', 'H:b', 'R:b/r3.'],
    },
    {
      what: 'an empty collection closes at its head',
      collections: [collection('empty', []), collection('b', ['r3'])],
      collapsed: [],
      draft: 'none',
      rows: ['H:empty.', 'H:b', 'R:b/r3.'],
    },
    {
      what: 'the same request id in two collections is highlighted in both',
      collections: [collection('a', ['same']), collection('b', ['same', 'other'])],
      collapsed: [],
      draft: 'same',
      rows: ['H:a', 'R:a/same*.', 'H:b', 'R:b/same*', 'R:b/other.'],
    },
    { what: 'no collections, no rows', collections: [], collapsed: [], draft: 'r1', rows: [] },
  ])('$what', ({ collections, collapsed, draft, rows }) => {
    let state: Collapsed = {};
    for (const id of collapsed) state = toggleExpanded(state, id);
    expect(shape(collectionRows(collections, state, draft))).toEqual(rows);
  });

  it('gives every row its own key even when ids repeat (the same spec imported twice)', () => {
    const twice = [collection('dup', ['r1', 'r1']), collection('dup', ['r1'])];
    const rows = collectionRows(twice, {}, '');
    expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
    expect(rows.map((r) => r.index)).toEqual([0, 0, 0, 1, 1]);
  });

  it('sizes rows so that cards are separated and closed', () => {
    const rows = collectionRows([collection('a', ['r1']), collection('b', []), collection('c', ['r2', 'r3'])], {}, '');
    const heights = rows.map((row, i) => rowHeight(row, i));
    const { head, request: req, cardGap, cardEnd } = ROW_HEIGHT;
    expect(heights).toEqual([head, req + cardEnd, head + cardGap + cardEnd, head + cardGap, req, req + cardEnd]);
  });
});

describe('the new-collection input', () => {
  it.each([
    ['Orders', 'Orders'],
    ['  Orders API  ', 'Orders API'],
    ['   ', null],
    ['', null],
    ['\t\n', null],
    ['\u3000订单\u00a0', '订单'],
    ['\u3000\u00a0', null],
  ])('%j submits %j', (text, name) => {
    expect(newCollectionName(text)).toBe(name);
  });
});

describe('texts', () => {
  it.each(Object.entries(dictionaries))('asks before the recycle bin in %s', (_locale, t) => {
    const text = trashConfirmText(t.deleteConfirm, 'orders-api.yaml');
    expect(text).toBe(`${t.deleteConfirm}\n(orders-api.yaml)`);
    expect(text.split('\n')).toEqual([t.deleteConfirm, '(orders-api.yaml)']);
  });

  it.each([
    { answer: true, trashed: ['a b/ü.yaml'] },
    { answer: false, trashed: [] },
  ])('moves the file to the recycle bin only when the box answers $answer', ({ answer, trashed }) => {
    const asked: string[] = [];
    const done: string[] = [];
    const confirmed = askToTrash(
      { fileName: 'a b/ü.yaml' },
      dictionaries.en.deleteConfirm,
      (text) => (asked.push(text), answer),
      (fileName) => done.push(fileName),
    );
    expect(confirmed).toBe(answer);
    expect(asked).toEqual(['Move this collection YAML file to the OS Trash?\n(a b/ü.yaml)']);
    expect(done).toEqual(trashed);
  });

  it.each([
    { status: 200, durationMs: 35, text: '200 · 35ms', tone: 'green' },
    { status: 404, durationMs: 0, text: '404 · 0ms', tone: 'amber' },
    { status: 302, durationMs: 1200, text: '302 · 1200ms', tone: 'blue' },
    { status: 503, durationMs: 7, text: '503 · 7ms', tone: 'red' },
    { status: 0, durationMs: 5, text: '0 · 5ms', tone: 'red' },
    { status: undefined, durationMs: 5, text: '0 · 5ms', tone: 'red' },
    { status: Number.NaN, durationMs: Number.NaN, text: '0 · 0ms', tone: 'red' },
  ])('a history entry with status $status and $durationMs ms reads "$text" in $tone', ({ status, durationMs, text, tone }) => {
    const entry = { status, durationMs } as unknown as Pick<HistoryEntry, 'status' | 'durationMs'>;
    expect(historyStatusText(entry)).toBe(text);
    expect(statusTone(entry.status)).toBe(tone);
  });
});

describe('workspaceNotice', () => {
  const pipe = { fileName: 'pipe.yaml', reason: 'I/O error: not a regular file: /w/collections/pipe.yaml' };
  it.each([
    ['nothing to say', null, [], null],
    ['the skipped files', null, [pipe], { kind: 'skipped', files: [pipe] }],
    ['a folder failure before any skipped file', 'I/O error: denied', [pipe], { kind: 'error', message: 'I/O error: denied' }],
  ] as const)('shows %s', (_label, error, skipped, want) => {
    expect(workspaceNotice(error, skipped)).toEqual(want);
  });
});
