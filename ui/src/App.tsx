import { useCallback, useState } from 'react';
import { Header } from './components/Header';
import { Toast } from './components/Toast';
import { hasShellBridge } from './bridge/shell';
import { dictionaryFor } from './i18n';
import { usePrefs } from './state/usePrefs';
import { useWorkbench } from './state/useWorkbench';
import type { Mode } from './state/workbench';
import { DialogLayer, type DialogKind, type OpenDialogs } from './components/DialogLayer';

export function App() {
  const { state, wb } = useWorkbench();
  const { theme, locale, cycleTheme, toggleLocale } = usePrefs();
  const [preview] = useState(() => !hasShellBridge());
  const [dialogs, setDialogs] = useState<OpenDialogs>({});
  const t = dictionaryFor(locale);

  const openDialog = useCallback(
    (kind: DialogKind, options: { collectionId?: string } = {}) => setDialogs((d) => ({ ...d, [kind]: options })),
    [],
  );
  const closeDialog = useCallback(
    (kind: DialogKind) =>
      setDialogs((d) => {
        const next = { ...d };
        delete next[kind];
        return next;
      }),
    [],
  );

  return (
    <div className="flex h-full flex-col overflow-hidden bg-slate-950 text-slate-200">
      <Header
        t={t}
        preview={preview}
        mode={state.mode}
        onMode={wb.setMode}
        environments={state.environments}
        onEnvironment={(id) => void wb.selectEnvironment(id)}
        onOpenEnvironments={() => openDialog('environments')}
        theme={theme}
        onCycleTheme={cycleTheme}
        locale={locale}
        onToggleLocale={toggleLocale}
        onOpenSettings={() => openDialog('settings')}
      />
      <div className="flex min-h-0 flex-1">
        <aside className="flex w-[272px] shrink-0 flex-col overflow-y-auto border-r border-slate-800 bg-slate-900" />
        <main className="min-w-0 flex-1 overflow-auto">
          <ModePane key={state.mode} mode={state.mode} />
        </main>
      </div>
      <DialogLayer open={dialogs} onClose={closeDialog} />
      <Toast text={state.toast} />
    </div>
  );
}

/** The view of the current mode; keyed by mode so leaving a mode discards its own state. */
function ModePane({ mode }: { mode: Mode }) {
  return <section data-mode={mode} className="h-full" />;
}
