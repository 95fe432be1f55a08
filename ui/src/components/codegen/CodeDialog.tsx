import { useMemo, useState } from 'react';
import type { Dictionary, Locale } from '../../i18n';
import type { EnvVariable, HttpRequestSpec } from '../../model/types';
import { codeTargets, generateClientCode, type CodeTargetId } from '../../model/codegen';
import { errorText } from '../../bridge/errors';
import { CheckboxField } from '../common/CheckboxField';
import { CopyButton } from '../common/CopyButton';
import { btn } from '../common/styles';
import { useCopiedFlag } from '../common/useCopiedFlag';
import { DialogFrame } from '../dialogs/DialogFrame';

export interface CodeDialogProps {
  t: Dictionary;
  locale: Locale;
  /** The request as edited when the dialog opened. */
  request: HttpRequestSpec;
  /** The active profile's variables. */
  variables: EnvVariable[];
  onClose: () => void;
  notify: (text: string) => void;
}

/**
 * Turns the request into a client snippet for one of the targets, secrets
 * masked unless the switch is turned off. Everything happens in the page:
 * nothing is sent to the core.
 */
export function CodeDialog({ t, request, variables, onClose, notify }: CodeDialogProps) {
  const [target, setTarget] = useState<CodeTargetId>('curl');
  const [mask, setMask] = useState(true);
  const [copied, flashCopied] = useCopiedFlag();

  // Recomputed on every change, so dynamic values come out fresh.
  const snippet = useMemo(
    () => generateClientCode(request, variables, target, { maskSecrets: mask }),
    [request, variables, target, mask],
  );

  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error('The clipboard is not available here');
      await navigator.clipboard.writeText(snippet);
      flashCopied();
    } catch (e) {
      notify(errorText(e));
    }
  };

  return (
    <DialogFrame
      size="export"
      title={t.codeModalTitle}
      closeLabel={t.close}
      onClose={onClose}
      testId="code-dialog"
      bodyClassName="flex min-h-[360px] flex-col gap-3 p-4"
      footer={
        <button type="button" data-testid="code-close" onClick={onClose} className={btn}>
          {t.close}
        </button>
      }
    >
      <div className="flex flex-wrap gap-1.5" role="group" aria-label={t.generateCode}>
        {codeTargets.map(({ id, label }) => {
          const current = id === target;
          return (
            <button
              key={id}
              type="button"
              data-testid={`code-target-${id}`}
              aria-pressed={current}
              onClick={() => setTarget(id)}
              className={
                'inline-flex h-7 items-center rounded-md border px-2.5 text-xs transition-colors duration-150 ' +
                (current
                  ? 'border-indigo-500 bg-indigo-600 font-medium text-white'
                  : 'border-slate-800 bg-slate-950 text-slate-400 hover:border-slate-700 hover:text-slate-100')
              }
            >
              {label}
            </button>
          );
        })}
      </div>

      <div className="flex flex-wrap items-center gap-x-3 gap-y-1">
        <CheckboxField testId="code-mask" checked={mask} onChange={setMask} className="min-w-0">
          <span className="shrink-0">{t.maskSecretsToggle}</span>
        </CheckboxField>
        {/* The hint has a line of its own: in English it is wider than the
            dialog's row beside the switch. */}
        <span data-testid="code-mask-hint" className="order-last basis-full text-xs text-slate-500">
          {t.maskSecretsHint}
        </span>
        <CopyButton
          testId="code-copy"
          copied={copied}
          label={t.copyCode}
          copiedLabel={t.copied}
          onClick={() => void copy()}
          className="ml-auto shrink-0"
        />
      </div>

      <div className="min-h-0 flex-1 overflow-auto rounded-lg border border-slate-800 bg-slate-950 p-3">
        <pre
          data-testid="code-snippet"
          className="m-0 whitespace-pre-wrap break-words font-mono text-xs leading-relaxed text-slate-200"
        >
          {snippet}
        </pre>
      </div>
    </DialogFrame>
  );
}
