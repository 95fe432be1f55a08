import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { CircleCheck, CircleX, Copy, Download, ListChecks, LoaderCircle, Play, Square } from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { CollectionFile, EnvVariable, HttpRequestSpec, RunStepResult } from '../../model/types';
import { formatDuration, methodTone, statusTone, toneChipClass } from '../../model/format';
import { commands } from '../../bridge/commands';
import { events } from '../../bridge/events';
import { saveTextFile } from '../../bridge/files';
import { RUNNER_DELAY_RULE, checkFields, checkNumber } from '../../model/numberField';
import { btn, btnDanger, btnPrimary, input, select } from '../common/styles';
import {
  REPORT_FORMATS,
  allRequestIds,
  assertionChip,
  buildRunRequest,
  collectionOptionLabel,
  extractionChip,
  initialCollectionId,
  parseDelay,
  progressLabel,
  requestBadges,
  selectionCount,
  shownCollection,
  summaryValues,
  toggleSelection,
  type ReportFormat,
} from './runnerModel';
import { createRunnerSession, type RunnerDeps, type RunnerSession } from './runnerSession';

export interface RunnerModeProps {
  t: Dictionary;
  locale: Locale;
  collections: CollectionFile[];
  activeCollectionId: string;
  activeEnvVars: EnvVariable[];
  refreshEnvironments: () => Promise<void>;
  notify: (text: string) => void;
}

const REQUEST_ROW_HEIGHT = 48;
// One width for every method, so names line up under each other.
const METHOD_BADGE = ' w-16 shrink-0 justify-center overflow-hidden font-mono';

/** The desktop calls of the runner: the bridge's commands, event and save dialog. */
function bridgeDeps(props: { current: RunnerModeProps }): RunnerDeps {
  return {
    runCollection: (request) => commands.runCollection(request),
    cancelCollectionRun: (runId) => commands.cancelCollectionRun(runId),
    onRunnerProgress: (handler) => events.onRunnerProgress(handler),
    refreshEnvironments: () => props.current.refreshEnvironments(),
    notify: (text) => props.current.notify(text),
    writeClipboard: (text) => navigator.clipboard.writeText(text),
    saveTextFile: (name, content) => saveTextFile(name, content),
  };
}

/**
 * Runs a collection (or the ticked part of it) as one test run: progress
 * while it runs, one card per step afterwards, and the report to copy or
 * save. Its own state is lost when the mode is left.
 */
