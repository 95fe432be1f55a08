import { useMemo, useRef, useState } from 'react';
import { Plus, Save, Trash2 } from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { MockRule, MockStatus } from '../../model/types';
import { commands } from '../../bridge/commands';
import { methodTone, statusTone, toneChipClass } from '../../model/format';
import { CheckboxField } from '../common/CheckboxField';
import { FallbackNumberField } from '../common/FallbackNumberField';
import { ServerControls } from '../common/ServerControls';
import { btn, btnGhost, card, input, label, select, textarea } from '../common/styles';
import { MOCK_DELAY_RULE, MOCK_STATUS_RULE } from '../../model/numberField';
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

/** The "mock" mode: the mock server's controls, its rule cards with live hit counts and the rule editor. */
export function MockMode(props: MockModeProps) {
  const { t, mockStat } = props;
  const [port, setPort] = useState(() => initialMockPort(mockStat));
  const [rules, setRules] = useState<MockRule[]>(() => structuredClone(mockStat.rules));
  const [selectedId, setSelectedId] = useState(() => initialSelection(mockStat));

  const latest = useRef(props);
  latest.current = props;
  const deps = useMemo<MockActionDeps>(
    () => ({
      api: commands,
      getStat: () => latest.current.mockStat,
      setStat: (s) => latest.current.setMockStat(s),
      notify: (text) => latest.current.notify(text),
      // Read when an action runs, so a refusal speaks the current language.
      get texts() {
        return latest.current.t;
      },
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
  const onToggle = () => toggleMock(deps, rules, port);
  const edit = (patch: Partial<MockRule>) => {
    if (current) setRules((list) => updateRule(list, current.id, patch));
  };

  return (
    <section data-mode="mock" className="flex h-full min-h-0 flex-col gap-3 overflow-hidden p-4">
      <div className={card + ' flex shrink-0 flex-wrap items-center justify-between gap-3 p-3'}>
        <ServerControls
          name="mock"
          title={t.mockTitle}
          portLabel={t.mockPort}
          port={port}
          defaultPort={DEFAULT_MOCK_PORT}
          onPort={setPort}
          running={running}
          onToggle={onToggle}
          texts={t}
          onRefuse={props.notify}
          startLabel={t.startMock}
          stopLabel={t.stopMock}
          status={running ? `http://127.0.0.1:${mockStat.port}` : t.mockStopped}
        />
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
            <div data-testid="mock-empty" className="flex flex-1 items-center justify-center text-xs text-slate-500">
              Add a mock route to begin
            </div>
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
      <div className="flex flex-wrap items-center gap-4">
        <CheckboxField testId="mock-enabled" checked={rule.enabled} onChange={(enabled) => onEdit({ enabled })}>
          Enabled
        </CheckboxField>
        <CheckboxField testId="mock-prefix" checked={rule.matchPrefix} onChange={(matchPrefix) => onEdit({ matchPrefix })}>
          {t.mockPrefix}
        </CheckboxField>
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
          aria-label={t.mockStatusField}
          value={rule.status}
          fallback={200}
          rule={MOCK_STATUS_RULE}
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
          rule={MOCK_DELAY_RULE}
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
