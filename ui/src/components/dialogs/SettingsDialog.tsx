import { useState, useSyncExternalStore } from 'react';
import { Download, RefreshCw } from 'lucide-react';
import type { Dictionary } from '../../i18n';
import type { AppInfo, AppSettings } from '../../model/types';
import { DEFAULT_TIMEOUT_MS } from '../../model/defaults';
import { CheckboxField } from '../common/CheckboxField';
import { FallbackNumberField } from '../common/FallbackNumberField';
import { TIMEOUT_RULE, checkFields } from '../../model/numberField';
import { btn, btnPrimary, input, textarea } from '../common/styles';
import { DialogFrame } from './DialogFrame';
import { saveThenClose } from './saveThenClose';
import {
  ABOUT_TAGLINE,
  EXCLUDE_HOSTS_PLACEHOLDER,
  aboutLine,
  excludeHostsText,
  settingsDraft,
  settingsToSave,
} from './settingsModel';
import {
  createUpdateFlow,
  isUpdateBusy,
  updateFailureText,
  progressFigure,
  progressWidth,
  type UpdateDeps,
  type UpdateFlow,
  type UpdateState,
} from './updateFlow';

// The form's labels are sentences (the exclude-hosts one is long), so they
// keep their own case.
const fieldLabel = 'text-xs font-medium text-slate-400';

export interface SettingsDialogProps {
  t: Dictionary;
  settings: AppSettings;
  appInfo: AppInfo | null;
  /** The shell's updater and restart; the update state lives as long as the dialog. */
  updater: UpdateDeps;
  /** Saves the draft; true when saved (the dialog then closes). */
  onSave: (draft: AppSettings) => Promise<boolean>;
  onClose: () => void;
}

/**
 * The workbench settings (time-out, redirects, the proxy's exclude hosts)
 * edited in a private draft, and the about box with the update controls.
 */
export function SettingsDialog({ t, settings, appInfo, updater, onSave, onClose }: SettingsDialogProps) {
  const [updates] = useState(() => createUpdateFlow(updater));
  const [desktop] = useState(() => updater.hasShell());
  const [draft, setDraft] = useState(() => settingsDraft(settings));
  const [hostsText, setHostsText] = useState(() => excludeHostsText(draft.proxyExcludeHosts));
  const [saving, setSaving] = useState(false);
  const update = useSyncExternalStore(updates.subscribe, updates.getState);

  const timeout = checkFields([{ label: t.defaultTimeout, value: draft.defaultTimeoutMs, rule: TIMEOUT_RULE }], t);
  const save = () => {
    // A time-out the core could not read is refused here, with its message under the field.
    if (!timeout.ok) return;
    const sent = { ...draft, defaultTimeoutMs: timeout.values[0] };
    return saveThenClose(() => onSave(settingsToSave(sent, hostsText)), { setSaving, close: onClose });
  };

  return (
    <DialogFrame
      size="settings"
      title={t.settingsTitle}
      closeLabel={t.close}
      onClose={onClose}
      testId="settings-dialog"
      bodyClassName="flex flex-col gap-4 p-4"
      footer={
        <>
          <button type="button" data-testid="settings-cancel" onClick={onClose} className={btn}>
            {t.cancel}
          </button>
          <button
            type="button"
            data-testid="settings-save"
            disabled={saving}
            onClick={() => void save()}
            className={btnPrimary}
          >
            {t.saveChanges}
          </button>
        </>
      }
    >
      <label className="flex flex-col gap-1.5">
        <span className={fieldLabel}>{t.defaultTimeout}</span>
        <FallbackNumberField
          data-testid="settings-timeout"
          value={draft.defaultTimeoutMs}
          fallback={DEFAULT_TIMEOUT_MS}
          min={500}
          max={300000}
          rule={TIMEOUT_RULE}
          onValue={(n) => setDraft((d) => ({ ...d, defaultTimeoutMs: n }))}
          className={input + ' w-full font-mono'}
        />
        {!timeout.ok && (
          <span data-testid="settings-timeout-error" role="alert" className="text-[11px] leading-snug text-rose-400">
            {timeout.message}
          </span>
        )}
      </label>

      <CheckboxField
        testId="settings-redirects"
        checked={draft.followRedirects}
        onChange={(followRedirects) => setDraft((d) => ({ ...d, followRedirects }))}
      >
        {t.followRedirects}
      </CheckboxField>

      <label className="flex flex-col gap-1.5">
        <span className={fieldLabel}>{t.proxyExcludeHosts}</span>
        <textarea
          data-testid="settings-exclude-hosts"
          rows={3}
          value={hostsText}
          placeholder={EXCLUDE_HOSTS_PLACEHOLDER}
          spellCheck={false}
          onChange={(e) => setHostsText(e.target.value)}
          className={textarea + ' w-full resize-y'}
        />
        <span className="text-[11px] leading-snug text-slate-500">{t.proxyExcludeHostsHint}</span>
      </label>

      <AboutBox t={t} appInfo={appInfo} desktop={desktop} update={update} updates={updates} />
    </DialogFrame>
  );
}

