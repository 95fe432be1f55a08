import { useEffect, useId, useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { btnGhost } from '../common/styles';

/** The panel sizes of the dialogs: widest width and tallest height. */
const PANEL_SIZE = {
  environments: 'max-w-[672px] max-h-[82vh]',
  import: 'max-w-[672px] max-h-[90vh]',
  export: 'max-w-[768px] max-h-[85vh]',
  settings: 'max-w-[448px] max-h-[90vh]',
} as const;

export type DialogSize = keyof typeof PANEL_SIZE;

export interface DialogFrameProps {
  size: DialogSize;
  title: string;
  /** The close button's accessible name. */
  closeLabel: string;
  onClose: () => void;
  /** Controls beside the close button. */
  titleExtra?: ReactNode;
  /** The buttons of the footer row, from left to right. */
  footer: ReactNode;
  /** The hook of the panel for the window tests. */
  testId: string;
  /** Classes of the body (its padding and layout). */
  bodyClassName?: string;
  children: ReactNode;
}

/**
 * A modal dialog over the whole window: the theme's backdrop and one
 * centred panel with a title row, the body and a footer of buttons at the
 * right. A click on the backdrop does not close it; only its own buttons do.
 */
export function DialogFrame(props: DialogFrameProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);

  // Keyboard focus moves into the dialog, so typing does not go on in the
  // view underneath.
  useEffect(() => {
    const el = panel.current;
    if (el && !el.contains(document.activeElement)) el.focus();
  }, []);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-(--hb-backdrop) p-4">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-testid={props.testId}
        className={
          'flex w-full flex-col overflow-hidden rounded-xl border border-slate-800 bg-slate-900 text-slate-200 ' +
          'shadow-2xl outline-none ' +
          PANEL_SIZE[props.size]
        }
      >
        <div className="flex shrink-0 items-center gap-2 border-b border-slate-800 px-4 py-3">
          <h2 id={titleId} className="min-w-0 flex-1 truncate text-sm font-semibold text-slate-100">
            {props.title}
          </h2>
          {props.titleExtra}
          <button
            type="button"
            data-testid="dialog-close"
            aria-label={props.closeLabel}
            title={props.closeLabel}
            onClick={props.onClose}
            className={btnGhost + ' h-8 w-8 shrink-0'}
          >
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className={'min-h-0 flex-1 overflow-y-auto ' + (props.bodyClassName ?? 'p-4')}>{props.children}</div>
        <div className="flex shrink-0 items-center justify-end gap-2 border-t border-slate-800 px-4 py-3">
          {props.footer}
        </div>
      </div>
    </div>
  );
}
