import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Check, Code2, Copy, Loader2, Save, Send } from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { WorkbenchView } from '../../state/useWorkbench';
import type { EnvVariable, HttpRequestSpec } from '../../model/types';
import {
  addExtractorFromFilter,
  appendToUrl,
  methodOptions,
  sendUnlessBusy,
  setMethod,
  setName,
  setUrl,
  type RequestTab,
} from '../../model/editor';
import { resolvedPreviewUrl } from '../../model/resolve';
import { suggestExtractVarName } from '../../model/jsonpath';
import { methodTone, type Tone } from '../../model/format';
import { DynamicVarPicker } from '../common/DynamicVarPicker';
import { SelectBox } from '../common/SelectBox';
import { btn, btnPrimary, input } from '../common/styles';
import { ResponseViewer } from '../response/ResponseViewer';
import { RequestTabs, type EditDraft } from './RequestTabs';

export interface HttpViewProps {
  t: Dictionary;
  locale: Locale;
  view: WorkbenchView;
  /** Opens the code generator with the draft and the active profile's variables. */
  onOpenCode: (request: HttpRequestSpec, variables: EnvVariable[]) => void;
}

/** How long "Copy cURL" shows "copied" after a successful copy. */
export const CURL_COPIED_MS = 1600;

const METHOD_TEXT: Record<Tone, string> = {
  green: 'text-emerald-400!',
  blue: 'text-sky-400!',
  amber: 'text-amber-400!',
  red: 'text-rose-400!',
  indigo: 'text-indigo-400!',
};

/** The "http" mode: the request editor beside the response viewer. */
export function HttpView({ t, locale, view, onOpenCode }: HttpViewProps) {
  const { state, wb, activeEnvVars } = view;
  const draft = state.activeRequest;
  const [tab, setTab] = useState<RequestTab>('params');
  const [curlCopied, setCurlCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  // Every edit starts from the draft as the workbench holds it right now, so
  // two edits between renders never undo each other.
  const edit: EditDraft = useCallback((op) => wb.setActiveRequest(op(wb.getState().activeRequest)), [wb]);

  const preview = useMemo(
    () => resolvedPreviewUrl(draft.url, draft.params, activeEnvVars),
    [draft.url, draft.params, activeEnvVars],
  );

  const send = () => sendUnlessBusy(wb);

  const onUrlKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    e.preventDefault();
    send();
  };

  const copyCurl = async () => {
    if (!(await wb.copyCurl())) return;
    setCurlCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCurlCopied(false), CURL_COPIED_MS);
  };

  const onAddExtractor = useCallback(
    (expression: string) => {
      const made = addExtractorFromFilter(wb.getState().activeRequest, expression, suggestExtractVarName);
      if (!made) return;
      wb.setActiveRequest(made.draft);
      setTab('extract');
      wb.notify(`${t.extractorAdded}: ${made.extractor.name}`);
    },
    [wb, t],
  );

  const loading = state.httpLoading;

  return (
    <section data-mode="http" className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 flex-col gap-2 border-b border-slate-800 bg-slate-900 px-3 py-2">
        <div className="flex min-w-0 items-center gap-2">
          <input
            data-testid="request-name"
            value={draft.name}
            onChange={(e) => {
              const name = e.target.value;
              edit((d) => setName(d, name));
            }}
            className={
              'h-8 w-48 shrink-0 rounded-md border border-transparent bg-transparent px-2 text-sm font-semibold ' +
              'text-slate-100 outline-none transition-colors duration-150 hover:border-slate-700 ' +
              'focus:border-indigo-500 focus:bg-slate-950'
            }
          />
          <div
            data-testid="resolved-preview"
            title={preview}
            className="min-w-0 flex-1 truncate text-xs text-slate-500"
          >
            {t.resolvedPreview}
            {': '}
            <span className="font-mono text-slate-300">{preview}</span>
          </div>
          <DynamicVarPicker t={t} locale={locale} onPick={(token) => edit((d) => appendToUrl(d, token))} />
          <button
            type="button"
            data-testid="generate-code"
            onClick={() => onOpenCode(wb.getState().activeRequest, activeEnvVars)}
            className={btn}
          >
            <Code2 size={14} aria-hidden />
            {t.generateCode}
          </button>
          <button type="button" data-testid="copy-curl" onClick={() => void copyCurl()} className={btn}>
            {curlCopied ? <Check size={14} className="text-emerald-400" aria-hidden /> : <Copy size={14} aria-hidden />}
            {curlCopied ? t.copied : t.copyCurl}
          </button>
          <button
            type="button"
            data-testid="save-request"
            onClick={() => void wb.saveActiveRequest()}
            className={btn + ' border-indigo-500/50 text-indigo-300 hover:border-indigo-500'}
          >
            <Save size={14} aria-hidden />
            {t.save}
          </button>
        </div>

        <div className="flex min-w-0 items-center gap-2">
          <SelectBox
            boxClassName="w-28 shrink-0"
            data-testid="request-method"
            value={draft.method}
            onChange={(e) => {
              const method = e.target.value;
              edit((d) => setMethod(d, method));
            }}
            className={'h-9 font-mono font-semibold ' + METHOD_TEXT[methodTone(draft.method)]}
          >
            {methodOptions(draft.method).map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </SelectBox>
          <input
            data-testid="request-url"
            value={draft.url}
            placeholder="https://api.example.com/v1/resource"
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => {
              const url = e.target.value;
              edit((d) => setUrl(d, url));
            }}
            onKeyDown={onUrlKey}
            className={input + ' h-9 min-w-0 flex-1 font-mono text-[13px]'}
          />
          <button
            type="button"
            data-testid="send-button"
            disabled={loading}
            aria-busy={loading}
            onClick={send}
            className={btnPrimary + ' h-9 min-w-28 shrink-0 px-4'}
          >
            {loading ? <Loader2 size={14} className="animate-spin" aria-hidden /> : <Send size={14} aria-hidden />}
            {loading ? t.sending : t.send}
          </button>
        </div>
      </div>

      {/* Side by side from 1280 px: below that a half of the main pane is
          narrower than the seven request tabs or the five response views. */}
      <div className="grid min-h-0 flex-1 grid-cols-1 grid-rows-2 xl:grid-cols-2 xl:grid-rows-1">
        <div className="min-h-0 min-w-0 border-b border-slate-800 bg-slate-900 xl:border-b-0 xl:border-r">
          <RequestTabs t={t} draft={draft} tab={tab} onTab={setTab} edit={edit} />
        </div>
        <div className="min-h-0 min-w-0">
          <ResponseViewer t={t} locale={locale} view={view} onAddExtractor={onAddExtractor} />
        </div>
      </div>
    </section>
  );
}
