// What the sidebar shows, without React: the rows of the collections list,
// the expansion of each collection, the new-collection input and the texts
// of the history rows and the recycle-bin question.
import type { CollectionFile, HistoryEntry, HttpRequestSpec, SkippedFile } from '../../model/types';

export type SidebarList = 'collections' | 'history';

/**
 * Collections the user collapsed, by id. Every collection is expanded until
 * collapsed; the map is never pruned, so the choice of an id survives a
 * folder switch to a workspace that holds a collection with that id.
 */
export type Collapsed = Readonly<Record<string, true>>;

export function isExpanded(collapsed: Collapsed, collectionId: string): boolean {
  return collapsed[collectionId] !== true;
}

export function toggleExpanded(collapsed: Collapsed, collectionId: string): Collapsed {
  if (collapsed[collectionId] === true) {
    const next: Record<string, true> = { ...collapsed };
    delete next[collectionId];
    return next;
  }
  return { ...collapsed, [collectionId]: true };
}

/** The name that the new-collection input submits: the text trimmed, or null when nothing is left. */
export function newCollectionName(text: string): string | null {
  const name = text.trim();
  return name === '' ? null : name;
}

/** The question of the native confirmation box before a collection file goes to the recycle bin. */
export function trashConfirmText(deleteConfirm: string, fileName: string): string {
  return `${deleteConfirm}\n(${fileName})`;
}

/**
 * Moving a collection file to the recycle bin: asks through `confirm` (the
 * page's native confirmation box) and, only when confirmed, hands the file
 * name to `trash`. Answers whether it was confirmed.
 */
export function askToTrash(
  collection: Pick<CollectionFile, 'fileName'>,
  deleteConfirm: string,
  confirm: (text: string) => boolean,
  trash: (fileName: string) => void,
): boolean {
  if (!confirm(trashConfirmText(deleteConfirm, collection.fileName))) return false;
  trash(collection.fileName);
  return true;
}

/**
 * The notice above the collections: the folder could not be read (nothing
 * of it is listed), or some of its files could not (the others are listed).
 */
export type WorkspaceNotice =
  | { kind: 'error'; message: string }
  | { kind: 'skipped'; files: readonly SkippedFile[] }
  | null;

export function workspaceNotice(workspaceError: string | null, skippedFiles: readonly SkippedFile[]): WorkspaceNotice {
  if (workspaceError !== null) return { kind: 'error', message: workspaceError };
  if (skippedFiles.length > 0) return { kind: 'skipped', files: skippedFiles };
  return null;
}

/** The status chip of a history row: "200 · 35ms". */
export function historyStatusText(entry: Pick<HistoryEntry, 'status' | 'durationMs'>): string {
  const status = typeof entry.status === 'number' && Number.isFinite(entry.status) ? entry.status : 0;
  const ms = typeof entry.durationMs === 'number' && Number.isFinite(entry.durationMs) ? entry.durationMs : 0;
  return `${status} · ${ms}ms`;
}

// ---------------------------------------------------------------------------
// The collections list as flat rows, for the virtual list: a head row per
// collection and, under an expanded head, one row per request. A card is
// drawn from its rows: `first` opens the card (a gap above it unless it is
// the list's first card), `last` closes it.

export interface HeadRow {
  kind: 'head';
  key: string;
  /** The collection's place in `collections` (ids may repeat after imports). */
  index: number;
  collection: CollectionFile;
  expanded: boolean;
  last: boolean;
}

export interface RequestRow {
  kind: 'request';
  key: string;
  index: number;
  collection: CollectionFile;
  request: HttpRequestSpec;
  selected: boolean;
  last: boolean;
}

export type CollectionRow = HeadRow | RequestRow;

export const ROW_HEIGHT = { head: 36, request: 30, cardGap: 8, cardEnd: 4 } as const;

export function collectionRows(
  collections: readonly CollectionFile[],
  collapsed: Collapsed,
  draftId: string,
): CollectionRow[] {
  const rows: CollectionRow[] = [];
  collections.forEach((collection, index) => {
    const expanded = isExpanded(collapsed, collection.id);
    const shown = expanded ? collection.requests : [];
    rows.push({ kind: 'head', key: `c${index}:${collection.id}`, index, collection, expanded, last: shown.length === 0 });
    shown.forEach((request, r) =>
      rows.push({
        kind: 'request',
        key: `c${index}:${collection.id}:r${r}:${request.id}`,
        index,
        collection,
        request,
        selected: request.id === draftId,
        last: r === shown.length - 1,
      }),
    );
  });
  return rows;
}

/** The height of a row in the list, its share of the card's gap and closing padding included. */
export function rowHeight(row: CollectionRow, position: number): number {
  const base = row.kind === 'head' ? ROW_HEIGHT.head : ROW_HEIGHT.request;
  const gap = row.kind === 'head' && position > 0 ? ROW_HEIGHT.cardGap : 0;
  const end = row.last ? ROW_HEIGHT.cardEnd : 0;
  return base + gap + end;
}

export const HISTORY_ROW_HEIGHT = 56;
