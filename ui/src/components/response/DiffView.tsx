import { memo, useMemo, useRef } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Pin, TriangleAlert, X } from 'lucide-react';
import type { Dictionary } from '../../i18n';
import type { CompactLineDiff } from '../../model/diff';
import { statusTone, toneChipClass } from '../../model/format';
import type { PinnedBaseline } from '../../state/workbench';
import { btn, btnGhost } from '../common/styles';
import { BodyPending } from './PrettyView';
import type { DiffEntry } from './diffJob';
import { DIFF_SIGN, diffCountChips, diffGuardText, diffLineText, diffRows } from './diffRows';
import { useLineDiff } from './useLineDiff';

/** The last diff computed, kept by the pane so that coming back to the view is free. */
export type DiffCache = DiffEntry;

export interface DiffViewProps {
  t: Dictionary;
  baseline: PinnedBaseline | null;
  /** The current response's pretty form (never the filtered text). */
  current: string;
  currentStatus: number;
  activeEnvName: string;
  pending: boolean;
  showFull: boolean;
  onShowFull: () => void;
  onPin: () => void;
  onClear: () => void;
  cache: { current: DiffCache | null };
}

const ROW_HEIGHT = 20;

export const DiffView = memo(function DiffView(p: DiffViewProps) {
  const { t, baseline } = p;
  if (!baseline) {
    return (
      <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-3 px-6 text-center">
        <p className="max-w-md text-xs leading-5 text-slate-400">{t.diffNoBaseline}</p>
        <button type="button" data-testid="diff-pin-baseline" className={btn} onClick={p.onPin}>
          <Pin size={13} />
          {t.pinBaseline}
        </button>
      </div>
    );
  }
  if (p.pending) return <BodyPending />;
  return <DiffBody {...p} baseline={baseline} />;
});

function DiffBody(p: DiffViewProps & { baseline: PinnedBaseline }) {
  const { t, baseline } = p;
  // A large diff is worked out in slices; until it is there, a spinner.
  const result = useLineDiff(baseline.bodyFormatted, p.current, p.cache);
  if (result === null) return <BodyPending />;
  const chips = diffCountChips(t, result);

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1.5 rounded-md border border-slate-800 bg-slate-950 px-3 py-2 text-xs text-slate-400">
        <span>{t.diffBaselineLabel}:</span>
        <span data-testid="diff-baseline-status" className={toneChipClass(statusTone(baseline.status))}>
          {baseline.status}
        </span>
        <span className="font-medium text-slate-200">{baseline.envName}</span>
        <span className="text-slate-500">vs</span>
        <span>{t.diffCurrentLabel}:</span>
        <span data-testid="diff-current-status" className={toneChipClass(statusTone(p.currentStatus))}>
          {p.currentStatus}
        </span>
        <span className="font-medium text-slate-200">{p.activeEnvName}</span>
        <span className="ml-auto flex items-center gap-2">
          <span data-testid="diff-added" className={toneChipClass('green')}>
            {chips.added}
          </span>
          <span data-testid="diff-removed" className={toneChipClass('red')}>
            {chips.removed}
          </span>
          <button
            type="button"
            data-testid="clear-baseline"
            className={btnGhost}
            title={t.clearBaseline}
            aria-label={t.clearBaseline}
            onClick={p.onClear}
          >
            <X size={14} />
          </button>
        </span>
      </div>
      {result.identical ? (
        <div className="flex min-h-0 flex-1 items-center justify-center rounded-md border border-slate-800 bg-slate-950">
          <p data-testid="diff-identical" className="px-6 text-center text-xs text-emerald-300">
            {t.diffIdentical}
          </p>
        </div>
      ) : (
        <DiffLines t={t} result={result} showFull={p.showFull} onShowFull={p.onShowFull} />
      )}
    </div>
  );
}

const ROW_TINT = {
  same: 'text-slate-300',
  added: 'bg-emerald-500/10 text-emerald-300',
  removed: 'bg-rose-500/10 text-rose-300',
} as const;

function DiffLines(p: { t: Dictionary; result: CompactLineDiff; showFull: boolean; onShowFull: () => void }) {
  const { t } = p;
  const view = useMemo(() => diffRows(p.result, p.showFull), [p.result, p.showFull]);
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count: view.count,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 30,
  });
  // Line numbers take the width of the largest one.
  const digits = String(view.total).length;
  const numWidth = `${Math.max(3, digits) + 1}ch`;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      {view.guarded && (
        <div
          data-testid="guard-banner"
          className="flex items-center gap-2 rounded-md border border-amber-500/40 bg-amber-950 px-3 py-1.5 text-[11px] text-amber-300"
        >
          <TriangleAlert size={14} className="shrink-0" />
          <span className="min-w-0 flex-1">{diffGuardText(view.total)}</span>
          <button
            type="button"
            data-testid="show-full"
            onClick={p.onShowFull}
            className="shrink-0 rounded border border-amber-500/50 px-2 py-0.5 font-medium text-amber-300 transition-colors hover:bg-amber-500/10"
          >
            {t.showFullBody}
          </button>
        </div>
      )}
      <div
        ref={scroller}
        data-testid="diff-lines"
        className="min-h-0 flex-1 overflow-auto rounded-md border border-slate-800 bg-slate-950 font-mono text-xs"
      >
        <div className="relative min-w-full" style={{ height: virtual.getTotalSize() }}>
          {virtual.getVirtualItems().map((item) => {
            const line = view.row(item.index);
            return (
              <div
                key={item.key}
                data-kind={line.kind}
                className={`absolute top-0 left-0 flex min-w-full whitespace-pre ${ROW_TINT[line.kind]}`}
                style={{ height: ROW_HEIGHT, lineHeight: `${ROW_HEIGHT}px`, transform: `translateY(${item.start}px)` }}
              >
                <span className="shrink-0 pr-2 text-right text-slate-500 select-none" style={{ width: numWidth }}>
                  {line.oldNo ?? ''}
                </span>
                <span className="shrink-0 pr-2 text-right text-slate-500 select-none" style={{ width: numWidth }}>
                  {line.newNo ?? ''}
                </span>
                <span className="w-4 shrink-0 text-center select-none">{DIFF_SIGN[line.kind]}</span>
                <span className="pr-3">{diffLineText(line.text, p.showFull)}</span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
