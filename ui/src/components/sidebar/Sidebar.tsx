import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import {
  AlertTriangle,
  ChevronDown,
  ChevronRight,
  Clock,
  Download,
  FilePlus,
  Folder,
  FolderOpen,
  Import,
  Plus,
  RefreshCw,
  Trash2,
} from 'lucide-react';
import type { Dictionary } from '../../i18n';
import type { WorkbenchView } from '../../state/useWorkbench';
import type { CollectionFile, HistoryEntry } from '../../model/types';
import { methodTone, statusTone, toneChipClass } from '../../model/format';
import { btn, btnGhost, btnPrimary, input } from '../common/styles';
import {
  HISTORY_ROW_HEIGHT,
  askToTrash,
  collectionRows,
  historyStatusText,
  newCollectionName,
  rowHeight,
  toggleExpanded,
  workspaceNotice,
  type Collapsed,
  type CollectionRow,
  type SidebarList,
  type WorkspaceNotice,
} from './sidebarModel';

export interface SidebarProps {
  t: Dictionary;
  view: WorkbenchView;
  onImport: () => void;
  onExport: (collectionId: string) => void;
}

/** The 272 px column: collections or history, and the workspace folder. */
export function Sidebar({ t, view, onImport, onExport }: SidebarProps) {
  const { state, wb } = view;
  const [list, setList] = useState<SidebarList>('collections');
  const [collapsed, setCollapsed] = useState<Collapsed>({});
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState('');

  const submitCollection = () => {
    const trimmed = newCollectionName(name);
    if (trimmed === null) return;
    void wb.createCollection(trimmed);
    setName('');
    setAdding(false);
  };

  const onNameKey = (e: KeyboardEvent<HTMLInputElement>) => {
    // Enter that ends an input-method composition only confirms the text.
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      submitCollection();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      setAdding(false);
    }
  };

  const trash = (collection: CollectionFile) =>
    askToTrash(collection, t.deleteConfirm, (text) => window.confirm(text), (fileName) => void wb.trashCollection(fileName));

  return (
    <aside
      data-testid="sidebar"
      className="flex w-[272px] shrink-0 flex-col overflow-hidden border-r border-slate-800 bg-slate-900"
    >
      <div className="flex shrink-0 flex-col gap-2 border-b border-slate-800 p-2">
        <div role="tablist" className="flex rounded-md border border-slate-800 bg-slate-950 p-0.5">
          <ListSwitch
            testid="sidebar-tab-collections"
            current={list === 'collections'}
            onClick={() => setList('collections')}
            icon={<Folder size={14} />}
            text={t.collections}
          />
          <ListSwitch
            testid="sidebar-tab-history"
            current={list === 'history'}
            onClick={() => setList('history')}
            icon={<Clock size={14} />}
            text={t.history}
          />
        </div>
        <div className="flex gap-1.5">
          <button type="button" data-testid="sidebar-import" className={`${btn} min-w-0 flex-1`} onClick={onImport}>
            <Import size={14} className="shrink-0" />
            <span className="truncate">{t.importSpec}</span>
          </button>
          <button
            type="button"
            data-testid="sidebar-new-collection"
            className={`${btn} w-8 shrink-0 px-0 ${adding ? 'border-indigo-500 text-indigo-300' : ''}`}
            title={t.newCollection}
            aria-label={t.newCollection}
            aria-expanded={adding}
            onClick={() => setAdding((open) => !open)}
          >
            <Plus size={15} />
          </button>
        </div>
        {adding && (
          <div className="flex gap-1.5">
            <input
              data-testid="new-collection-input"
              className={`${input} min-w-0 flex-1`}
              placeholder={t.newCollection}
              aria-label={t.newCollection}
              value={name}
              autoFocus
              onChange={(e) => setName(e.target.value)}
              onKeyDown={onNameKey}
            />
            <button type="button" data-testid="new-collection-ok" className={`${btnPrimary} shrink-0`} onClick={submitCollection}>
              OK
            </button>
          </div>
        )}
      </div>

      {list === 'collections' && (
        <WorkspaceNoticeView
          t={t}
          notice={workspaceNotice(state.workspaceError, state.skippedFiles)}
          onReload={() => void wb.reloadWorkspace()}
        />
      )}

      {list === 'collections' ? (
        <CollectionsList
          t={t}
          collections={state.collections}
          draftId={state.activeRequest.id}
          collapsed={collapsed}
          onToggle={(id) => setCollapsed((c) => toggleExpanded(c, id))}
          onSelect={(collection, request) => wb.selectRequest(collection.id, request)}
          onNewRequest={(collection) => void wb.createRequest(collection.id)}
          onExport={(collection) => onExport(collection.id)}
          onTrash={trash}
        />
      ) : (
        <HistoryList
          t={t}
          history={state.history}
          onSelect={(entry) => wb.selectHistoryEntry(entry)}
          onClear={() => void wb.clearHistory()}
        />
      )}

      <button
        type="button"
        data-testid="workspace-folder"
        className="flex shrink-0 items-center gap-2 border-t border-slate-800 px-3 py-2 text-left transition-colors duration-150 hover:bg-slate-800"
        title={state.workspacePath}
        onClick={() => void wb.chooseWorkspace()}
      >
        <FolderOpen size={16} className="shrink-0 text-indigo-400" />
        <span className="flex min-w-0 flex-col">
          <span className="truncate text-xs text-slate-300">{t.workspaceDir}</span>
          {/* A long path is cut at its start: the folder's own name is the part worth seeing. */}
          <span data-testid="workspace-path" dir="rtl" className="truncate text-left font-mono text-[10px] text-slate-500">
            <bdi dir="ltr">{state.workspacePath}</bdi>
          </span>
        </span>
      </button>
    </aside>
  );
}