interface AboutBoxProps {
  t: Dictionary;
  appInfo: AppInfo | null;
  desktop: boolean;
  update: UpdateState;
  updates: UpdateFlow;
}

function AboutBox({ t, appInfo, desktop, update, updates }: AboutBoxProps) {
  const busy = isUpdateBusy(update);
  const checking = update.phase === 'checking';
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-3 rounded-lg border border-slate-800 bg-slate-950 p-3">
        <div className="min-w-0 flex-1">
          <div data-testid="settings-about" className="break-words text-xs font-semibold text-slate-100">
            {aboutLine(appInfo)}
          </div>
          <div className="mt-0.5 break-words text-[11px] leading-snug text-slate-500">{ABOUT_TAGLINE}</div>
        </div>
        <button
          type="button"
          data-testid="update-check"
          disabled={!desktop || busy}
          onClick={() => void updates.check()}
          className={btn + ' shrink-0'}
        >
          <RefreshCw size={14} aria-hidden className={busy ? 'animate-spin' : ''} />
          {checking ? t.checkingUpdates : t.checkForUpdates}
        </button>
      </div>
      {!desktop && <div className="text-[11px] text-slate-500">{t.updateDesktopOnly}</div>}
      <UpdateStatus t={t} update={update} updates={updates} />
    </div>
  );
}

function UpdateStatus({ t, update, updates }: { t: Dictionary; update: UpdateState; updates: UpdateFlow }) {
  switch (update.phase) {
    case 'up_to_date':
      return (
        <div data-testid="update-status" className="text-xs text-emerald-400">
          {t.updateUpToDate}
        </div>
      );
    case 'available':
      return (
        <div className="flex items-center gap-2 rounded-lg border border-indigo-500/40 bg-indigo-950 px-3 py-2">
          <span data-testid="update-status" className="min-w-0 flex-1 truncate text-xs text-indigo-200">
            {t.updateAvailable}: v{update.update?.version}
          </span>
          <button
            type="button"
            data-testid="update-install"
            onClick={() => void updates.install()}
            className={btnPrimary + ' shrink-0'}
          >
            <Download size={14} aria-hidden />
            {t.updateInstall}
          </button>
        </div>
      );
    case 'downloading':
      return (
        <div className="flex flex-col gap-1.5">
          <div data-testid="update-status" className="flex items-center text-xs text-slate-300">
            <span className="min-w-0 flex-1 truncate">{t.updateDownloading}...</span>
            <span data-testid="update-percent" className="shrink-0 font-mono">
              {progressFigure(update.percent)}
            </span>
          </div>
          <div className="h-1.5 overflow-hidden rounded-full bg-slate-800">
            <div
              data-testid="update-progress-bar"
              className="h-full rounded-full bg-indigo-500"
              style={{ width: `${progressWidth(update.percent)}%` }}
            />
          </div>
        </div>
      );
    case 'error':
      return (
        <div
          data-testid="update-status"
          className="whitespace-pre-wrap break-words rounded-lg border border-rose-500/40 bg-rose-950 px-3 py-2 text-xs text-rose-300"
        >
          {updateFailureText(update, t)}
        </div>
      );
    default:
      return null;
  }
}
