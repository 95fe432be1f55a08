import { Fragment, useRef, useState, useSyncExternalStore } from 'react';
import { Gauge, Play, Square } from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { EnvVariable, HttpRequestSpec } from '../../model/types';
import { commands } from '../../bridge/commands';
import { btnDanger, btnPrimary, card, input } from '../common/styles';
import { BENCH_CONCURRENCY_RULE, BENCH_TOTAL_RULE, checkFields, checkNumber } from '../../model/numberField';
import {
  BENCH_EMPTY_HINT,
  CONCURRENCY_MAX,
  DEFAULT_CONCURRENCY,
  DEFAULT_TOTAL,
  TOTAL_MAX,
  buildBenchmarkConfig,
  histogramRows,
  parseCount,
  progressLine,
  resultCards,
  type CardTone,
} from './benchmarkModel';
import { createBenchmarkSession, type BenchmarkDeps, type BenchmarkSession } from './benchmarkSession';

export interface BenchmarkModeProps {
  t: Dictionary;
  locale: Locale;
  activeRequest: HttpRequestSpec;
  activeEnvVars: EnvVariable[];
  notify: (text: string) => void;
}

/** The desktop calls of the benchmark: the bridge's commands and progress channel. */
function bridgeDeps(props: { current: BenchmarkModeProps }): BenchmarkDeps {
  return {
    runBenchmark: (config, onProgress) => commands.runBenchmark(config, onProgress),
    cancelBenchmark: (runId) => commands.cancelBenchmark(runId),
    notify: (text) => props.current.notify(text),
  };
}

const CARD_TONE: Record<CardTone, string> = {
  indigo: 'text-indigo-300',
  green: 'text-emerald-400',
  amber: 'text-amber-400',
  red: 'text-rose-400',
  sky: 'text-sky-400',
};

/**
 * Load-tests the request open in the HTTP editor (as edited, placeholders
 * unresolved): live progress while it runs, then six figures and the status
 * histogram. Its own state is lost when the mode is left.
 */