function ListSwitch(props: { testid: string; current: boolean; onClick: () => void; icon: ReactNode; text: string }) {
  return (
    <button
      type="button"
      role="tab"
      data-testid={props.testid}
      aria-selected={props.current}
      className={
        'inline-flex h-7 min-w-0 flex-auto items-center justify-center gap-1.5 rounded px-2 text-xs transition-colors duration-150 ' +
        (props.current ? 'bg-indigo-950 font-medium text-indigo-300' : 'text-slate-400 hover:text-slate-200')
      }
      onClick={props.onClick}
    >
      <span className="shrink-0">{props.icon}</span>
      <span className="truncate">{props.text}</span>
    </button>
  );
}

// ---------------------------------------------------------------------------
// What the listing of the workspace folder could not read

function WorkspaceNoticeView({ t, notice, onReload }: { t: Dictionary; notice: WorkspaceNotice; onReload: () => void }) {
  if (notice === null) return null;
  const error = notice.kind === 'error';
  const tone = error
    ? 'border-rose-500/40 bg-rose-950 text-rose-300'
    : 'border-amber-500/40 bg-amber-950 text-amber-300';
  return (
    <div
      role={error ? 'alert' : 'note'}
      data-testid={error ? 'workspace-error' : 'workspace-skipped'}
      className={`mx-2 mt-2 flex max-h-48 shrink-0 flex-col gap-1.5 rounded-md border px-2.5 py-2 text-[11px] leading-4 ${tone}`}
    >
      <div className="flex items-start gap-1.5">
        <AlertTriangle size={13} className="mt-0.5 shrink-0" />
        <span className="min-w-0 flex-1 font-medium">{error ? t.workspaceReadFailed : t.workspaceSkippedFiles}</span>
        <button
          type="button"
          data-testid="workspace-reload"
          className="-my-0.5 shrink-0 rounded p-0.5 transition-colors duration-150 hover:bg-slate-500/15"
          title={t.workspaceReload}
          aria-label={t.workspaceReload}
          onClick={onReload}
        >
          <RefreshCw size={13} />
        </button>
      </div>
      <div className="min-h-0 overflow-y-auto">
        {error ? (
          <>
            <p data-testid="workspace-error-message" className="font-mono [overflow-wrap:anywhere]">
              {notice.message}
            </p>
            <p className="mt-1 opacity-80">{t.workspaceReadFailedHint}</p>
          </>
        ) : (
          <ul className="flex flex-col gap-1">
            {notice.files.map((f, i) => (
              <li key={`${i}:${f.fileName}`} data-testid="workspace-skipped-file" data-file-name={f.fileName}>
                <span className="font-mono font-medium [overflow-wrap:anywhere]">{f.fileName}</span>
                <span className="block opacity-80 [overflow-wrap:anywhere]">{f.reason}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------
// Collections

interface CollectionsListProps {
  t: Dictionary;
  collections: CollectionFile[];
  draftId: string;
  collapsed: Collapsed;
  onToggle: (collectionId: string) => void;
  onSelect: (collection: CollectionFile, request: CollectionFile['requests'][number]) => void;
  onNewRequest: (collection: CollectionFile) => void;
  onExport: (collection: CollectionFile) => void;
  onTrash: (collection: CollectionFile) => void;
}

function CollectionsList(props: CollectionsListProps) {
  const { collections, draftId, collapsed } = props;
  const rows = useMemo(() => collectionRows(collections, collapsed, draftId), [collections, collapsed, draftId]);
  // The card under the pointer shows its actions (by place in the list:
  // ids can repeat after an import).
  const [hovered, setHovered] = useState<number | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const getItemKey = useCallback((i: number) => rows[i]?.key ?? i, [rows]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => rowHeight(rows[i], i),
    getItemKey,
    overscan: 12,
  });
  useEffect(() => virtualizer.measure(), [rows, virtualizer]);

  return (
    <div
      ref={scrollRef}
      data-testid="collections-list"
      className="min-h-0 flex-1 overflow-y-auto px-2 py-2"
      onMouseLeave={() => setHovered(null)}
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <div
              key={item.key}
              className="absolute left-0 top-0 w-full"
              style={{ height: item.size, transform: `translateY(${item.start}px)` }}
              onMouseEnter={() => setHovered(row.index)}
            >
              <CollectionRowView
                {...props}
                row={row}
                gapAbove={row.kind === 'head' && item.index > 0}
                hovered={hovered === row.index}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}

function CollectionRowView(
  props: CollectionsListProps & { row: CollectionRow; gapAbove: boolean; hovered: boolean },
) {
  const { t, row, gapAbove, hovered } = props;
  const card = 'border-x border-slate-800 bg-slate-950/40';
  const end = row.last ? 'rounded-b-lg border-b pb-1' : '';
  if (row.kind === 'head') {
    const c = row.collection;
    return (
      <div className={`h-full ${gapAbove ? 'pt-2' : ''}`}>
        <div
          data-testid="collection-head"
          data-collection-id={c.id}
          data-file-name={c.fileName}
          data-expanded={row.expanded}
          className={`flex h-9 items-center gap-1 rounded-t-lg border-t pr-1 ${card} ${row.last ? 'rounded-b-lg border-b' : ''}`}
        >
          <button
            type="button"
            data-testid="collection-toggle"
            className="flex h-full min-w-0 flex-1 items-center gap-1.5 pl-2 text-left text-xs font-medium text-slate-200"
            aria-expanded={row.expanded}
            title={c.name}
            onClick={() => props.onToggle(c.id)}
          >
            {row.expanded ? (
              <ChevronDown size={14} className="shrink-0 text-slate-500" />
            ) : (
              <ChevronRight size={14} className="shrink-0 text-slate-500" />
            )}
            <span className="truncate">{c.name}</span>
          </button>
          <div
            className={`flex shrink-0 items-center transition-opacity duration-150 focus-within:opacity-100 ${
              hovered ? 'opacity-100' : 'opacity-0'
            }`}
          >
            <CardAction testid="collection-new-request" title={t.newRequest} onClick={() => props.onNewRequest(c)}>
              <FilePlus size={14} />
            </CardAction>
            <CardAction testid="collection-export" title={t.exportCollection} onClick={() => props.onExport(c)}>
              <Download size={14} />
            </CardAction>
            <CardAction testid="collection-trash" title={t.trashCollection} danger onClick={() => props.onTrash(c)}>
              <Trash2 size={14} />
            </CardAction>
          </div>
        </div>
      </div>
    );
  }
  const r = row.request;
  return (
    <div className={`h-full px-1 ${card} ${end}`}>
      <button
        type="button"
        data-testid="request-row"
        data-request-id={r.id}
        data-collection-id={row.collection.id}
        data-selected={row.selected}
        aria-current={row.selected ? 'true' : undefined}
        title={r.name}
        className={
          'flex h-[30px] w-full items-center gap-2 rounded-md px-1.5 text-left text-xs transition-colors duration-150 ' +
          (row.selected
            ? 'bg-indigo-950 text-indigo-200 ring-1 ring-inset ring-indigo-500/40'
            : 'text-slate-300 hover:bg-slate-800 hover:text-slate-100')
        }
        onClick={() => props.onSelect(row.collection, r)}
      >
        <span className={`${toneChipClass(methodTone(r.method))} w-14 shrink-0 justify-center font-mono`}>
          {r.method}
        </span>
        <span className="truncate">{r.name}</span>
      </button>
    </div>
  );
}

function CardAction(props: { testid: string; title: string; danger?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      data-testid={props.testid}
      className={`${btnGhost} w-7 px-0 ${props.danger ? 'hover:text-rose-400' : ''}`}
      title={props.title}
      aria-label={props.title}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

// ---------------------------------------------------------------------------
// History

interface HistoryListProps {
  t: Dictionary;
  history: HistoryEntry[];
  onSelect: (entry: HistoryEntry) => void;
  onClear: () => void;
}

function HistoryList({ t, history, onSelect, onClear }: HistoryListProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const getItemKey = useCallback((i: number) => history[i]?.id ?? i, [history]);
  const virtualizer = useVirtualizer({
    count: history.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => HISTORY_ROW_HEIGHT,
    getItemKey,
    overscan: 10,
  });

  if (history.length === 0) {
    return (
      <div data-testid="history-list" className="min-h-0 flex-1 overflow-y-auto px-2 py-2">
        <p data-testid="no-history" className="px-2 py-6 text-center text-xs text-slate-500">
          {t.noHistory}
        </p>
      </div>
    );
  }
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="shrink-0 px-2 pt-2">
        <button type="button" data-testid="clear-history" className={`${btn} w-full`} onClick={onClear}>
          <Trash2 size={14} />
          {t.clearHistory}
        </button>
      </div>
      <div ref={scrollRef} data-testid="history-list" className="min-h-0 flex-1 overflow-y-auto px-2 py-2">
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const entry = history[item.index];
            return (
              <div
                key={item.key}
                className="absolute left-0 top-0 w-full pb-1.5"
                style={{ height: item.size, transform: `translateY(${item.start}px)` }}
              >
                <button
                  type="button"
                  data-testid="history-row"
                  data-history-id={entry.id}
                  title={entry.url}
                  className="flex h-full w-full flex-col justify-center gap-1 rounded-lg border border-slate-800 bg-slate-950/40 px-2 text-left transition-colors duration-150 hover:border-slate-700 hover:bg-slate-800"
                  onClick={() => onSelect(entry)}
                >
                  <span className="flex min-w-0 items-center gap-1.5">
                    <span className={`${toneChipClass(methodTone(entry.method))} font-mono`}>{entry.method}</span>
                    <span data-testid="history-status" className={`${toneChipClass(statusTone(entry.status))} font-mono`}>
                      {historyStatusText(entry)}
                    </span>
                  </span>
                  {/* The final URL as the core recorded it: shown as it is, never resolved again. */}
                  <span data-testid="history-url" className="w-full truncate font-mono text-[11px] text-slate-400">
                    {entry.url}
                  </span>
                </button>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
