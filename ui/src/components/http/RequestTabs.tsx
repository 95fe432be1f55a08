import { Plus, Trash2 } from 'lucide-react';
import type { Dictionary, DictKey } from '../../i18n';
import type { AssertionKind, ExtractorSource, HttpRequestSpec } from '../../model/types';
import {
  ASSERTION_KINDS,
  AUTH_TYPES,
  BODY_MODES,
  EXTRACTOR_SOURCES,
  REQUEST_TABS,
  addAssertion,
  addExtractor,
  apiKeyLocation,
  expressionPlaceholder,
  extractorsOf,
  graphqlFields,
  highlightedBodyMode,
  removeAssertion,
  removeExtractor,
  patchAuth,
  patchBody,
  setFormFields,
  setGraphql,
  setHeaders,
  setParams,
  switchAuth,
  switchBody,
  tabBadges,
  updateAssertion,
  updateExtractor,
  type AuthType,
  type BodyMode,
  type RequestTab,
} from '../../model/editor';
import { KeyValueEditor } from '../common/KeyValueEditor';
import { SelectBox } from '../common/SelectBox';
import { btn, btnGhost, input, tabButton, textarea } from '../common/styles';

const fieldTitle = 'text-[11px] font-medium text-slate-500';

/** Applies one edit operation to the current draft. */
export type EditDraft = (op: (draft: HttpRequestSpec) => HttpRequestSpec) => void;

const TAB_LABEL: Record<RequestTab, DictKey> = {
  params: 'tabParams',
  headers: 'tabHeaders',
  auth: 'tabAuth',
  body: 'tabBody',
  graphql: 'tabGraphql',
  assertions: 'tabAssertions',
  extract: 'tabExtract',
};

const AUTH_LABEL: Record<AuthType, DictKey> = {
  none: 'authNone',
  bearer: 'authBearer',
  basic: 'authBasic',
  api_key: 'authApiKey',
};

const BODY_LABEL: Record<BodyMode, DictKey> = {
  none: 'bodyNone',
  json: 'bodyJson',
  form: 'bodyForm',
  raw: 'bodyRaw',
};

export interface RequestTabsProps {
  t: Dictionary;
  draft: HttpRequestSpec;
  tab: RequestTab;
  onTab: (tab: RequestTab) => void;
  edit: EditDraft;
}

/** The seven request tabs with their count badges, and the editor of the current one. */
export function RequestTabs({ t, draft, tab, onTab, edit }: RequestTabsProps) {
  const badges = tabBadges(draft);
  return (
    <section className="flex h-full min-h-0 flex-col" data-testid="request-tabs">
      <nav className="flex shrink-0 flex-wrap items-center border-b border-slate-800 px-2" role="tablist">
        {REQUEST_TABS.map((id) => {
          const count = badges[id] ?? 0;
          return (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              data-testid={`tab-${id}`}
              onClick={() => onTab(id)}
              className={tabButton(tab === id)}
            >
              {t[TAB_LABEL[id]]}
              {count > 0 && (
                <span
                  data-testid={`tab-badge-${id}`}
                  className="rounded-full bg-indigo-950 px-1.5 text-[10px] font-medium leading-4 text-indigo-300"
                >
                  {count}
                </span>
              )}
            </button>
          );
        })}
      </nav>
      <div className="@container min-h-0 flex-1 overflow-auto p-3" role="tabpanel">
        <TabBody t={t} draft={draft} tab={tab} edit={edit} />
      </div>
    </section>
  );
}

function TabBody({ t, draft, tab, edit }: { t: Dictionary; draft: HttpRequestSpec; tab: RequestTab; edit: EditDraft }) {
  switch (tab) {
    case 'params':
      return (
        <KeyValueEditor
          items={draft.params}
          onChange={(items) => edit((d) => setParams(d, items))}
          keyPlaceholder={t.keyLabel}
          valuePlaceholder={t.valueLabel}
          addLabel={t.addRow}
          testId="param"
        />
      );
    case 'headers':
      return (
        <KeyValueEditor
          items={draft.headers}
          onChange={(items) => edit((d) => setHeaders(d, items))}
          keyPlaceholder="Header"
          valuePlaceholder={t.valueLabel}
          addLabel={t.addRow}
          testId="header"
        />
      );
    case 'auth':
      return <AuthEditor t={t} draft={draft} edit={edit} />;
    case 'body':
      return <BodyEditor t={t} draft={draft} edit={edit} />;
    case 'graphql':
      return <GraphqlEditor draft={draft} edit={edit} />;
    case 'assertions':
      return <AssertionsEditor t={t} draft={draft} edit={edit} />;
    case 'extract':
      return <ExtractEditor t={t} draft={draft} edit={edit} />;
  }
}

