import { describe, expect, it } from 'vitest';
import { dictionaries, dictionaryFor } from '../../src/i18n';
import { en } from '../../src/i18n/en';
import { zhCN } from '../../src/i18n/zh-CN';

describe('dictionaries', () => {
  it('have the same keys in the same order', () => {
    expect(Object.keys(en)).toEqual(Object.keys(zhCN));
    expect(Object.keys(zhCN)).toHaveLength(187);
  });

  it.each(Object.entries(dictionaries))('%s has no empty text', (_locale, dict) => {
    const empty = Object.entries(dict).filter(([, text]) => typeof text !== 'string' || text.trim() === '');
    expect(empty).toEqual([]);
  });

  it('use lower camel case keys', () => {
    for (const key of Object.keys(zhCN)) expect(key).toMatch(/^[a-z][A-Za-z0-9]*$/);
  });

  it.each(['appName', 'modeHttp', 'modeStream', 'tabGraphql', 'authBearer', 'authApiKey', 'bodyJson', 'wsTab', 'runnerExportJunit', 'exportFormatPostman', 'exportFormatOpenApi'] as const)(
    '%s reads the same in both languages',
    (key) => {
      expect(zhCN[key]).toBe(en[key]);
    },
  );

  it('translates the texts that are not shared', () => {
    const shared = Object.keys(en).filter((k) => en[k as keyof typeof en] === zhCN[k as keyof typeof zhCN]);
    // the fixed technical labels above, plus a few that are the same word (e.g. "Markdown")
    expect(shared.length).toBeLessThan(15);
  });

  it.each([
    ['en', en],
    ['zh-CN', zhCN],
    ['fr', zhCN],
    ['', zhCN],
  ])('locale %j uses the right dictionary', (locale, dict) => {
    expect(dictionaryFor(locale)).toBe(dict);
  });
});
