import { useMemo, useRef, useState } from 'react';
import { LoaderCircle, Play, Plus, Save, Square, Trash2 } from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { MockRule, MockStatus } from '../../model/types';
import { commands } from '../../bridge/commands';
import { methodTone, statusTone, toneChipClass } from '../../model/format';
import { FallbackNumberField } from '../common/FallbackNumberField';
import { btn, btnDanger, btnGhost, btnPrimary, card, input, label, select, textarea } from '../common/styles';
import {
  addRule,
  DEFAULT_MOCK_PORT,
  editorRule,
  initialMockPort,
  initialSelection,
  methodOptions,
  newMockRule,
  removeRule,
  shownRules,
  syncRules,
  toggleMock,
  updateRule,
  type MockActionDeps,
} from './mockModel';

export interface MockModeProps {
  t: Dictionary;
  locale: Locale;
  mockStat: MockStatus;
  setMockStat: (stat: MockStatus) => void;
  notify: (text: string) => void;
}

const GREY_CHIP =
  'inline-flex items-center rounded-full border border-slate-700 bg-slate-800 px-2 py-0.5 text-[11px] font-medium leading-4 whitespace-nowrap text-slate-400';

/** The "mock" mode: the mock server's controls, its rule cards with live hit counts and the rule editor. */
export function MockMode(props: MockModeProps) {
  const { t, mockStat } = props;
  const [port, setPort] = useState(() => initialMockPort(mockStat));
  const [rules, setRules] = useState<MockRule[]>(() => structuredClone(mockStat.rules));
  const [selectedId, setSelectedId] = useState(() => initialSelection(mockStat));
  const [busy, setBusy] = useState(false);

  const latest = useRef(props);
  latest.current = props;
  const deps = useMemo<MockActionDeps>(
    () => ({
      api: commands,
      getStat: () => latest.current.mockStat,
      setStat: (s) => latest.current.setMockStat(s),
      notify: (text) => latest.current.notify(text),
    }),
    [],
  );

  const shown = useMemo(() => shownRules(rules, mockStat.rules), [rules, mockStat.rules]);
  const current = editorRule(shown, selectedId);
  const running = mockStat.running;

  const sync = (next: MockRule[]) => {
    setRules(next);
    void syncRules(deps, next);
  };
  const onAdd = () => {
    const out = addRule(rules, newMockRule());
    setSelectedId(out.selectedId);
    sync(out.rules);
  };
  const onDelete = (id: string) => {
    const out = removeRule(rules, id, selectedId);
    setSelectedId(out.selectedId);
    sync(out.rules);
  };
  const onToggle = async () => {
    setBusy(true);
    try {
      await toggleMock(deps, rules, port);
    } finally {
      setBusy(false);
    }
  };
  const edit = (patch: Partial<MockRule>) => {
    if (current) setRules((list) => updateRule(list, current.id, patch));
  };

  return (
    <section data-mode="mock" className="flex h-full min-h-0 flex-col gap-3 overflow-hidden p-4">
      <div className={card + ' flex shrink-0 flex-wrap items-center justify-between gap-3 p-3'}>
        <div className="flex flex-wrap items-center gap-3">
          <h2 className="text-sm font-semibold text-slate-100">{t.mockTitle}</h2>
          <label className="flex items-center gap-2">
            <span className={label}>{t.mockPort}</span>
            <FallbackNumberField
              data-testid="mock-port"
              aria-label={t.mockPort}
              min={1024}
              max={65535}
              value={port}
              fallback={DEFAULT_MOCK_PORT}
              onValue={setPort}
              disabled={running}
              className={input + ' w-24 font-mono disabled:opacity-60'}
            />
          </label>
          <button
            type="button"
            // A new element for each face, so the colours never pass through a
            // transition between the two.
            key={running ? 'stop' : 'start'}
            data-testid="mock-toggle"
            disabled={busy}
            onClick={() => void onToggle()}
            className={(running ? btnDanger : btnPrimary) + ' w-32'}
          >
            {busy ? (
              <LoaderCircle size={14} className="animate-spin" aria-hidden />
            ) : running ? (
              <Square size={14} aria-hidden />
            ) : (
              <Play size={14} aria-hidden />
            )}
            {running ? t.stopMock : t.startMock}
          </button>
          <span data-testid="mock-status" data-running={running} className={running ? toneChipClass('green') : GREY_CHIP}>
            {running ? `http://127.0.0.1:${mockStat.port}` : t.mockStopped}
          </span>
        </div>
        <div className="flex items-center gap-2">
          <button type="button" data-testid="mock-add" onClick={onAdd} className={btn}>
            <Plus size={14} aria-hidden />
            {t.addMockRule}
          </button>
          <button type="button" data-testid="mock-sync" onClick={() => sync(rules)} className={btn}>
            <Save size={14} aria-hidden />
            {t.saveMockRules}
          </button>
        </div>
      </div>

      <div className="grid min-h-0 flex-1 grid-cols-1 grid-rows-2 gap-3 lg:grid-cols-[1fr_1.3fr] lg:grid-rows-1">
        <div className={card + ' flex min-h-0 flex-col gap-2 overflow-auto p-2'} data-testid="mock-rules" data-count={shown.length}>
          {shown.length === 0 && (
            <div data-testid="mock-empty" className="flex flex-1 items-center justify-center text-xs text-slate-500">
              Add a mock route to begin
            </div>
          )}
          {shown.map((rule) => (
            <RuleCard
              key={rule.id}
              t={t}
              rule={rule}
              selected={rule.id === current?.id}
              onSelect={() => setSelectedId(rule.id)}
              onDelete={() => onDelete(rule.id)}
            />
          ))}
        </div>
        <div className={card + ' flex min-h-0 flex-col overflow-auto p-3'}>
          {current ? (
            <RuleEditor key={current.id} t={t} rule={current} onEdit={edit} />
          ) : (
            <div className="flex flex-1 items-center justify-center text-xs text-slate-500">Add a mock route to begin</div>
          )}
        </div>
      </div>
    </section>
  );
}

