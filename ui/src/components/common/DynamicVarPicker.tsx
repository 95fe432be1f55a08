import { useEffect, useRef, useState } from 'react';
import { Check } from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import { dynamicVariableCatalog, dynamicVariableLabel } from '../../model/resolve';
import { btn } from './styles';

export interface DynamicVarPickerProps {
  t: Dictionary;
  locale: Locale;
  /** Receives the chosen token; without it the picker only copies. */
  onPick?: (token: string) => void;
  /** Where the popover hangs from the button (right edge by default). */
  align?: 'left' | 'right';
}

/** How long a chosen entry shows "copied". */
export const PICKED_MS = 1200;

/**
 * The "{{$}}" button and its popover of the nine dynamic variables. A choice
 * goes to onPick, is copied to the clipboard and marked "copied" for a moment.
 */
export function DynamicVarPicker({ t, locale, onPick, align = 'right' }: DynamicVarPickerProps) {
  const [open, setOpen] = useState(false);
  const [picked, setPicked] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const choose = (token: string) => {
    onPick?.(token);
    void writeClipboard(token);
    setPicked(token);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setPicked((cur) => (cur === token ? null : cur)), PICKED_MS);
  };

  const idleAction = onPick ? t.insertVar : t.copyCode;

  return (
    <div ref={root} className="relative shrink-0">
      <button
        type="button"
        data-testid="dynamic-var-picker"
        title={t.dynamicVarsHint}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={btn + ' font-mono' + (open ? ' border-indigo-500 text-slate-100' : '')}
      >
        {'{{$}}'}
      </button>
      {open && (
        <div
          data-testid="dynamic-var-popover"
          role="dialog"
          aria-label={t.dynamicVars}
          className={
            'absolute top-full z-40 mt-1 w-80 rounded-lg border border-slate-700 bg-slate-900 p-2 shadow-xl ' +
            (align === 'right' ? 'right-0' : 'left-0')
          }
        >
          <div className="px-1 text-sm font-semibold text-slate-100">{t.dynamicVars}</div>
          <p className="px-1 pb-2 pt-0.5 text-[11px] leading-snug text-slate-500">{t.dynamicVarsHint}</p>
          <ul className="max-h-64 overflow-y-auto">
            {dynamicVariableCatalog.map((entry) => {
              const done = picked === entry.token;
              return (
                <li key={entry.token}>
                  <button
                    type="button"
                    data-testid="dynamic-var-option"
                    data-token={entry.token}
                    onClick={() => choose(entry.token)}
                    className="group flex w-full items-center gap-2 rounded-md px-1.5 py-1.5 text-left transition-colors duration-150 hover:bg-slate-800"
                  >
                    <span className="min-w-0 flex-1">
                      <span className="block truncate font-mono text-xs text-indigo-300">{entry.token}</span>
                      <span className="block truncate text-[11px] text-slate-400">
                        {dynamicVariableLabel(entry, locale)}
                      </span>
                    </span>
                    <span
                      className={
                        'inline-flex shrink-0 items-center gap-1 rounded px-1.5 py-0.5 text-[10px] ' +
                        (done
                          ? 'bg-emerald-950 text-emerald-300'
                          : 'text-slate-500 group-hover:bg-slate-950 group-hover:text-slate-200')
                      }
                    >
                      {done && <Check size={11} aria-hidden />}
                      {done ? t.copied : idleAction}
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </div>
  );
}

async function writeClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard?.writeText(text);
  } catch {
    // The token has been handed over already; a clipboard that refuses is no fault of the choice.
  }
}