/** A row of mode buttons; `current` null highlights none of them. */
function Segmented<T extends string>(props: {
  options: readonly T[];
  current: T | null;
  labelOf: (value: T) => string;
  onChoose: (value: T) => void;
  testId: string;
}) {
  return (
    <div className="flex flex-wrap gap-1" data-testid={props.testId}>
      {props.options.map((value) => {
        const on = value === props.current;
        return (
          <button
            key={value}
            type="button"
            aria-pressed={on}
            data-testid={`${props.testId}-${value}`}
            onClick={() => props.onChoose(value)}
            className={
              'inline-flex h-7 items-center rounded-md border px-2.5 text-xs transition-colors duration-150 ' +
              (on
                ? 'border-indigo-500 bg-indigo-950 text-indigo-200'
                : 'border-slate-800 bg-slate-900 text-slate-400 hover:border-slate-700 hover:text-slate-100')
            }
          >
            {props.labelOf(value)}
          </button>
        );
      })}
    </div>
  );
}

function AuthEditor({ t, draft, edit }: { t: Dictionary; draft: HttpRequestSpec; edit: EditDraft }) {
  const auth = draft.auth ?? { type: 'none' };
  return (
    <div className="flex flex-col gap-3">
      <Segmented
        options={AUTH_TYPES}
        current={auth.type}
        labelOf={(v) => t[AUTH_LABEL[v]]}
        onChoose={(v) => edit((d) => switchAuth(d, v))}
        testId="auth-type"
      />
      {auth.type === 'bearer' && (
        <input
          data-testid="auth-token"
          autoComplete="off"
          spellCheck={false}
          value={auth.token}
          placeholder="{{apiToken}}"
          aria-label={t.authBearer}
          onChange={(e) => {
            const token = e.target.value;
            edit((d) => patchAuth(d, 'bearer', { token }));
          }}
          className={input + ' w-full max-w-xl font-mono'}
        />
      )}
      {auth.type === 'basic' && (
        <div className="flex max-w-xl flex-col gap-2">
          <input
            data-testid="auth-username"
            value={auth.username}
            placeholder="Username"
            autoComplete="off"
            onChange={(e) => {
              const username = e.target.value;
              edit((d) => patchAuth(d, 'basic', { username }));
            }}
            className={input + ' font-mono'}
          />
          <input
            data-testid="auth-password"
            type="password"
            autoComplete="off"
            value={auth.password}
            placeholder="Password"
            onChange={(e) => {
              const password = e.target.value;
              edit((d) => patchAuth(d, 'basic', { password }));
            }}
            className={input + ' font-mono'}
          />
        </div>
      )}
      {auth.type === 'api_key' && (
        <div className="flex max-w-xl flex-col gap-2">
          <input
            data-testid="auth-key"
            value={auth.key}
            placeholder="X-Api-Key"
            onChange={(e) => {
              const key = e.target.value;
              edit((d) => patchAuth(d, 'api_key', { key }));
            }}
            className={input + ' font-mono'}
          />
          <input
            data-testid="auth-value"
            autoComplete="off"
            spellCheck={false}
            value={auth.value}
            placeholder="{{apiKey}}"
            onChange={(e) => {
              const value = e.target.value;
              edit((d) => patchAuth(d, 'api_key', { value }));
            }}
            className={input + ' font-mono'}
          />
          <SelectBox
            boxClassName="w-40"
            data-testid="auth-location"
            value={apiKeyLocation(auth.in_location)}
            onChange={(e) => {
              const in_location = apiKeyLocation(e.target.value);
              edit((d) => patchAuth(d, 'api_key', { in_location }));
            }}
          >
            <option value="header">Header</option>
            <option value="query">Query</option>
          </SelectBox>
        </div>
      )}
    </div>
  );
}

