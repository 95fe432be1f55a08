import { memo, useCallback, useMemo, useRef, useState } from 'react';
import {
  Braces,
  CircleCheck,
  CircleX,
  FileText,
  GitCompareArrows,
  List,
  ListChecks,
  LoaderCircle,
  Pin,
  Server,
  ShieldCheck,
  Variable,
} from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { WorkbenchView } from '../../state/useWorkbench';
import type { AssertionResult, ExtractionResult, HttpResponseData, KeyValueItem } from '../../model/types';
import { formatBody } from '../../model/body';
import { toneChipClass } from '../../model/format';
import { errorText } from '../../bridge/errors';
import { btn, tabButton } from '../common/styles';
import { GuardedTextView } from './GuardedTextView';
import { useFormattedBody } from './useFormattedBody';
import { BodyPending, PrettyView } from './PrettyView';
import { DiffView, type DiffCache } from './DiffView';
import {
  applicableExtractions,
  assertionRows,
  extractedChips,
  metricChips,
  mockServerStopped,
  paneContent,
  RESPONSE_VIEWS,
  statusChip,
  viewButtonLabel,
  type ResponseView,
} from './responseModel';

export interface ResponseViewerProps {
  t: Dictionary;
  locale: Locale;
  view: WorkbenchView;
  /** Adds a json_path extractor with this (trimmed) expression to the draft. */
  onAddExtractor: (expression: string) => void;
}

const VIEW_ICONS = {
  pretty: Braces,
  headers: List,
  assertions: ListChecks,
  diff: GitCompareArrows,
  raw: FileText,
} as const;

/**
 * The right-hand pane of the HTTP mode: the last response with its status,
 * time and size, the extracted variables, and five views of it. Its own state
 * (current view, filter, search) lasts as long as the HTTP view.
 */
