import { memo, useMemo } from 'react';
import { TriangleAlert } from 'lucide-react';
import type { Dictionary } from '../../i18n';
import { guardBannerText, guardedView, textChunks } from './textView';

const ROW_PX = 20;

export interface GuardedTextViewProps {
  t: Dictionary;
  text: string;
  truncated: boolean;
  showFull: boolean;
  onShowFull: () => void;
}

/**
 * A body text drawn in one <pre>: at most the guard's head until the user
 * asks for all, under the truncation and guard banners.
 */
export const GuardedTextView = memo(function GuardedTextView({
  t,
  text,
  truncated,
  showFull,
  onShowFull,
}: GuardedTextViewProps) {
  const guard = useMemo(() => guardedView(text, truncated, showFull), [text, truncated, showFull]);
  const chunks = useMemo(() => textChunks(guard.shown), [guard.shown]);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      {guard.truncated && (
        <div
          data-testid="truncated-banner"
          className="flex items-center gap-2 rounded-md border border-rose-500/40 bg-rose-950 px-3 py-1.5 text-[11px] text-rose-300"
        >
          <TriangleAlert size={14} className="shrink-0" />
          <span>{t.bodyStreamTruncated}</span>
        </div>
      )}
      {guard.guarded && (
        <div
          data-testid="guard-banner"
          className="flex items-center gap-2 rounded-md border border-amber-500/40 bg-amber-950 px-3 py-1.5 text-[11px] text-amber-300"
        >
          <TriangleAlert size={14} className="shrink-0" />
          <span className="min-w-0 flex-1">{guardBannerText(t, guard.fullLength)}</span>
          <button
            type="button"
            data-testid="show-full"
            onClick={onShowFull}
            className="shrink-0 rounded border border-amber-500/50 px-2 py-0.5 font-medium text-amber-300 transition-colors hover:bg-amber-500/10"
          >
            {t.showFullBody}
          </button>
        </div>
      )}
      <pre
        data-testid="resp-body"
        className="min-h-0 flex-1 overflow-auto rounded-md border border-slate-800 bg-slate-950 p-3 font-mono text-xs leading-5 whitespace-pre-wrap text-slate-200 [overflow-wrap:anywhere]"
      >
        {guard.empty ? (
          <span className="text-slate-500">(empty)</span>
        ) : (
          // Blocks of lines that the engine lays out only near the viewport:
          // a long text costs little to show, and stays whole for selection.
          chunks.map((c, i) => (
            <span
              key={i}
              className="block [content-visibility:auto]"
              style={{ containIntrinsicSize: `auto ${c.rows * ROW_PX}px` }}
            >
              {c.text}
            </span>
          ))
        )}
      </pre>
    </div>
  );
});