function BodyEditor({ t, draft, edit }: { t: Dictionary; draft: HttpRequestSpec; edit: EditDraft }) {
  const body = draft.body ?? { mode: 'none' };
  return (
    <div className="flex flex-col gap-3">
      <Segmented
        options={BODY_MODES}
        current={highlightedBodyMode(body)}
        labelOf={(v) => t[BODY_LABEL[v]]}
        onChoose={(v) => edit((d) => switchBody(d, v))}
        testId="body-mode"
      />
      {body.mode === 'json' && (
        <textarea
          data-testid="body-json"
          rows={10}
          spellCheck={false}
          value={body.content}
          placeholder={'{"key": "value"}'}
          onChange={(e) => {
            const content = e.target.value;
            edit((d) => patchBody(d, 'json', { content }));
          }}
          className={textarea + ' w-full resize-y'}
        />
      )}
      {body.mode === 'raw' && (
        <div className="flex flex-col gap-2">
          <input
            data-testid="body-raw-content-type"
            value={body.content_type}
            placeholder="text/plain"
            spellCheck={false}
            onChange={(e) => {
              const content_type = e.target.value;
              edit((d) => patchBody(d, 'raw', { content_type }));
            }}
            className={input + ' w-64 font-mono'}
          />
          <textarea
            data-testid="body-raw"
            rows={9}
            spellCheck={false}
            value={body.content}
            onChange={(e) => {
              const content = e.target.value;
              edit((d) => patchBody(d, 'raw', { content }));
            }}
            className={textarea + ' w-full resize-y'}
          />
        </div>
      )}
      {body.mode === 'form' && (
        <KeyValueEditor
          items={body.fields}
          onChange={(fields) => edit((d) => setFormFields(d, fields))}
          keyPlaceholder={t.keyLabel}
          valuePlaceholder={t.valueLabel}
          addLabel={t.addRow}
          testId="form"
        />
      )}
    </div>
  );
}

function GraphqlEditor({ draft, edit }: { draft: HttpRequestSpec; edit: EditDraft }) {
  const { query, variables } = graphqlFields(draft.body ?? { mode: 'none' });
  return (
    <div className="grid grid-cols-1 gap-3 @xl:grid-cols-2">
      <label className="flex min-w-0 flex-col gap-1">
        <span className={fieldTitle}>Query / Mutation</span>
        <textarea
          data-testid="graphql-query"
          rows={10}
          spellCheck={false}
          value={query}
          placeholder="query GetUser($id: ID!) { user(id: $id) { id name } }"
          onChange={(e) => {
            const text = e.target.value;
            edit((d) => setGraphql(d, { query: text }));
          }}
          className={textarea + ' w-full resize-y'}
        />
      </label>
      <label className="flex min-w-0 flex-col gap-1">
        <span className={fieldTitle}>Variables (JSON)</span>
        <textarea
          data-testid="graphql-variables"
          rows={10}
          spellCheck={false}
          value={variables}
          placeholder={'{"id": "1"}'}
          onChange={(e) => {
            const text = e.target.value;
            edit((d) => setGraphql(d, { variables: text }));
          }}
          className={textarea + ' w-full resize-y'}
        />
      </label>
    </div>
  );
}

function RemoveButton({ testId, onClick }: { testId: string; onClick: () => void }) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-label="Remove row"
      title="Remove row"
      onClick={onClick}
      className={btnGhost + ' h-8 w-8 shrink-0 hover:text-rose-400'}
    >
      <Trash2 size={14} aria-hidden />
    </button>
  );
}

function AddRowButton({ t, testId, onClick }: { t: Dictionary; testId: string; onClick: () => void }) {
  return (
    <div>
      <button type="button" data-testid={testId} onClick={onClick} className={btn}>
        <Plus size={14} aria-hidden />
        {t.addRow}
      </button>
    </div>
  );
}