export function ResponseViewer({ t, locale, view, onAddExtractor }: ResponseViewerProps) {
  const { state, wb, activeEnvName } = view;
  const [current, setCurrent] = useState<ResponseView>('pretty');
  const [filter, setFilter] = useState('');
  const [search, setSearch] = useState('');
  // The show-full flags belong to what they were set for: a new response
  // (or, for the diff, a new baseline or body) clears them.
  const [showFullFor, setShowFullFor] = useState<HttpResponseData | null>(null);
  const [diffFullFor, setDiffFullFor] = useState<{ baseline: object; body: object } | null>(null);
  const diffCache = useRef<DiffCache | null>(null);

  const response = state.response;
  const body = response?.body ?? '';
  // A large body is formatted in steps after the status row of its response
  // has been painted; until then the views that need it show a spinner.
  const formatting = useFormattedBody(body);
  const { formatted } = formatting;
  // The head of a long response has no body yet: it shows as pending too.
  const pending = formatting.pending || state.bodyLoading;

  const pretty = useCallback(() => (pending ? formatBody(body).text : formatted.text), [pending, body, formatted]);
  const pin = useCallback(() => wb.pinBaseline(pretty()), [wb, pretty]);
  const clear = useCallback(() => wb.clearBaseline(), [wb]);
  const applyVars = useCallback(
    (results: ExtractionResult[]) => {
      wb.applyExtractedVars(results).catch((e: unknown) => wb.notify(errorText(e)));
    },
    [wb],
  );
  const showFull = response !== null && showFullFor === response;
  const onShowFull = useCallback(() => setShowFullFor(response), [response]);
  const baseline = state.baseline;
  const diffShowFull = diffFullFor !== null && diffFullFor.baseline === baseline && diffFullFor.body === formatted;
  const onDiffShowFull = useCallback(
    () => baseline && setDiffFullFor({ baseline, body: formatted }),
    [baseline, formatted],
  );

  const content = paneContent(state);
  if (content.kind === 'sending') {
    return (
      <Centered>
        <LoaderCircle size={16} className="animate-spin text-indigo-400" />
        <span data-testid="resp-sending">{t.sending}</span>
      </Centered>
    );
  }
  if (content.kind === 'error') {
    return (
      <section className="flex h-full min-h-0 flex-col p-3">
        <pre
          data-testid="http-error"
          className="max-h-full min-h-0 overflow-auto rounded-md border border-rose-500/40 bg-rose-950 p-3 font-mono text-xs leading-5 whitespace-pre-wrap text-rose-300 [overflow-wrap:anywhere]"
        >
          {content.text}
        </pre>
        {mockServerStopped(content.text, state.mockStat, state.settings.mockPort) && (
          <div
            data-testid="http-error-mock-hint"
            className="mt-2 flex shrink-0 flex-wrap items-center gap-x-3 gap-y-2 rounded-md border border-amber-500/40 bg-amber-950 px-3 py-2 text-xs leading-5 text-amber-300"
          >
            <Server size={14} className="shrink-0" aria-hidden />
            <span className="min-w-0 flex-1">{t.mockNotRunningHint}</span>
            <button
              type="button"
              data-testid="http-error-open-mock"
              onClick={() => wb.setMode('mock')}
              className={btn + ' shrink-0'}
            >
              {t.modeMock}
            </button>
          </div>
        )}
      </section>
    );
  }
  if (content.kind === 'empty') {
    return (
      <Centered>
        <span data-testid="resp-empty" className="max-w-sm text-center leading-5">
          {t.noResponseYet}
        </span>
      </Centered>
    );
  }

  const res = content.response;
  const status = statusChip(res.status, res.statusText);
  const metrics = metricChips(res);

  return (
    <section data-testid="response-viewer" className="flex h-full min-h-0 flex-col gap-2 p-3">
      {/* Wrapping in reverse keeps the view buttons on the rule below them
          when the chips no longer fit beside them. */}
      <div className="flex flex-wrap-reverse items-end gap-x-2 gap-y-1 border-b border-slate-800">
        <div className="flex min-w-0 flex-wrap items-center">
          {RESPONSE_VIEWS.map((v) => {
            const Icon = VIEW_ICONS[v];
            return (
              <button
                key={v}
                type="button"
                data-testid={`resp-view-${v}`}
                aria-pressed={current === v}
                className={tabButton(current === v)}
                onClick={() => setCurrent(v)}
              >
                <Icon size={13} />
                {viewButtonLabel(t, v, res)}
              </button>
            );
          })}
        </div>
        <div className="ml-auto flex flex-wrap items-center justify-end gap-1.5 pb-1">
          <button
            type="button"
            data-testid="pin-baseline"
            aria-pressed={baseline !== null}
            onClick={pin}
            className={
              baseline
                ? 'inline-flex h-7 items-center gap-1.5 rounded-md border border-emerald-500/40 bg-emerald-950 px-2 text-xs text-emerald-300 transition-colors hover:border-emerald-500'
                : 'inline-flex h-7 items-center gap-1.5 rounded-md border border-slate-800 bg-slate-900 px-2 text-xs text-slate-300 transition-colors hover:border-slate-700 hover:text-slate-100'
            }
          >
            <Pin size={12} />
            {baseline ? t.baselinePinned : t.pinBaseline}
          </button>
          <span data-testid="resp-status" className={toneChipClass(status.tone)}>
            {status.text}
          </span>
          <span data-testid="resp-duration" className={toneChipClass('indigo')}>
            {metrics.duration}
          </span>
          <span data-testid="resp-size" className={toneChipClass('indigo')}>
            {metrics.size}
          </span>
        </div>
      </div>

      {res.extractedVars.length > 0 && (
        <ExtractedStrip
          t={t}
          results={res.extractedVars}
          autoApply={state.autoApplyExtractors}
          onAutoApply={wb.setAutoApplyExtractors}
          onApply={applyVars}
        />
      )}

      {current === 'pretty' && (
        <PrettyView
          t={t}
          locale={locale}
          body={formatted}
          pending={pending}
          truncated={res.truncated}
          filter={filter}
          search={search}
          onFilter={setFilter}
          onSearch={setSearch}
          showFull={showFull}
          onShowFull={onShowFull}
          onAddExtractor={onAddExtractor}
        />
      )}
      {current === 'headers' && <HeadersView t={t} headers={res.headers} />}
      {current === 'assertions' && <AssertionsView t={t} results={res.assertions} />}
      {current === 'diff' && (
        <DiffView
          t={t}
          baseline={baseline}
          current={formatted.text}
          currentStatus={res.status}
          activeEnvName={activeEnvName}
          pending={pending}
          showFull={diffShowFull}
          onShowFull={onDiffShowFull}
          onPin={pin}
          onClear={clear}
          cache={diffCache}
        />
      )}
      {current === 'raw' &&
        (state.bodyLoading ? (
          <BodyPending />
        ) : (
          <GuardedTextView t={t} text={res.body} truncated={res.truncated} showFull={showFull} onShowFull={onShowFull} />
        ))}
    </section>
  );
}

function Centered({ children }: { children: React.ReactNode }) {
  return (
    <section className="flex h-full min-h-0 items-center justify-center gap-2 p-6 text-xs text-slate-400">
      {children}
    </section>
  );
}