interface RuleCardProps {
  t: Dictionary;
  rule: MockRule;
  selected: boolean;
  onSelect: () => void;
  onDelete: () => void;
}

function RuleCard({ t, rule, selected, onSelect, onDelete }: RuleCardProps) {
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="mock-rule"
      data-rule-id={rule.id}
      aria-pressed={selected}
      onClick={onSelect}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onSelect();
        }
      }}
      className={
        'group flex shrink-0 cursor-pointer items-start gap-2 rounded-md border p-2.5 transition-colors duration-150 ' +
        (selected ? 'border-indigo-500 bg-indigo-950' : 'border-slate-800 bg-slate-950/60 hover:border-slate-700') +
        (rule.enabled ? '' : ' opacity-60')
      }
    >
      <div className="flex min-w-0 flex-1 flex-col gap-1.5">
        <div className="flex min-w-0 items-center gap-2">
          <span className={toneChipClass(methodTone(rule.method)) + ' font-mono'}>{rule.method}</span>
          <span className="min-w-0 flex-1 truncate font-mono text-xs text-slate-200">{rule.path}</span>
          <span className={toneChipClass(statusTone(rule.status)) + ' font-mono'}>{rule.status}</span>
        </div>
        <div className="truncate text-[11px] text-slate-500">
          {rule.name}
          {' · '}
          {t.mockHits}:<span data-testid="mock-hits" className="font-mono text-slate-300">{rule.hitCount}</span>
        </div>
      </div>
      <button
        type="button"
        data-testid="mock-rule-delete"
        aria-label="Delete"
        title="Delete"
        onClick={(e) => {
          e.stopPropagation();
          onDelete();
        }}
        className={btnGhost + ' shrink-0 hover:text-rose-400'}
      >
        <Trash2 size={14} aria-hidden />
      </button>
    </div>
  );
}

interface RuleEditorProps {
  t: Dictionary;
  rule: MockRule;
  onEdit: (patch: Partial<MockRule>) => void;
}

function RuleEditor({ t, rule, onEdit }: RuleEditorProps) {
  return (
    <div className="flex min-h-0 flex-col gap-3" data-testid="mock-editor" data-rule-id={rule.id}>
      <input
        data-testid="mock-name"
        aria-label="Rule Name"
        placeholder="Rule Name"
        value={rule.name}
        onChange={(e) => onEdit({ name: e.target.value })}
        className={input + ' w-full'}
      />
      <div className="flex flex-wrap items-center gap-4 text-xs text-slate-300">
        <label className="inline-flex items-center gap-1.5">
          <input
            type="checkbox"
            data-testid="mock-enabled"
            checked={rule.enabled}
            onChange={(e) => onEdit({ enabled: e.target.checked })}
            className="h-3.5 w-3.5 accent-indigo-500"
          />
          Enabled
        </label>
        <label className="inline-flex items-center gap-1.5">
          <input
            type="checkbox"
            data-testid="mock-prefix"
            checked={rule.matchPrefix}
            onChange={(e) => onEdit({ matchPrefix: e.target.checked })}
            className="h-3.5 w-3.5 accent-indigo-500"
          />
          {t.mockPrefix}
        </label>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <select
          data-testid="mock-method"
          aria-label="Method"
          value={rule.method}
          onChange={(e) => onEdit({ method: e.target.value })}
          className={select + ' w-28 font-mono'}
        >
          {methodOptions(rule.method).map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
        <input
          data-testid="mock-path"
          aria-label="Path"
          placeholder="/api/path"
          value={rule.path}
          spellCheck={false}
          onChange={(e) => onEdit({ path: e.target.value })}
          className={input + ' min-w-40 flex-1 font-mono'}
        />
        <FallbackNumberField
          data-testid="mock-status-code"
          aria-label="Status"
          value={rule.status}
          fallback={200}
          onValue={(status) => onEdit({ status })}
          className={input + ' w-20 font-mono'}
        />
        <FallbackNumberField
          data-testid="mock-delay"
          aria-label={t.mockDelayMs}
          title={t.mockDelayMs}
          min={0}
          max={30000}
          value={rule.delayMs}
          fallback={0}
          onValue={(delayMs) => onEdit({ delayMs })}
          className={input + ' w-24 font-mono'}
        />
      </div>
      <div className="flex min-h-0 flex-col gap-1.5">
        <span className={label}>Response Body (JSON / Text)</span>
        <textarea
          data-testid="mock-body"
          aria-label="Response Body (JSON / Text)"
          rows={12}
          value={rule.body}
          spellCheck={false}
          onChange={(e) => onEdit({ body: e.target.value })}
          className={textarea + ' w-full resize-y'}
        />
      </div>
    </div>
  );
}