function AssertionsEditor({ t, draft, edit }: { t: Dictionary; draft: HttpRequestSpec; edit: EditDraft }) {
  const rows = draft.assertions ?? [];
  return (
    <div className="flex flex-col gap-1.5">
      {rows.map((a, i) => (
        <div key={a.id + ':' + i} className="flex items-center gap-1.5">
          <input
            type="checkbox"
            data-testid={`assertion-enabled-${i}`}
            aria-label={a.kind}
            checked={a.enabled}
            onChange={(e) => {
              const enabled = e.target.checked;
              edit((d) => updateAssertion(d, i, { enabled }));
            }}
            className="h-3.5 w-3.5 shrink-0 accent-indigo-500"
          />
          <SelectBox
            boxClassName="w-48 shrink-0"
            className="font-mono"
            data-testid={`assertion-kind-${i}`}
            value={a.kind}
            onChange={(e) => {
              const kind = e.target.value as AssertionKind;
              edit((d) => updateAssertion(d, i, { kind }));
            }}
          >
            {ASSERTION_KINDS.map((k) => (
              <option key={k} value={k}>
                {k}
              </option>
            ))}
          </SelectBox>
          <input
            data-testid={`assertion-target-${i}`}
            value={a.target}
            placeholder="field / header"
            spellCheck={false}
            onChange={(e) => {
              const target = e.target.value;
              edit((d) => updateAssertion(d, i, { target }));
            }}
            className={input + ' min-w-0 flex-1 font-mono'}
          />
          <input
            data-testid={`assertion-expected-${i}`}
            value={a.expected}
            placeholder="expected"
            spellCheck={false}
            onChange={(e) => {
              const expected = e.target.value;
              edit((d) => updateAssertion(d, i, { expected }));
            }}
            className={input + ' min-w-0 flex-1 font-mono'}
          />
          <RemoveButton testId={`assertion-remove-${i}`} onClick={() => edit((d) => removeAssertion(d, i))} />
        </div>
      ))}
      <AddRowButton t={t} testId="assertion-add-row" onClick={() => edit((d) => addAssertion(d))} />
    </div>
  );
}

function ExtractEditor({ t, draft, edit }: { t: Dictionary; draft: HttpRequestSpec; edit: EditDraft }) {
  const rows = extractorsOf(draft);
  return (
    <div className="flex flex-col gap-1.5">
      <p className="pb-1 text-[11px] leading-snug text-slate-500">{t.extractEmptyHint}</p>
      {rows.map((x, i) => (
        <div key={x.id + ':' + i} className="flex flex-wrap items-center gap-1.5 @2xl:flex-nowrap">
          <input
            type="checkbox"
            data-testid={`extractor-enabled-${i}`}
            aria-label={x.targetVar || x.expression}
            checked={x.enabled}
            onChange={(e) => {
              const enabled = e.target.checked;
              edit((d) => updateExtractor(d, i, { enabled }));
            }}
            className="h-3.5 w-3.5 shrink-0 accent-indigo-500"
          />
          <SelectBox
            boxClassName="w-28 shrink-0"
            data-testid={`extractor-source-${i}`}
            aria-label={t.extractSource}
            value={x.source}
            onChange={(e) => {
              const source = e.target.value as ExtractorSource;
              edit((d) => updateExtractor(d, i, { source }));
            }}
          >
            {EXTRACTOR_SOURCES.map((s) => (
              <option key={s.value} value={s.value}>
                {s.label}
              </option>
            ))}
          </SelectBox>
          <input
            data-testid={`extractor-expression-${i}`}
            value={x.expression}
            placeholder={expressionPlaceholder(x.source)}
            spellCheck={false}
            onChange={(e) => {
              const expression = e.target.value;
              edit((d) => updateExtractor(d, i, { expression }));
            }}
            className={input + ' min-w-40 flex-[3] font-mono'}
          />
          <input
            data-testid={`extractor-target-${i}`}
            value={x.targetVar}
            placeholder={t.extractTargetVar}
            aria-label={t.extractTargetVar}
            spellCheck={false}
            onChange={(e) => {
              const targetVar = e.target.value;
              edit((d) => updateExtractor(d, i, { targetVar }));
            }}
            className={input + ' min-w-28 flex-[2] font-mono'}
          />
          <label className="inline-flex shrink-0 items-center gap-1 text-xs text-slate-400">
            <input
              type="checkbox"
              data-testid={`extractor-secret-${i}`}
              checked={x.secret}
              onChange={(e) => {
                const secret = e.target.checked;
                edit((d) => updateExtractor(d, i, { secret }));
              }}
              className="h-3.5 w-3.5 accent-indigo-500"
            />
            {t.extractSecret}
          </label>
          <RemoveButton testId={`extractor-remove-${i}`} onClick={() => edit((d) => removeExtractor(d, i))} />
        </div>
      ))}
      <AddRowButton t={t} testId="extractor-add-row" onClick={() => edit((d) => addExtractor(d))} />
    </div>
  );
}
