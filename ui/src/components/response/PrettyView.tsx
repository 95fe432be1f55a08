import { memo, useDeferredValue, useMemo } from 'react';
import { Filter, LoaderCircle, Search } from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { FormattedBody } from '../../model/body';
import { toneChipClass } from '../../model/format';
import { input } from '../common/styles';
import { GuardedTextView } from './GuardedTextView';
import { applyFilter, filterBadge, searchLines } from './textView';

export interface PrettyViewProps {
  t: Dictionary;
  locale: Locale;
  body: FormattedBody;
  /** The body is still being formatted (a large one is, in steps). */
  pending: boolean;
  truncated: boolean;
  filter: string;
  search: string;
  onFilter: (text: string) => void;
  onSearch: (text: string) => void;
  showFull: boolean;
  onShowFull: () => void;
  onAddExtractor: (expression: string) => void;
}

/**
 * The pretty body with the JSONPath filter (JSON bodies only) and the line
 * search. Both run on deferred copies of their texts, so a keystroke paints
 * the input at once and the costly work follows.
 */
export const PrettyView = memo(function PrettyView(p: PrettyViewProps) {
  const { t, body } = p;
  const filter = useDeferredValue(p.filter);
  const search = useDeferredValue(p.search);
  const outcome = useMemo(() => applyFilter(body, filter), [body, filter]);
  const text = useMemo(() => searchLines(outcome.text, search), [outcome.text, search]);
  const badge = filterBadge(outcome, t, p.locale);
  const pending = filter !== p.filter || search !== p.search;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      {body.isJson && (
        <div className="flex items-center gap-2">
          <div className="relative min-w-0 flex-1">
            <Filter size={13} className="pointer-events-none absolute top-1/2 left-2 -translate-y-1/2 text-slate-500" />
            <input
              data-testid="jsonpath-input"
              className={`${input} w-full pl-7 font-mono`}
              placeholder={t.jsonPathPlaceholder}
              aria-label={t.jsonPathPlaceholder}
              spellCheck={false}
              autoComplete="off"
              value={p.filter}
              onChange={(e) => p.onFilter(e.target.value)}
            />
          </div>
          {badge && (
            <span data-testid="jsonpath-badge" className={toneChipClass(badge.tone)}>
              {badge.text}
            </span>
          )}
          {outcome.extractable !== null && (
            <button
              type="button"
              data-testid="add-as-extractor"
              onClick={() => p.onAddExtractor(outcome.extractable as string)}
              className="inline-flex h-8 shrink-0 items-center rounded-md border border-indigo-500/40 bg-indigo-950 px-2.5 text-xs font-medium text-indigo-300 transition-colors hover:border-indigo-500"
            >
              {t.addAsExtractor}
            </button>
          )}
        </div>
      )}
      <div className="flex items-center gap-2">
        <div className="relative min-w-0 flex-1">
          <Search size={13} className="pointer-events-none absolute top-1/2 left-2 -translate-y-1/2 text-slate-500" />
          <input
            data-testid="search-input"
            className={`${input} w-full pl-7`}
            placeholder={t.searchBody}
            aria-label={t.searchBody}
            spellCheck={false}
            autoComplete="off"
            value={p.search}
            onChange={(e) => p.onSearch(e.target.value)}
          />
        </div>
        {pending && <LoaderCircle size={14} className="shrink-0 animate-spin text-slate-500" />}
        {body.isJson && <span className={toneChipClass('indigo')}>JSON</span>}
      </div>
      {p.pending ? (
        <BodyPending />
      ) : (
        <GuardedTextView t={t} text={text} truncated={p.truncated} showFull={p.showFull} onShowFull={p.onShowFull} />
      )}
    </div>
  );
});

/** Stands in for a body that is still being formatted. */
export function BodyPending() {
  return (
    <div className="flex min-h-0 flex-1 items-center justify-center rounded-md border border-slate-800 bg-slate-950">
      <LoaderCircle size={18} className="animate-spin text-slate-500" />
    </div>
  );
}
