// The two preferences kept in the web view's local storage: theme and locale.
import type { Locale } from './i18n';

export type Theme = 'light' | 'eyecare' | 'dark';

export const THEME_KEY = 'harbinet.theme';
export const LOCALE_KEY = 'harbinet.locale';

const THEMES: readonly Theme[] = ['light', 'eyecare', 'dark'];

export interface UiPrefs {
  theme: Theme;
  locale: Locale;
}

type KeyValueStore = Pick<Storage, 'getItem' | 'setItem'>;

/** The page's local storage, or null where it cannot be reached. */
export function pageStorage(): KeyValueStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function read(storage: KeyValueStore | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

function write(storage: KeyValueStore | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // a full or locked storage only loses the preference
  }
}

export function readTheme(storage: KeyValueStore | null = pageStorage()): Theme {
  const v = read(storage, THEME_KEY);
  return (THEMES as readonly string[]).includes(v ?? '') ? (v as Theme) : 'light';
}

export function readLocale(storage: KeyValueStore | null = pageStorage()): Locale {
  const v = read(storage, LOCALE_KEY);
  return v === 'en' || v === 'zh-CN' ? v : 'zh-CN';
}

export function readPrefs(storage: KeyValueStore | null = pageStorage()): UiPrefs {
  return { theme: readTheme(storage), locale: readLocale(storage) };
}

/** The theme after `theme` in the cycle light, eyecare, dark. */
export function nextTheme(theme: Theme): Theme {
  return THEMES[(THEMES.indexOf(theme) + 1) % THEMES.length];
}

export function otherLocale(locale: Locale): Locale {
  return locale === 'zh-CN' ? 'en' : 'zh-CN';
}

type RootElement = Pick<Element, 'setAttribute'>;

function pageRoot(): RootElement | null {
  return typeof document !== 'undefined' ? document.documentElement : null;
}

export function applyTheme(
  theme: Theme,
  root: RootElement | null = pageRoot(),
  storage: KeyValueStore | null = pageStorage(),
): void {
  root?.setAttribute('data-theme', theme);
  write(storage, THEME_KEY, theme);
}

export function applyLocale(
  locale: Locale,
  root: RootElement | null = pageRoot(),
  storage: KeyValueStore | null = pageStorage(),
): void {
  root?.setAttribute('lang', locale);
  write(storage, LOCALE_KEY, locale);
}