export function RunnerMode(props: RunnerModeProps) {
  const { t, collections } = props;
  const propsRef = useRef(props);
  propsRef.current = props;
  const [session] = useState<RunnerSession>(() => createRunnerSession(bridgeDeps(propsRef)));
  useEffect(() => session.open(), [session]);
  const run = useSyncExternalStore(session.subscribe, session.getState);

  const [chosenId, setChosenId] = useState(() => initialCollectionId(collections, props.activeCollectionId));
  const collection = shownCollection(collections, chosenId);
  const shownId = collection?.id ?? '';
  // The selection starts as every request of the shown collection and starts
  // over whenever another collection is shown.
  const [selection, setSelection] = useState(() => ({ forId: shownId, ids: allRequestIds(collection) }));
  if (selection.forId !== shownId) setSelection({ forId: shownId, ids: allRequestIds(collection) });
  const selected = selection.forId === shownId ? selection.ids : allRequestIds(collection);
  const setSelected = (ids: string[]) => setSelection({ forId: shownId, ids });

  const [delayText, setDelayText] = useState('0');
  const [stopOnFailure, setStopOnFailure] = useState(false);
  const [persistVars, setPersistVars] = useState(true);
  const [format, setFormat] = useState<ReportFormat>('markdown');

  const canRun = collection !== null && selected.length > 0;
  const delay = parseDelay(delayText);
  const onRun = () => {
    if (!canRun) return;
    const checked = checkFields([{ label: t.runnerDelayMs, value: delay, rule: RUNNER_DELAY_RULE }], t);
    if (!checked.ok) {
      props.notify(checked.message);
      return;
    }
    void session.run(
      buildRunRequest(collection, selected, props.activeEnvVars, {
        delayMs: checked.values[0],
        stopOnFailure,
        persistExtractedVars: persistVars,
      }),
    );
  };
  const texts = { copied: t.copied, exportSaved: t.exportSaved };

  return (
    <section data-mode="runner" data-testid="runner-mode" className="flex h-full min-h-0 flex-col">
      <header className="flex shrink-0 flex-wrap items-center justify-between gap-x-4 gap-y-2 border-b border-slate-800 bg-slate-900 px-4 py-2.5">
        <div className="flex min-w-0 items-center gap-2">
          <ListChecks size={16} className="shrink-0 text-indigo-400" aria-hidden />
          <h2 className="truncate text-sm font-semibold text-slate-100">{t.runnerTitle}</h2>
        </div>
        <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
          <select
            data-testid="runner-collection"
            aria-label={t.runnerSelectCollection}
            title={t.runnerSelectCollection}
            className={select + ' max-w-64'}
            value={shownId}
            onChange={(e) => setChosenId(e.target.value)}
          >
            {collections.map((c) => (
              <option key={c.id} value={c.id}>
                {collectionOptionLabel(c)}
              </option>
            ))}
          </select>
          <label className="flex items-center gap-1.5 text-xs text-slate-400">
            <span className="whitespace-nowrap">{t.runnerDelayMs}</span>
            <input
              data-testid="runner-delay"
              type="number"
              min={0}
              max={30000}
              className={input + ' w-20'}
              aria-invalid={checkNumber(delay, RUNNER_DELAY_RULE).ok ? undefined : true}
              value={delayText}
              onChange={(e) => setDelayText(e.target.value)}
            />
          </label>
          <label className="flex items-center gap-1.5 text-xs whitespace-nowrap text-slate-300">
            <input
              data-testid="runner-stop-on-failure"
              type="checkbox"
              className="accent-indigo-500"
              checked={stopOnFailure}
              onChange={(e) => setStopOnFailure(e.target.checked)}
            />
            {t.runnerStopOnFailure}
          </label>
          <label className="flex items-center gap-1.5 text-xs whitespace-nowrap text-slate-300">
            <input
              data-testid="runner-persist"
              type="checkbox"
              className="accent-indigo-500"
              checked={persistVars}
              onChange={(e) => setPersistVars(e.target.checked)}
            />
            {t.runnerPersistVars}
          </label>
          {run.running ? (
            <button type="button" data-testid="runner-cancel" className={btnDanger} onClick={() => void session.cancel()}>
              <Square size={13} aria-hidden />
              {t.runnerCancel}
            </button>
          ) : (
            <button type="button" data-testid="runner-run" className={btnPrimary} disabled={!canRun} onClick={onRun}>
              <Play size={13} aria-hidden />
              {t.runnerRun}
            </button>
          )}
        </div>
      </header>

      <div className="flex min-h-0 flex-1 flex-col lg:flex-row">
        <div className="flex h-2/5 min-h-0 flex-col border-b border-slate-800 lg:h-auto lg:w-1/3 lg:border-r lg:border-b-0">
          <div className="flex shrink-0 items-center justify-between gap-2 px-4 py-2">
            <span data-testid="runner-steps-head" className="text-xs font-medium text-slate-300">
              {t.runnerSteps} {selectionCount(selected, collection)}
            </span>
            <span className="flex items-center gap-3 text-xs">
              <button
                type="button"
                data-testid="runner-select-all"
                className="text-indigo-400 hover:text-indigo-300 hover:underline"
                onClick={() => setSelected(allRequestIds(collection))}
              >
                {t.runnerSelectAll}
              </button>
              <button
                type="button"
                data-testid="runner-select-none"
                className="text-indigo-400 hover:text-indigo-300 hover:underline"
                onClick={() => setSelected([])}
              >
                {t.runnerSelectNone}
              </button>
            </span>
          </div>
          <RequestList
            requests={collection?.requests ?? []}
            selected={selected}
            onToggle={(id, checked) => setSelected(toggleSelection(selected, id, checked))}
          />
        </div>

        <div className="flex min-h-0 min-w-0 flex-1 flex-col">
          {run.running && (
            <div
              data-testid="runner-progress"
              className="flex shrink-0 items-center gap-2 border-b border-slate-800 bg-indigo-950 px-4 py-2 text-xs text-indigo-200"
            >
              <LoaderCircle size={14} className="shrink-0 animate-spin" aria-hidden />
              <span className="min-w-0 flex-1 truncate">
                {t.runnerRunning}
                {run.progress ? ` ${progressLabel(run.progress)}` : ''}
              </span>
              {run.progress && (
                <span className="shrink-0 font-mono text-indigo-300">{formatDuration(run.progress.durationMs)}</span>
              )}
            </div>
          )}
          {run.report ? (
            <ReportView
              t={t}
              steps={run.report.steps}
              summary={summaryValues(run.report)}
              format={format}
              onFormat={setFormat}
              onCopy={() => void session.copyReport(format, texts)}
              onSave={() => void session.saveReport(format, texts)}
            />
          ) : (
            !run.running && (
              <div className="flex flex-1 items-center justify-center p-6">
                <p data-testid="runner-no-result" className="max-w-md text-center text-xs leading-5 text-slate-500">
                  {t.runnerNoResult}
                </p>
              </div>
            )
          )}
        </div>
      </div>
    </section>
  );
}

