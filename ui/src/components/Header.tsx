import {
  Activity,
  Gauge,
  Globe,
  Languages,
  Leaf,
  ListChecks,
  Moon,
  Network,
  Server,
  Settings,
  Sun,
  type LucideIcon,
} from 'lucide-react';
import type { Dictionary, DictKey } from '../i18n';
import type { Locale } from '../i18n';
import type { Theme } from '../prefs';
import type { EnvironmentsFile } from '../model/types';
import { MODES, type Mode } from '../state/workbench';

const MODE_LABEL: Record<Mode, DictKey> = {
  http: 'modeHttp',
  runner: 'modeRunner',
  stream: 'modeStream',
  proxy: 'modeProxy',
  mock: 'modeMock',
  benchmark: 'modeBenchmark',
};

const MODE_ICON: Record<Mode, LucideIcon> = {
  http: Globe,
  runner: ListChecks,
  stream: Activity,
  proxy: Network,
  mock: Server,
  benchmark: Gauge,
};

const THEME_LABEL: Record<Theme, DictKey> = { light: 'themeLight', eyecare: 'themeEyecare', dark: 'themeDark' };
const THEME_ICON: Record<Theme, LucideIcon> = { light: Sun, eyecare: Leaf, dark: Moon };

export interface HeaderProps {
  t: Dictionary;
  preview: boolean;
  mode: Mode;
  onMode: (mode: Mode) => void;
  environments: EnvironmentsFile;
  onEnvironment: (profileId: string) => void;
  onOpenEnvironments: () => void;
  theme: Theme;
  onCycleTheme: () => void;
  locale: Locale;
  onToggleLocale: () => void;
  onOpenSettings: () => void;
}

const iconButton =
  'inline-flex h-8 items-center gap-1.5 rounded-md border border-slate-800 bg-slate-900 px-2 text-xs ' +
  'text-slate-300 transition-colors duration-150 hover:border-slate-700 hover:text-slate-100';

export function Header(props: HeaderProps) {
  const { t } = props;
  const ThemeIcon = THEME_ICON[props.theme];
  const themeLabel = t[THEME_LABEL[props.theme]];
  return (
    <header className="flex h-12 w-full shrink-0 items-center gap-3 border-b border-slate-800 bg-slate-900 px-3">
      <div className="flex min-w-0 items-center gap-2">
        <img src="./app-icon.png" alt="" className="h-7 w-7 shrink-0 rounded-md" />
        <span className="text-sm font-semibold text-slate-100">{t.appName}</span>
        <span className="hidden truncate text-xs text-slate-500 xl:inline">{t.appSubtitle}</span>
        {props.preview && (
          <span className="rounded-full border border-amber-500/40 bg-amber-950 px-2 py-0.5 text-[10px] text-amber-300">
            {t.previewBadge}
          </span>
        )}
      </div>

      <nav className="flex min-w-0 flex-1 items-center justify-center gap-1 overflow-x-auto">
        {MODES.map((m) => {
          const Icon = MODE_ICON[m];
          const current = m === props.mode;
          return (
            <button
              key={m}
              type="button"
              aria-pressed={current}
              title={t[MODE_LABEL[m]]}
              onClick={() => props.onMode(m)}
              className={
                'inline-flex h-8 shrink-0 items-center gap-1.5 rounded-md px-2.5 text-xs transition-colors duration-150 ' +
                (current
                  ? 'bg-indigo-600 text-white'
                  : 'text-slate-400 hover:bg-slate-800 hover:text-slate-100')
              }
            >
              <Icon size={14} aria-hidden />
              {/* In a narrow window only the current mode keeps its label beside the icon. */}
              <span className={current ? '' : 'hidden min-[1440px]:inline'}>{t[MODE_LABEL[m]]}</span>
            </button>
          );
        })}
      </nav>

      <div className="flex shrink-0 items-center gap-1.5">
        <select
          aria-label={t.environments}
          value={props.environments.activeId}
          onChange={(e) => props.onEnvironment(e.target.value)}
          className="h-8 max-w-40 rounded-md border border-slate-800 bg-slate-950 px-2 text-xs text-slate-200 outline-none focus:border-indigo-500"
        >
          {props.environments.profiles.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
        <button type="button" title={t.environments} onClick={props.onOpenEnvironments} className={iconButton + ' font-mono'}>
          {'{{}}'}
        </button>
        <button type="button" title={themeLabel} onClick={props.onCycleTheme} className={iconButton}>
          <ThemeIcon size={14} aria-hidden />
          <span className="hidden 2xl:inline">{themeLabel}</span>
        </button>
        <button type="button" title="Switch Language" onClick={props.onToggleLocale} className={iconButton}>
          <Languages size={14} aria-hidden />
          <span>{props.locale === 'zh-CN' ? 'EN' : '中文'}</span>
        </button>
        <button type="button" title={t.settings} aria-label={t.settings} onClick={props.onOpenSettings} className={iconButton}>
          <Settings size={14} aria-hidden />
        </button>
      </div>
    </header>
  );
}
