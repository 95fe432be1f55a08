import { memo, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { Repeat, Search, Trash2 } from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { ProxyEntry, ProxyStatus } from '../../model/types';
import { commands } from '../../bridge/commands';
import { formatDuration, formatSize, methodTone, statusTone, toneChipClass } from '../../model/format';
import { LiveLogList } from '../common/LiveLogList';
import { ServerControls } from '../common/ServerControls';
import { btn, btnPrimary, card, input, label } from '../common/styles';
import {
  clearProxy,
  dedupeById,
  DEFAULT_PROXY_PORT,
  detailEntry,
  filterEntries,
  hintPort,
  initialProxyPort,
  toggleProxy,
  type ProxyActionDeps,
} from './proxyModel';

export interface ProxyModeProps {
  t: Dictionary;
  locale: Locale;
  proxyStat: ProxyStatus;
  proxyEntries: ProxyEntry[];
  setProxyStat: (stat: ProxyStatus) => void;
  setProxyEntries: (entries: ProxyEntry[]) => void;
  replayProxyEntry: (entry: ProxyEntry) => void;
  notify: (text: string) => void;
}

const ROW_HEIGHT = 40;

/** The "proxy" mode: the capture proxy's controls, its live entry list and one entry's detail. */
export function ProxyMode(props: ProxyModeProps) {
  const { t, proxyStat, proxyEntries, setProxyEntries } = props;
  const [port, setPort] = useState(() => initialProxyPort(proxyStat));
  const [filter, setFilter] = useState('');
  const [selectedId, setSelectedId] = useState<string | null>(null);

  // The actions read the workbench's latest status and list, not the ones of
  // the render that started them.
  const latest = useRef(props);
  latest.current = props;
  const deps = useMemo<ProxyActionDeps>(
    () => ({
      api: commands,
      getStat: () => latest.current.proxyStat,
      getEntries: () => latest.current.proxyEntries,
      setStat: (s) => latest.current.setProxyStat(s),
      setEntries: (e) => latest.current.setProxyEntries(e),
      notify: (text) => latest.current.notify(text),
    }),
    [],
  );

  // A live event for an entry that the list answer after a start already
  // brought would show it twice: keep each entry once.
  const entries = useMemo(() => dedupeById(proxyEntries), [proxyEntries]);
  useEffect(() => {
    if (entries !== proxyEntries) setProxyEntries(entries);
  }, [entries, proxyEntries, setProxyEntries]);

  const deferredFilter = useDeferredValue(filter);
  const shown = useMemo(() => filterEntries(entries, deferredFilter), [entries, deferredFilter]);
  const detail = detailEntry(entries, shown, selectedId);

  const running = proxyStat.running;
  const listeningPort = proxyStat.port;
  const hint = hintPort(proxyStat, port);
  // The controls and the hint change with what the user does and with the
  // proxy's state, not with every batch of captured requests.
  const controls = useMemo(() => {
    const onToggle = () => toggleProxy(deps, port);
    const onClear = async () => {
      setSelectedId(null);
      await clearProxy(deps);
    };
    return (
      <>
        <div className={card + ' flex shrink-0 flex-wrap items-center justify-between gap-3 p-3'}>
          <ServerControls
            name="proxy"
            title={t.proxyTitle}
            portLabel={t.proxyPort}
            port={port}
            defaultPort={DEFAULT_PROXY_PORT}
            onPort={setPort}
            running={running}
            onToggle={onToggle}
            texts={t}
            onRefuse={props.notify}
            startLabel={t.startProxy}
            stopLabel={t.stopProxy}
            status={running ? `${t.proxyRunning} :${listeningPort}` : t.proxyStopped}
          />
          <div className="flex items-center gap-2">
            <div className="relative">
              <Search size={14} className="pointer-events-none absolute left-2 top-2 text-slate-500" aria-hidden />
              <input
                data-testid="proxy-filter"
                aria-label={t.proxyFilter}
                value={filter}
                spellCheck={false}
                placeholder={t.proxyFilter}
                onChange={(e) => setFilter(e.target.value)}
                className={input + ' w-72 pl-7'}
              />
            </div>
            <button type="button" data-testid="proxy-clear" onClick={() => void onClear()} className={btn}>
              <Trash2 size={14} aria-hidden />
              {t.proxyClear}
            </button>
          </div>
        </div>

        <p className="shrink-0 px-1 font-mono text-[11px] text-slate-500" data-testid="proxy-hint">
          {t.proxyUsageHint}
          {hint}
        </p>
      </>
    );
  }, [t, running, listeningPort, hint, port, filter, deps, props.notify]);

  return (
    <section data-mode="proxy" className="flex h-full min-h-0 flex-col gap-3 overflow-hidden p-4">
      {controls}

      <div className="grid min-h-0 flex-1 grid-cols-1 grid-rows-2 gap-3 lg:grid-cols-[1.2fr_1fr] lg:grid-rows-1">
        <EntryList entries={shown} selectedId={detail?.id ?? null} onSelect={setSelectedId} />
        <EntryDetail t={t} entry={detail} onReplay={props.replayProxyEntry} />
      </div>
    </section>
  );
}

interface EntryListProps {
  entries: readonly ProxyEntry[];
  selectedId: string | null;
  onSelect: (id: string) => void;
}

function EntryList({ entries, selectedId, onSelect }: EntryListProps) {
  return (
    <div className={card + ' flex min-h-0 flex-col overflow-hidden'}>
      <LiveLogList
        items={entries}
        rowHeight={ROW_HEIGHT}
        overscan={12}
        testId="proxy-list"
        emptyTestId="proxy-empty"
        emptyText="0 captured requests"
        renderRow={(e, index, start) => (
          <EntryRow entry={e} index={index} start={start} selected={e.id === selectedId} onSelect={onSelect} />
        )}
      />
    </div>
  );
}

interface EntryRowProps {
  entry: ProxyEntry;
  index: number;
  start: number;
  selected: boolean;
  onSelect: (id: string) => void;
}

const EntryRow = memo(function EntryRow({ entry, index, start, selected, onSelect }: EntryRowProps) {
  return (
    <button
      type="button"
      data-testid="proxy-row"
      data-index={index}
      data-entry-id={entry.id}
      data-status={entry.status}
      aria-pressed={selected}
      onClick={() => onSelect(entry.id)}
      className={
        'absolute left-0 top-0 flex w-full items-center gap-2 border-b border-slate-800/70 px-3 text-left transition-colors duration-150 ' +
        (selected ? 'bg-indigo-950' : 'hover:bg-slate-800/60')
      }
      style={{ height: ROW_HEIGHT, transform: `translateY(${start}px)` }}
    >
      <span className={toneChipClass(methodTone(entry.method)) + ' w-[4.5rem] shrink-0 justify-center font-mono'}>
        {entry.method}
      </span>
      <span className={toneChipClass(statusTone(entry.status)) + ' w-12 shrink-0 justify-center font-mono'}>
        {entry.status}
      </span>
      <span className="min-w-0 flex-1 truncate font-mono text-xs text-slate-300">{entry.url}</span>
      <span className="shrink-0 font-mono text-[11px] text-slate-500">{formatDuration(entry.durationMs)}</span>
    </button>
  );
});

interface EntryDetailProps {
  t: Dictionary;
  entry: ProxyEntry | null;
  onReplay: (entry: ProxyEntry) => void;
}

const EntryDetail = memo(function EntryDetail({ t, entry, onReplay }: EntryDetailProps) {
  if (!entry) {
    return (
      <div className={card + ' flex min-h-0 items-center justify-center p-3 text-xs text-slate-500'} data-testid="proxy-detail-empty">
        Select a captured entry to inspect
      </div>
    );
  }
  return (
    <div className={card + ' flex min-h-0 flex-col gap-3 overflow-auto p-3'} data-testid="proxy-detail" data-entry-id={entry.id}>
      <div className="break-all font-mono text-sm text-slate-100" data-testid="proxy-detail-line">
        {`${entry.method} ${entry.url}`}
      </div>
      <div className="font-mono text-xs text-slate-400" data-testid="proxy-detail-meta">
        {`HTTP ${entry.status} · ${formatDuration(entry.durationMs)} · ${formatSize(entry.sizeBytes)}`}
      </div>
      <div>
        <button type="button" data-testid="proxy-replay" onClick={() => onReplay(entry)} className={btnPrimary}>
          <Repeat size={14} aria-hidden />
          {t.proxyReplay}
        </button>
      </div>
      <div className="flex flex-col gap-1.5">
        <h3 className={label}>Request Headers</h3>
        <div className="rounded-md border border-slate-800 bg-slate-950 p-2 font-mono text-xs" data-testid="proxy-detail-headers">
          {entry.requestHeaders.length === 0 && <span className="text-slate-500">(empty)</span>}
          {entry.requestHeaders.map((h, i) => (
            <div key={i} className="break-all">
              <span className="text-indigo-300">{h.key}:</span> <span className="text-slate-300">{h.value}</span>
            </div>
          ))}
        </div>
      </div>
      <div className="flex min-h-0 flex-col gap-1.5">
        <h3 className={label}>Response Body Preview</h3>
        <pre
          data-testid="proxy-detail-body"
          className="whitespace-pre-wrap break-all rounded-md border border-slate-800 bg-slate-950 p-2 font-mono text-xs text-slate-300"
        >
          {entry.responseBodyPreview !== '' ? entry.responseBodyPreview : '(empty)'}
        </pre>
      </div>
    </div>
  );
});
