import { useCallback, useMemo, useState } from 'react';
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
import { useCalm } from './components/common/useCalm';

/**
 * The capture proxy's live fields: a batch of captured requests changes them
 * at every display frame, and only the proxy mode shows them.
 */
const PROXY_LIVE_FIELDS = ['proxyEntries', 'proxyStat'] as const;
const stateOf = (view: WorkbenchView) => view.state;

export function App() {
  const view = useWorkbench();
  const { state } = view;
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

  // Everything but the proxy mode is built from the calm view, so that the
  // capture's batches rebuild only the proxy mode.
  const calm = useCalm(view, stateOf, PROXY_LIVE_FIELDS);
  const paneView = state.mode === 'proxy' ? view : calm;
  const onImport = useCallback(() => openDialog('import'), [openDialog]);
  const onExport = useCallback((collectionId: string) => openDialog('export', { collectionId }), [openDialog]);
  const onOpenCode = useCallback<ModePaneProps['onOpenCode']>(
    (request, variables) => openDialog('code', { request, variables }),
    [openDialog],
  );

  const header = useMemo(
    () => (
      <Header
        t={t}
        preview={preview}
        mode={calm.state.mode}
        onMode={calm.wb.setMode}
        environments={calm.state.environments}
        onEnvironment={(id) => void calm.wb.selectEnvironment(id)}
        onOpenEnvironments={() => openDialog('environments')}
        theme={theme}
        onCycleTheme={cycleTheme}
        locale={locale}
        onToggleLocale={toggleLocale}
        onOpenSettings={() => openDialog('settings')}
      />
    ),
    [t, preview, calm, theme, cycleTheme, locale, toggleLocale, openDialog],
  );
  const sidebar = useMemo(
    () => <Sidebar t={t} view={calm} onImport={onImport} onExport={onExport} />,
    [t, calm, onImport, onExport],
  );
  const pane = useMemo(
    () => <ModePane key={paneView.state.mode} t={t} locale={locale} view={paneView} onOpenCode={onOpenCode} />,
    [t, locale, paneView, onOpenCode],
  );
  const dialogLayer = useMemo(
    () => <DialogLayer t={t} locale={locale} view={calm} open={dialogs} onClose={closeDialog} />,
    [t, locale, calm, dialogs, closeDialog],
  );

  return (
    <div className="flex h-full flex-col overflow-hidden bg-slate-950 text-slate-200">
      {header}
      <div className="flex min-h-0 flex-1">
        {sidebar}
        <main className="min-w-0 flex-1 overflow-hidden">{pane}</main>
      </div>
      {dialogLayer}
      <Toast text={calm.state.toast} />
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
