import { en } from './en';
import { zhCN } from './zh-CN';
import type { Dictionary, DictKey } from './zh-CN';

export type { Dictionary, DictKey };
export type Locale = 'zh-CN' | 'en';

export const dictionaries: Record<Locale, Dictionary> = { 'zh-CN': zhCN, en };

/** The dictionary of a locale; any locale but "en" gets the Chinese one. */
export function dictionaryFor(locale: string): Dictionary {
  return locale === 'en' ? en : zhCN;
}