export function BenchmarkMode(props: BenchmarkModeProps) {
  const { t, activeRequest } = props;
  const propsRef = useRef(props);
  propsRef.current = props;
  const [session] = useState<BenchmarkSession>(() => createBenchmarkSession(bridgeDeps(propsRef)));
  const run = useSyncExternalStore(session.subscribe, session.getState);

  // The fields show what was typed; the stored counts follow the input rule.
  const [concurrencyText, setConcurrencyText] = useState(String(DEFAULT_CONCURRENCY));
  const [totalText, setTotalText] = useState(String(DEFAULT_TOTAL));
  const concurrency = parseCount(concurrencyText);
  const total = parseCount(totalText);

  const onStart = () => {
    const checked = checkFields(
      [
        { label: t.benchConcurrency, value: concurrency, rule: BENCH_CONCURRENCY_RULE },
        { label: t.benchTotal, value: total, rule: BENCH_TOTAL_RULE },
      ],
      t,
    );
    if (!checked.ok) {
      props.notify(checked.message);
      return;
    }
    const [sentConcurrency, sentTotal] = checked.values;
    void session.start(buildBenchmarkConfig(activeRequest, sentConcurrency, sentTotal, props.activeEnvVars));
  };
  const invalid = (value: number, rule: typeof BENCH_TOTAL_RULE) => (checkNumber(value, rule).ok ? undefined : true);

  const line = progressLine(run.progress, total);
  const result = run.result;

  return (
    <section data-mode="benchmark" data-testid="benchmark-mode" className="h-full overflow-y-auto">
      <div className="flex flex-col gap-3 p-4">
        <div className={card + ' flex flex-wrap items-center justify-between gap-x-6 gap-y-3 px-4 py-3'}>
          <div className="min-w-0">
            <h2 className="flex items-center gap-2 text-sm font-semibold text-slate-100">
              <Gauge size={16} className="shrink-0 text-indigo-400" aria-hidden />
              {t.benchTitle}
            </h2>
            <p data-testid="bench-target" className="mt-1 truncate font-mono text-xs text-slate-400">
              Target: <span className="font-bold text-indigo-400">{activeRequest.method}</span> {activeRequest.url}
            </p>
          </div>
          <div className="flex flex-wrap items-end gap-3">
            <label className="flex flex-col gap-1 text-[11px] text-slate-400">
              {t.benchConcurrency}
              <input
                data-testid="bench-concurrency"
                type="number"
                min={1}
                max={CONCURRENCY_MAX}
                disabled={run.running}
                className={input + ' w-28 disabled:opacity-60'}
                aria-invalid={invalid(concurrency, BENCH_CONCURRENCY_RULE)}
                value={concurrencyText}
                onChange={(e) => setConcurrencyText(e.target.value)}
              />
            </label>
            <label className="flex flex-col gap-1 text-[11px] text-slate-400">
              {t.benchTotal}
              <input
                data-testid="bench-total"
                type="number"
                min={1}
                max={TOTAL_MAX}
                disabled={run.running}
                className={input + ' w-36 disabled:opacity-60'}
                aria-invalid={invalid(total, BENCH_TOTAL_RULE)}
                value={totalText}
                onChange={(e) => setTotalText(e.target.value)}
              />
            </label>
            {run.running ? (
              <button type="button" data-testid="bench-cancel" className={btnDanger} onClick={() => void session.cancel()}>
                <Square size={13} aria-hidden />
                {t.benchCancel}
              </button>
            ) : (
              <button type="button" data-testid="bench-start" className={btnPrimary} onClick={onStart}>
                <Play size={13} aria-hidden />
                {t.benchStart}
              </button>
            )}
          </div>
        </div>

        {(run.running || run.progress) && (
          <div data-testid="bench-progress" className={card + ' px-4 py-3'}>
            <div className="flex items-center justify-between gap-3 text-xs">
              <span data-testid="bench-progress-count" className="font-mono text-slate-200">
                {line.text}
              </span>
              <span data-testid="bench-progress-rate" className="font-mono text-indigo-300">
                {line.rate}
              </span>
            </div>
            <div className="mt-2 h-2 overflow-hidden rounded-full bg-slate-800">
              <div
                data-testid="bench-progress-bar"
                data-percent={line.percent}
                className="h-full rounded-full bg-indigo-500"
                style={{ width: `${line.percent}%` }}
              />
            </div>
          </div>
        )}

        {result ? (
          <>
            {/* Six in a row only where the widest figure ("999.99 ms / 999.99 ms") fits in a card. */}
            <div data-testid="bench-cards" className="grid grid-cols-2 gap-3 md:grid-cols-3 min-[1800px]:grid-cols-6">
              {resultCards(result, { qps: t.benchQps, errorRate: t.benchErrorRate }).map((c) => (
                <div key={c.id} data-testid={`bench-card-${c.id}`} className={card + ' min-w-0 px-3 py-2.5'}>
                  <div className="truncate text-[11px] text-slate-500">{c.label}</div>
                  <div className={'mt-1 text-base leading-6 font-bold whitespace-nowrap tabular-nums ' + CARD_TONE[c.tone]}>
                    {c.parts.map((part, i) => (
                      <Fragment key={i}>
                        {i > 0 && ' '}
                        <span className="whitespace-nowrap">{part}</span>
                      </Fragment>
                    ))}
                  </div>
                </div>
              ))}
            </div>
            <div data-testid="bench-histogram" className={card + ' px-4 py-3'}>
              <h3 className="mb-2 text-xs font-semibold text-slate-200">{t.benchHistogram}</h3>
              <div className="flex flex-col gap-1.5">
                {histogramRows(result.statusHistogram, result.completed).map((row) => (
                  <div key={row.key} data-testid="bench-histogram-row" data-key={row.key} className="flex items-center gap-3">
                    <span className="w-24 shrink-0 font-mono text-xs text-slate-300">{row.key}</span>
                    <div className="h-3 min-w-0 flex-1 overflow-hidden rounded-sm bg-slate-800">
                      <div
                        data-testid="bench-histogram-bar"
                        className={'h-full rounded-sm ' + (row.ok ? 'bg-emerald-500' : 'bg-rose-500')}
                        style={{ width: `${row.width}%` }}
                      />
                    </div>
                    <span className="w-14 shrink-0 text-right font-mono text-xs text-slate-400">{row.count}</span>
                  </div>
                ))}
              </div>
            </div>
          </>
        ) : (
          <p data-testid="bench-empty" className="py-16 text-center text-xs text-slate-500">
            {BENCH_EMPTY_HINT}
          </p>
        )}
      </div>
    </section>
  );
}