const ExtractedStrip = memo(function ExtractedStrip(p: {
  t: Dictionary;
  results: ExtractionResult[];
  autoApply: boolean;
  onAutoApply: (on: boolean) => void;
  onApply: (results: ExtractionResult[]) => void;
}) {
  const { t } = p;
  const chips = useMemo(() => extractedChips(p.results), [p.results]);
  const applicable = useMemo(() => applicableExtractions(p.results), [p.results]);
  return (
    <div
      data-testid="extracted-strip"
      className="flex flex-wrap items-center gap-1.5 rounded-md border border-slate-800 bg-slate-950 px-2.5 py-1.5 text-xs"
    >
      <Variable size={13} className="text-indigo-400" />
      <span className="font-medium text-slate-300">{t.extractedVarsTitle}:</span>
      {chips.map((c) => (
        <span
          key={c.key}
          data-testid="extracted-chip"
          className={`${toneChipClass(c.matched ? 'green' : 'red')} max-w-80 truncate font-mono`}
          title={c.text}
        >
          {c.text}
        </span>
      ))}
      <span className="ml-auto flex items-center gap-2">
        <label className="inline-flex cursor-pointer items-center gap-1.5 text-slate-400 select-none">
          <input
            type="checkbox"
            data-testid="auto-apply"
            className="accent-indigo-500"
            checked={p.autoApply}
            onChange={(e) => p.onAutoApply(e.target.checked)}
          />
          {t.autoApplyExtractors}
        </label>
        {applicable.length > 0 && (
          <button type="button" data-testid="apply-to-env" className={`${btn} h-7`} onClick={() => p.onApply(applicable)}>
            {t.applyToEnv}
          </button>
        )}
      </span>
    </div>
  );
});

const HeadersView = memo(function HeadersView({ t, headers }: { t: Dictionary; headers: KeyValueItem[] }) {
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="flex items-center gap-2 rounded-md border border-sky-500/30 bg-sky-500/10 px-3 py-1.5 text-[11px] text-sky-400">
        <ShieldCheck size={14} className="shrink-0" />
        <span>{t.redactedHint}</span>
      </div>
      <div className="min-h-0 flex-1 overflow-auto rounded-md border border-slate-800">
        {/* Names keep to one line and the value column takes the rest (values wrap anywhere). */}
        <table data-testid="resp-headers" className="w-full border-collapse text-xs">
          <tbody>
            {headers.map((h, i) => (
              <tr key={i} className="border-b border-slate-800 last:border-b-0 odd:bg-slate-950">
                <td className="w-px px-3 py-1.5 align-top font-mono font-medium whitespace-nowrap text-slate-300">{h.key}</td>
                <td className="px-3 py-1.5 align-top font-mono whitespace-pre-wrap text-slate-200 [overflow-wrap:anywhere]">
                  {h.value}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
});

const AssertionsView = memo(function AssertionsView({ t, results }: { t: Dictionary; results: AssertionResult[] }) {
  const rows = useMemo(() => assertionRows(results), [results]);
  if (rows.length === 0) {
    return (
      <div className="flex min-h-0 flex-1 items-center justify-center text-xs text-slate-500">
        No assertions configured
      </div>
    );
  }
  return (
    <div data-testid="resp-assertions" className="flex min-h-0 flex-1 flex-col gap-1.5 overflow-auto">
      {rows.map((r) => (
        <div
          key={r.key}
          data-passed={r.passed}
          className={`flex items-start gap-2 rounded-md border px-3 py-2 text-xs ${
            r.passed ? 'border-emerald-500/30 bg-emerald-950 text-emerald-300' : 'border-rose-500/30 bg-rose-950 text-rose-300'
          }`}
        >
          {r.passed ? <CircleCheck size={14} className="mt-0.5 shrink-0" /> : <CircleX size={14} className="mt-0.5 shrink-0" />}
          <div className="min-w-0 flex-1">
            <div className="flex flex-wrap items-baseline gap-1.5">
              <span className="font-mono font-medium">{r.kind}</span>
              {r.target && <span className="font-mono text-slate-300 [overflow-wrap:anywhere]">{r.target}</span>}
            </div>
            <div className="mt-0.5 font-mono text-slate-400 [overflow-wrap:anywhere]">{r.detail}</div>
          </div>
          <span className="shrink-0 font-semibold">{r.passed ? t.passed : t.failed}</span>
        </div>
      ))}
    </div>
  );
}
);