interface RequestListProps {
  requests: HttpRequestSpec[];
  selected: string[];
  onToggle: (id: string, checked: boolean) => void;
}

function RequestList({ requests, selected, onToggle }: RequestListProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: requests.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => REQUEST_ROW_HEIGHT,
    getItemKey: (i) => requests[i]?.id ?? i,
    overscan: 12,
  });
  return (
    <div ref={scrollRef} data-testid="runner-requests" className="min-h-0 flex-1 overflow-y-auto px-2 pb-2">
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const request = requests[item.index];
          const checked = selected.includes(request.id);
          return (
            <label
              key={item.key}
              data-testid="runner-request-row"
              data-request-id={request.id}
              className={
                'absolute top-0 left-0 flex w-full cursor-pointer items-center gap-2 rounded-md px-2 ' +
                'transition-opacity duration-150 hover:bg-slate-900 ' +
                (checked ? '' : 'opacity-45')
              }
              style={{ height: REQUEST_ROW_HEIGHT, transform: `translateY(${item.start}px)` }}
            >
              <input
                type="checkbox"
                data-testid="runner-request-check"
                className="shrink-0 accent-indigo-500"
                checked={checked}
                onChange={(e) => onToggle(request.id, e.target.checked)}
              />
              <span className="w-5 shrink-0 text-right font-mono text-[11px] text-slate-500">{item.index + 1}</span>
              <span className={toneChipClass(methodTone(request.method)) + METHOD_BADGE}>
                {request.method.toUpperCase()}
              </span>
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="truncate text-xs text-slate-200">{request.name}</span>
                <span className="truncate font-mono text-[11px] text-slate-500">{request.url}</span>
              </span>
              {requestBadges(request).map((b) => (
                <span key={b} className="shrink-0 font-mono text-[10px] text-slate-400">
                  {b}
                </span>
              ))}
            </label>
          );
        })}
      </div>
    </div>
  );
}

interface ReportViewProps {
  t: Dictionary;
  steps: RunStepResult[];
  summary: ReturnType<typeof summaryValues>;
  format: ReportFormat;
  onFormat: (format: ReportFormat) => void;
  onCopy: () => void;
  onSave: () => void;
}

