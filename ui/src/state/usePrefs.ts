import { useCallback, useEffect, useState } from 'react';
import { applyLocale, applyTheme, nextTheme, otherLocale, readPrefs, type Theme } from '../prefs';
import type { Locale } from '../i18n';

/** Theme and locale: read once at start, applied to the page and stored on every change. */
export function usePrefs() {
  const [prefs] = useState(readPrefs);
  const [theme, setTheme] = useState<Theme>(prefs.theme);
  const [locale, setLocale] = useState<Locale>(prefs.locale);

  useEffect(() => applyTheme(theme), [theme]);
  useEffect(() => applyLocale(locale), [locale]);

  const cycleTheme = useCallback(() => setTheme((t) => nextTheme(t)), []);
  const toggleLocale = useCallback(() => setLocale((l) => otherLocale(l)), []);
  return { theme, locale, cycleTheme, toggleLocale };
}
