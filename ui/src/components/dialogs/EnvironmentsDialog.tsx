import { useState } from 'react';
import { Eye, EyeOff, Plus, Trash2 } from 'lucide-react';
import type { Dictionary, Locale } from '../../i18n';
import type { EnvVariable, EnvironmentsFile } from '../../model/types';
import { DynamicVarPicker } from '../common/DynamicVarPicker';
import { btn, btnGhost, btnPrimary, input } from '../common/styles';
import { DialogFrame } from './DialogFrame';
import { saveThenClose } from './saveThenClose';
import {
  addVariable,
  environmentsDraft,
  initialProfileId,
  isRevealed,
  removeVariable,
  revealAfterRemove,
  selectedProfile,
  toggleReveal,
  updateVariable,
  type RevealFlags,
} from './environmentsModel';

export interface EnvironmentsDialogProps {
  t: Dictionary;
  locale: Locale;
  environments: EnvironmentsFile;
  /** Saves the whole draft; true when saved (the dialog then closes). */
  onSave: (draft: EnvironmentsFile) => Promise<boolean>;
  onClose: () => void;
}

/**
 * Edits the variables of every profile in a private draft; "Save Changes"
 * stores the whole draft. Choosing a profile here only picks what is edited:
 * the active profile stays the header's choice.
 */
export function EnvironmentsDialog({ t, locale, environments, onSave, onClose }: EnvironmentsDialogProps) {
  const [draft, setDraft] = useState(() => environmentsDraft(environments));
  const [profileId, setProfileId] = useState(() => initialProfileId(environments));
  const [reveal, setReveal] = useState<RevealFlags>(() => new Set());
  const [saving, setSaving] = useState(false);
  const profile = selectedProfile(draft, profileId);
  const rows = profile?.variables ?? [];

  const change = (index: number, patch: Partial<EnvVariable>) =>
    setDraft((d) => updateVariable(d, profileId, index, patch));
  const remove = (index: number) => {
    setReveal((r) => revealAfterRemove(r, profileId, index, rows.length));
    setDraft((d) => removeVariable(d, profileId, index));
  };
  const save = () => saveThenClose(() => onSave(draft), { setSaving, close: onClose });

  return (
    <DialogFrame
      size="environments"
      title={t.envTitle}
      closeLabel={t.close}
      onClose={onClose}
      testId="environments-dialog"
      titleExtra={<DynamicVarPicker t={t} locale={locale} />}
      bodyClassName="flex flex-col gap-3 p-4"
      footer={
        <>
          <button type="button" data-testid="env-cancel" onClick={onClose} className={btn}>
            {t.cancel}
          </button>
          <button type="button" data-testid="env-save" disabled={saving} onClick={() => void save()} className={btnPrimary}>
            {t.saveChanges}
          </button>
        </>
      }
    >
      <div role="tablist" aria-label={t.environments} className="flex flex-wrap gap-1.5">
        {draft.profiles.map((p) => {
          const current = p.id === profileId;
          return (
            <button
              key={p.id}
              type="button"
              role="tab"
              aria-selected={current}
              data-testid="env-profile-tab"
              data-profile-id={p.id}
              onClick={() => setProfileId(p.id)}
              className={
                'inline-flex h-8 items-center rounded-md border px-3 text-xs transition-colors duration-150 ' +
                (current
                  ? 'border-indigo-500 bg-indigo-950 font-medium text-indigo-300'
                  : 'border-slate-800 bg-slate-950 text-slate-400 hover:border-slate-700 hover:text-slate-200')
              }
            >
              {p.name}
            </button>
          );
        })}
      </div>

      <div className="flex flex-col gap-1.5" data-testid="env-rows">
        {rows.map((v, i) => {
          const revealed = isRevealed(reveal, profileId, i);
          const hidden = v.secret && !revealed;
          return (
            <div key={`${profileId}-${i}`} className="flex items-center gap-1.5" data-testid="env-row">
              <input
                type="checkbox"
                data-testid={`env-enabled-${i}`}
                aria-label={v.key || 'baseUrl'}
                checked={v.enabled}
                onChange={(e) => change(i, { enabled: e.target.checked })}
                className="h-3.5 w-3.5 shrink-0 accent-indigo-500"
              />
              <input
                data-testid={`env-key-${i}`}
                value={v.key}
                placeholder="baseUrl"
                spellCheck={false}
                onChange={(e) => change(i, { key: e.target.value })}
                className={input + ' w-40 shrink-0 font-mono' + (v.enabled ? '' : ' opacity-60')}
              />
              <div className="relative min-w-0 flex-1">
                <input
                  data-testid={`env-value-${i}`}
                  type={hidden ? 'password' : 'text'}
                  value={v.value}
                  placeholder={t.valueLabel}
                  spellCheck={false}
                  autoComplete="off"
                  onChange={(e) => change(i, { value: e.target.value })}
                  className={
                    input + ' w-full font-mono' + (v.secret ? ' pr-8' : '') + (v.enabled ? '' : ' opacity-60')
                  }
                />
                {v.secret && (
                  <button
                    type="button"
                    data-testid={`env-reveal-${i}`}
                    aria-pressed={revealed}
                    aria-label={t.envSecret}
                    title={t.envSecret}
                    onClick={() => setReveal((r) => toggleReveal(r, profileId, i))}
                    className="absolute inset-y-0 right-0 inline-flex w-8 items-center justify-center text-slate-500 transition-colors duration-150 hover:text-slate-200"
                  >
                    {revealed ? <EyeOff size={14} aria-hidden /> : <Eye size={14} aria-hidden />}
                  </button>
                )}
              </div>
              <label className="inline-flex shrink-0 cursor-pointer items-center gap-1 text-[11px] text-slate-400">
                <input
                  type="checkbox"
                  data-testid={`env-secret-${i}`}
                  checked={v.secret}
                  onChange={(e) => change(i, { secret: e.target.checked })}
                  className="h-3.5 w-3.5 accent-indigo-500"
                />
                {t.envSecret}
              </label>
              <button
                type="button"
                data-testid={`env-remove-${i}`}
                aria-label="Remove row"
                title="Remove row"
                onClick={() => remove(i)}
                className={btnGhost + ' h-8 w-8 shrink-0 hover:text-rose-400'}
              >
                <Trash2 size={14} aria-hidden />
              </button>
            </div>
          );
        })}
      </div>

      <div>
        <button
          type="button"
          data-testid="env-add-row"
          disabled={!profile}
          onClick={() => setDraft((d) => addVariable(d, profileId))}
          className={btn}
        >
          <Plus size={14} aria-hidden />
          {t.addRow}
        </button>
      </div>
    </DialogFrame>
  );
}