function ReportView({ t, steps, summary, format, onFormat, onCopy, onSave }: ReportViewProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: steps.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => 92,
    overscan: 6,
  });
  const chip = 'inline-flex items-center gap-1 rounded-full border px-2.5 py-0.5 text-[11px] whitespace-nowrap';
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-slate-800 px-4 py-2">
        <span data-testid="runner-sum-passed" className={chip + ' border-emerald-500/40 bg-emerald-950 text-emerald-300'}>
          {t.runnerPassed}: {summary.passed}
        </span>
        <span data-testid="runner-sum-failed" className={chip + ' border-rose-500/40 bg-rose-950 text-rose-300'}>
          {t.runnerFailed}: {summary.failed}
        </span>
        <span data-testid="runner-sum-assertions" className={chip + ' border-slate-700 bg-slate-900 text-slate-300'}>
          {t.runnerAssertions}: {summary.assertions}
        </span>
        <span data-testid="runner-sum-duration" className={chip + ' border-slate-700 bg-slate-900 text-slate-300'}>
          {t.runnerDuration}: {formatDuration(summary.durationMs)}
        </span>
        <span className="ml-auto flex items-center gap-2">
          <select
            data-testid="runner-report-format"
            aria-label={`${t.runnerExportMd} / ${t.runnerExportJunit}`}
            className={select}
            value={format}
            onChange={(e) => onFormat(e.target.value as ReportFormat)}
          >
            {REPORT_FORMATS.map((f) => (
              <option key={f} value={f}>
                {f === 'junit' ? t.runnerExportJunit : t.runnerExportMd}
              </option>
            ))}
          </select>
          <button type="button" data-testid="runner-copy-report" className={btn} onClick={onCopy}>
            <Copy size={13} aria-hidden />
            {t.runnerCopyReport}
          </button>
          <button type="button" data-testid="runner-save-report" className={btn} onClick={onSave}>
            <Download size={13} aria-hidden />
            {t.runnerSaveReport}
          </button>
        </span>
      </div>
      <div ref={scrollRef} data-testid="runner-results" className="min-h-0 flex-1 overflow-y-auto px-4 pt-3">
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={item.key}
              ref={virtualizer.measureElement}
              data-index={item.index}
              className="absolute top-0 left-0 w-full pb-2"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <StepCard step={steps[item.index]} />
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

function StepCard({ step }: { step: RunStepResult }) {
  const Icon = step.passed ? CircleCheck : CircleX;
  return (
    <article
      data-testid="runner-step-card"
      data-passed={step.passed ? 'true' : 'false'}
      className={
        'rounded-lg border px-3 py-2.5 ' +
        (step.passed ? 'border-emerald-500/40 bg-emerald-950/60' : 'border-rose-500/40 bg-rose-950/60')
      }
    >
      <div className="flex min-w-0 items-center gap-2">
        <Icon size={15} className={'shrink-0 ' + (step.passed ? 'text-emerald-400' : 'text-rose-400')} aria-hidden />
        <span className={toneChipClass(methodTone(step.method)) + METHOD_BADGE}>
          {step.method.toUpperCase()}
        </span>
        <span className="shrink-0 text-xs font-medium text-slate-100">{step.requestName}</span>
        <span className="min-w-0 flex-1 truncate font-mono text-[11px] text-slate-400" title={step.resolvedUrl}>
          {step.resolvedUrl}
        </span>
        {step.status !== null && (
          <span data-testid="runner-step-status" className={toneChipClass(statusTone(step.status)) + ' shrink-0 font-mono'}>
            {step.status}
          </span>
        )}
        <span className="shrink-0 font-mono text-[11px] text-slate-400">{formatDuration(step.durationMs)}</span>
      </div>
      {step.error && (
        <p
          data-testid="runner-step-error"
          className="mt-1.5 font-mono text-[11px] leading-4 break-words text-rose-400 [overflow-wrap:anywhere]"
        >
          {step.error}
        </p>
      )}
      {(step.extractedVars.length > 0 || step.assertions.length > 0) && (
        <div className="mt-2 flex flex-wrap gap-1.5">
          {step.extractedVars.map((x, i) => {
            const c = extractionChip(x);
            return (
              <span
                key={`x-${x.extractorId}-${i}`}
                data-testid="runner-extraction"
                className={
                  'max-w-full truncate rounded-md border px-1.5 py-0.5 font-mono text-[11px] ' +
                  (c.matched
                    ? 'border-indigo-500/40 bg-indigo-950 text-indigo-300'
                    : 'border-slate-700 bg-slate-900 text-slate-500')
                }
              >
                {c.text}
              </span>
            );
          })}
          {step.assertions.map((a, i) => {
            const c = assertionChip(a);
            return (
              <span
                key={`a-${a.ruleId}-${i}`}
                data-testid="runner-assertion"
                data-passed={c.passed ? 'true' : 'false'}
                className={
                  'max-w-full truncate rounded-md border px-1.5 py-0.5 font-mono text-[11px] ' +
                  (c.passed
                    ? 'border-emerald-500/40 bg-emerald-950 text-emerald-300'
                    : 'border-rose-500/40 bg-rose-950 text-rose-300')
                }
              >
                {c.text}
              </span>
            );
          })}
        </div>
      )}
    </article>
  );
}
