import type { Dictionary, Locale } from '../i18n';
import type { WorkbenchView } from '../state/useWorkbench';
import type { EnvVariable, HttpRequestSpec } from '../model/types';

export type DialogKind = 'environments' | 'import' | 'export' | 'settings' | 'code';

export interface DialogOptions {
  /** The export dialog's collection. */
  collectionId?: string;
  /** The code generator's request and variables, as they were when it opened. */
  request?: HttpRequestSpec;
  variables?: EnvVariable[];
}

/** Open dialogs, at most one of each kind, with what each was opened for. */
export type OpenDialogs = Partial<Record<DialogKind, DialogOptions>>;

export interface DialogLayerProps {
  t: Dictionary;
  locale: Locale;
  view: WorkbenchView;
  open: OpenDialogs;
  onClose: (kind: DialogKind) => void;
}

/**
 * Draws the open dialogs over the window. Each dialog is created when opened
 * and discarded, with its draft, when closed.
 */
export function DialogLayer(_props: DialogLayerProps) {
  return null;
}
