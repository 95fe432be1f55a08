import { useCallback, useState } from 'react';
import { Header } from './components/Header';
import { Toast } from './components/Toast';
import { hasShellBridge } from './bridge/shell';
import { dictionaryFor, type Dictionary, type Locale } from './i18n';
import { usePrefs } from './state/usePrefs';
import { useWorkbench, type WorkbenchView } from './state/useWorkbench';
import { DialogLayer, type DialogKind, type DialogOptions, type OpenDialogs } from './components/DialogLayer';
import { Sidebar } from './components/sidebar/Sidebar';
import { HttpView } from './components/http/HttpView';
import { RunnerMode } from './components/runner/RunnerMode';
import { BenchmarkMode } from './components/benchmark/BenchmarkMode';
import { StreamMode } from './components/stream/StreamMode';
import { ProxyMode } from './components/proxy/ProxyMode';
import { MockMode } from './components/mock/MockMode';

export function App() {
  const view = useWorkbench();
  const { state, wb } = view;
  const { theme, locale, cycleTheme, toggleLocale } = usePrefs();
  const [preview] = useState(() => !hasShellBridge());
  const [dialogs, setDialogs] = useState<OpenDialogs>({});
  const t = dictionaryFor(locale);

  const openDialog = useCallback(
    (kind: DialogKind, options: DialogOptions = {}) => setDialogs((d) => ({ ...d, [kind]: options })),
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
        <Sidebar
          t={t}
          view={view}
          onImport={() => openDialog('import')}
          onExport={(collectionId) => openDialog('export', { collectionId })}
        />
        <main className="min-w-0 flex-1 overflow-hidden">
          <ModePane
            key={state.mode}
            t={t}
            locale={locale}
            view={view}
            onOpenCode={(request, variables) => openDialog('code', { request, variables })}
          />
        </main>
      </div>
      <DialogLayer t={t} locale={locale} view={view} open={dialogs} onClose={closeDialog} />
      <Toast text={state.toast} />
    </div>
  );
}

interface ModePaneProps {
  t: Dictionary;
  locale: Locale;
  view: WorkbenchView;
  onOpenCode: (request: WorkbenchView['state']['activeRequest'], variables: WorkbenchView['activeEnvVars']) => void;
}

/** The view of the current mode; keyed by mode so leaving a mode discards its own state. */
function ModePane({ t, locale, view, onOpenCode }: ModePaneProps) {
  const { state, wb } = view;
  switch (state.mode) {
    case 'http':
      return <HttpView t={t} locale={locale} view={view} onOpenCode={onOpenCode} />;
    case 'runner':
      return (
        <RunnerMode
          t={t}
          locale={locale}
          collections={state.collections}
          activeCollectionId={state.activeCollectionId}
          activeEnvVars={view.activeEnvVars}
          refreshEnvironments={wb.refreshEnvironments}
          notify={wb.notify}
        />
      );
    case 'stream':
      return <StreamMode t={t} locale={locale} activeEnvVars={view.activeEnvVars} notify={wb.notify} />;
    case 'proxy':
      return (
        <ProxyMode
          t={t}
          locale={locale}
          proxyStat={state.proxyStat}
          proxyEntries={state.proxyEntries}
          setProxyStat={wb.setProxyStat}
          setProxyEntries={wb.setProxyEntries}
          replayProxyEntry={wb.replayProxyEntry}
          notify={wb.notify}
        />
      );
    case 'mock':
      return <MockMode t={t} locale={locale} mockStat={state.mockStat} setMockStat={wb.setMockStat} notify={wb.notify} />;
    case 'benchmark':
      return (
        <BenchmarkMode
          t={t}
          locale={locale}
          activeRequest={state.activeRequest}
          activeEnvVars={view.activeEnvVars}
          notify={wb.notify}
        />
      );
  }
}
