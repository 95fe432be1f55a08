import type { Dictionary, Locale } from '../i18n';
import type { WorkbenchView } from '../state/useWorkbench';
import type { EnvVariable, HttpRequestSpec } from '../model/types';
import { commands } from '../bridge/commands';
import { saveTextFile } from '../bridge/files';
import { hasShellBridge } from '../bridge/shell';
import { checkForUpdate, relaunch } from '../bridge/updater';
import type { UpdateDeps } from './dialogs/updateFlow';
import { EnvironmentsDialog } from './dialogs/EnvironmentsDialog';
import { ImportDialog } from './dialogs/ImportDialog';
import { ExportDialog } from './dialogs/ExportDialog';
import { SettingsDialog } from './dialogs/SettingsDialog';
import { CodeDialog } from './codegen/CodeDialog';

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

/** The desktop shell's updater and restart. */
const shellUpdater: UpdateDeps = {
  hasShell: hasShellBridge,
  check: (options) => checkForUpdate(options),
  relaunch,
};

const writeClipboard = (text: string) => navigator.clipboard.writeText(text);

/**
 * Draws the open dialogs over the window. Each dialog is created when opened
 * and discarded, with its draft, when closed.
 */
export function DialogLayer({ t, locale, view, open, onClose }: DialogLayerProps) {
  const { state, wb } = view;
  return (
    <>
      {open.environments && (
        <EnvironmentsDialog
          t={t}
          locale={locale}
          environments={state.environments}
          onSave={wb.saveEnvironments}
          onClose={() => onClose('environments')}
        />
      )}
      {open.import && (
        <ImportDialog
          t={t}
          onImportCurl={wb.importCurl}
          onImportSpec={wb.importSpec}
          onClose={() => onClose('import')}
        />
      )}
      {open.export && (
        <ExportDialog
          t={t}
          collections={state.collections}
          collectionId={open.export.collectionId}
          exportSpec={commands.exportCollectionSpec}
          saveTextFile={saveTextFile}
          writeClipboard={writeClipboard}
          notify={wb.notify}
          onClose={() => onClose('export')}
        />
      )}
      {open.settings && (
        <SettingsDialog
          t={t}
          settings={state.settings}
          appInfo={state.appInfo}
          updater={shellUpdater}
          onSave={wb.saveSettings}
          onClose={() => onClose('settings')}
        />
      )}
      {open.code && (
        <CodeDialog
          t={t}
          locale={locale}
          request={open.code.request ?? state.activeRequest}
          variables={open.code.variables ?? view.activeEnvVars}
          notify={wb.notify}
          onClose={() => onClose('code')}
        />
      )}
    </>
  );
}
